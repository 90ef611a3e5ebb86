#pragma once
/// The library: saved searches and collections of locations under names, in "library.json" of the data
/// folder. Nothing is kept in memory: every command reads the file again. A change holds the store's lock of
/// this process and then the cross-window guard of the file (`store::guard_file`) from before reading until
/// the new file is in place, so a change another window makes at the same moment is never written over.
/// Reading for an answer takes neither: every write replaces the file whole by a rename.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "library/query.h"
#include "runtime/fifo_lock.h"
#include "store/file_guard.h"

namespace library {

/// The document. Names are ordered by their bytes.
struct Library {
  std::map<std::string, Query> queries;
  std::map<std::string, std::vector<std::string>> collections;
  /// Every other top-level key of the file ("workspaces" among them), kept in place.
  std::map<std::string, nlohmann::json> extra;
};

/// The managed library state (commands name it "store").
class LibraryStore {
 public:
  /// `path`: "library.json" in the data folder; `patience`: how long a change waits for another window.
  explicit LibraryStore(std::string path, std::chrono::milliseconds patience = store::kFileGuardPatience)
      : path_(std::move(path)), patience_(patience) {}

  const std::string& path() const { return path_; }

  /// One change: the lock, the guard, the library read, `change` on it, and the changed library written
  /// when `change` succeeds. Gives the library as written, or the first failure (nothing written).
  [[nodiscard]] base::Result<Library> change(const std::function<base::Status(Library&)>& change);

 private:
  std::string path_;
  std::chrono::milliseconds patience_;
  runtime::FifoLock lock_;
};

/// The library in the file at `path`: empty when there is no file; the system's error text when it cannot
/// be read; "Cannot read library: <reader message>" when its text is not one object of the file's form (a
/// top-level "queries" or "collections" given twice included).
[[nodiscard]] base::Result<Library> load(const std::string& path);

/// Writes `library` to `path` with `store::write_json_atomic` (keys in byte order at every level, every
/// query with all its keys, absent values as null).
[[nodiscard]] base::Status save(const std::string& path, const Library& library);

/// The answer form: compact, "queries", "collections", then the extra keys in byte order; each query's keys
/// in the record's order.
std::string answer_json(const Library& library);

}  // namespace library
