#pragma once
/// A folder's entries as tabs hold them: one immutable listing shared by every holder, so that a new tab of
/// a shown folder, a tab moved to the other pane, a reply copy of a tab or a closed tab's release takes or
/// drops a reference where it copied or freed every entry.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "vfs/records.h"
#include "vfs/records_json.h"

namespace state {

/// The entries of one tab, in listing order. Copies share one listing; a holder whose rows must differ
/// edits through `edit()`, which first gives it a listing of its own whenever another holder shares it, so
/// no other tab, reply or task ever sees the change. Copying and dropping holders of one listing is safe
/// across threads (as for `std::shared_ptr`); one `EntryList` object is read and written under the same
/// exclusion as the record that holds it (a tab's, the navigation lock).
class EntryList {
 public:
  EntryList() = default;
  /// Takes `entries` whole; implicit, since a tab takes a new listing of its folder as a whole.
  EntryList(std::vector<vfs::FileMeta> entries);  // NOLINT(google-explicit-constructor)
  EntryList(std::initializer_list<vfs::FileMeta> entries) : EntryList(std::vector<vfs::FileMeta>(entries)) {}

  /// Empty when no listing is held.
  const std::vector<vfs::FileMeta>& entries() const noexcept { return entries_ ? *entries_ : empty_entries(); }
  std::size_t size() const noexcept { return entries_ ? entries_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  auto begin() const noexcept { return entries().begin(); }
  auto end() const noexcept { return entries().end(); }
  const vfs::FileMeta& operator[](std::size_t row) const { return entries()[row]; }

  /// The entries to change in place: this holder's own listing, copied first when another holder shares it.
  std::vector<vfs::FileMeta>& edit();
  /// Gives up this holder's listing (it then holds none) and answers it as a vector: moved out when no
  /// other holder shares it, else copied.
  std::vector<vfs::FileMeta> take();
  /// Holds no listing.
  void clear() noexcept { entries_.reset(); }

  /// Whether both hold the very same listing object (not merely equal entries).
  bool shares_with(const EntryList& other) const noexcept { return entries_ && entries_ == other.entries_; }
  /// Whether another holder shares this listing, so that dropping this one frees nothing.
  bool is_shared() const noexcept { return entries_.use_count() > 1; }

  friend bool operator==(const EntryList& a, const EntryList& b) {
    return a.entries_ == b.entries_ || a.entries() == b.entries();
  }
  friend bool operator==(const EntryList& a, const std::vector<vfs::FileMeta>& b) { return a.entries() == b; }

 private:
  static const std::vector<vfs::FileMeta>& empty_entries() noexcept;

  std::shared_ptr<std::vector<vfs::FileMeta>> entries_;
};

/// The same JSON array as the vector of entries.
inline void write_json_value(base::JsonWriter& out, const EntryList& list) {
  base::write_json_value(out, list.entries());
}
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, EntryList& list);

}  // namespace state
