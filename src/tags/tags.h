#pragma once
/// Tags: short labels on local files and folders, in "tags.json" of the data folder, keyed by the item's
/// POSIX path. The file is read on every call; nothing is cached. Every read holds the lock of this process;
/// every read-modify-write holds it and then the cross-window guard of the file (`store::guard_file`) until
/// the new file is in place, so tags another window sets at the same moment are never written over.

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "runtime/poison_lock.h"
#include "store/file_guard.h"

namespace tags {

/// The largest "tags.json" read or written.
inline constexpr std::size_t kMostFileBytes = 8 * 1024 * 1024;

/// The managed tag state (commands name it "tags").
class Tags {
 public:
  /// `path`: "tags.json" in the data folder; `patience`: how long a change waits for another window.
  explicit Tags(std::string path, std::chrono::milliseconds patience = store::kFileGuardPatience)
      : path_(std::move(path)), patience_(patience) {}

  const std::string& path() const { return path_; }

  /// Sets the tags of every path in `paths` to `tags` after the tag rules (`normalize_tags`); an empty
  /// normalised list removes the paths' tags. Fails, with nothing written, with the rules' message,
  /// "Cannot tag a non-UTF-8 path", "Tag file exceeds 8 MiB" (the new document in compact form), the
  /// reading messages of `read_tag_file`, the guard's message or the poisoned-lock message. Blocks.
  [[nodiscard]] base::Status set_tags(const std::vector<std::string>& paths, const std::vector<std::string>& tags);

  /// The tags of the items directly inside `folder`, by item name in byte order. Blocks.
  [[nodiscard]] base::Result<std::map<std::string, std::vector<std::string>>> tags_in_folder(
      const std::string& folder);

  /// The stored paths of the items one of whose tags contains `word`, both in lower case
  /// (`base::lower_text`). Blocks.
  [[nodiscard]] base::Result<std::set<std::string>> paths_tagged(std::string_view word);

  /// Every tag in use with the number of items that carry it: most used first, then by tag. Blocks.
  [[nodiscard]] base::Result<std::vector<std::pair<std::string, std::uint64_t>>> tag_counts();

 private:
  // The "entries" map of the file, under the lock.
  base::Result<std::map<std::string, std::vector<std::string>>> read_entries();

  std::string path_;
  std::chrono::milliseconds patience_;
  runtime::PoisonLock lock_;
};

/// The whole document of "tags.json" at `path`: {"version": 1, "entries": {}} for a missing file. Fails with
/// the system's error text, "Tag file exceeds 8 MiB", "Invalid tag file: <reader message>" or, when
/// "version" is not the integer 1 or "entries" not an object, "Unsupported tag file; left unchanged".
[[nodiscard]] base::Result<nlohmann::json> read_tag_file(const std::string& path);

/// The tag rules: each tag trimmed of White_Space (empty ones dropped), sorted by bytes, duplicates
/// merged; then at most 16 tags of at most 64 bytes each, without control characters (below U+0020, U+007F
/// to U+009F), or "Use up to 16 tags, each at most 64 bytes"; and none that reads as a path (a "/" or "\\",
/// or the whole tag "." or ".."), or "A tag cannot contain “/” or “\\”, nor be “.” or “..”". Both refusals
/// have kind `invalid_input`.
[[nodiscard]] base::Result<std::vector<std::string>> normalize_tags(const std::vector<std::string>& tags);

/// Whether the stored `path` names an item directly inside `folder`, and its name: the paths are compared
/// component by component, split at "/" only, without empty and "." components. None for a path without a
/// parent or a name, or whose name is not valid UTF-8.
std::optional<std::string> name_inside(const std::string& path, const std::string& folder);

}  // namespace tags
