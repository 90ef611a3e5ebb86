#pragma once
/// A folder's entries as tabs hold them: one immutable listing shared by every holder, so that a new tab of
/// a shown folder, a tab moved to the other pane, a reply copy of a tab or a closed tab's release takes or
/// drops a reference where it copied or freed every entry.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "vfs/records.h"
#include "vfs/records_json.h"

namespace state {

/// The entries of one tab, in listing order. Copies share one listing; a holder whose rows must differ
/// edits through `edit()`, `edit_row()` or `append()`, which first give it a listing of its own whenever
/// another holder shares it, so no other tab, reply or task ever sees the change. Copying and dropping
/// holders of one listing is safe across threads (as for `std::shared_ptr`); one `EntryList` object is read
/// and written under the same exclusion as the record that holds it (a tab's, the navigation lock).
///
/// The rows are kept as chunks, each the vector of entries it was given: a streamed listing appends each
/// batch as it came, so a folder of a million entries is never copied nor moved as a whole while it grows,
/// and a batch's chunk can go out in a message (`append` answers it) while the tab keeps it. A holder of
/// its own listing copies a chunk only where it edits one that another listing still shares.
class EntryList {
 public:
  /// Reads the rows in order across the chunks.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = vfs::FileMeta;
    using difference_type = std::ptrdiff_t;
    using pointer = const vfs::FileMeta*;
    using reference = const vfs::FileMeta&;

    const_iterator() = default;
    reference operator*() const { return (*(*chunks_)[chunk_])[row_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++row_ == (*chunks_)[chunk_]->size()) {
        row_ = 0;
        ++chunk_;
        skip_empty();
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.chunk_ == b.chunk_ && a.row_ == b.row_;
    }

   private:
    friend class EntryList;
    using Chunks = std::vector<std::shared_ptr<std::vector<vfs::FileMeta>>>;
    const_iterator(const Chunks* chunks, std::size_t chunk) : chunks_(chunks), chunk_(chunk) { skip_empty(); }
    void skip_empty() {
      while (chunks_ && chunk_ < chunks_->size() && (*chunks_)[chunk_]->empty()) ++chunk_;
    }
    const Chunks* chunks_ = nullptr;
    std::size_t chunk_ = 0;
    std::size_t row_ = 0;
  };

  EntryList() = default;
  /// Takes `entries` whole; implicit, since a tab takes a new listing of its folder as a whole.
  EntryList(std::vector<vfs::FileMeta> entries);  // NOLINT(google-explicit-constructor)
  EntryList(std::initializer_list<vfs::FileMeta> entries) : EntryList(std::vector<vfs::FileMeta>(entries)) {}

  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const noexcept { return rows_ ? const_iterator(&rows_->chunks, 0) : const_iterator(); }
  const_iterator end() const noexcept {
    return rows_ ? const_iterator(&rows_->chunks, rows_->chunks.size()) : const_iterator();
  }
  /// The row at `row` (< size()); found among the chunks by bisection.
  const vfs::FileMeta& operator[](std::size_t row) const;
  const vfs::FileMeta& front() const { return (*this)[0]; }
  const vfs::FileMeta& back() const { return (*this)[size() - 1]; }

  /// The entries to change in place, as one vector: this holder's own listing, its chunks first made one
  /// (moved where no other listing shares them, copied where one does).
  std::vector<vfs::FileMeta>& edit();
  /// The row at `row` (< size()) to change in place; only its chunk is copied, and only when another
  /// listing shares it.
  vfs::FileMeta& edit_row(std::size_t row);
  /// Adds `entries` after the rows as one chunk, moving the vector whole, and answers a list of those
  /// entries alone that shares the chunk (for a message about them); nothing is copied.
  EntryList append(std::vector<vfs::FileMeta> entries);
  /// Gives up this holder's listing (it then holds none) and answers it as a vector: moved out when no
  /// other holder shares it, else copied.
  std::vector<vfs::FileMeta> take();
  /// Holds no listing.
  void clear() noexcept { rows_.reset(); }

  /// Whether both hold the very same listing object (not merely equal entries).
  bool shares_with(const EntryList& other) const noexcept { return rows_ && rows_ == other.rows_; }
  /// Whether another holder shares this listing, so that dropping this one frees nothing.
  bool is_shared() const noexcept { return rows_.use_count() > 1; }

  friend bool operator==(const EntryList& a, const EntryList& b) {
    return a.rows_ == b.rows_ || (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()));
  }
  friend bool operator==(const EntryList& a, const std::vector<vfs::FileMeta>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  using Chunk = std::vector<vfs::FileMeta>;
  struct Rows {
    std::vector<std::shared_ptr<Chunk>> chunks;  ///< in row order; only one `edit()` gave may be empty
    std::vector<std::size_t> ends;  ///< the row after each chunk's last, for every chunk but the last
  };

  /// This holder's own rows object, copied (chunk references only) when another holder shares it.
  Rows& own_rows();

  std::shared_ptr<Rows> rows_;
};

/// The same JSON array as the vector of entries.
inline void write_json_value(base::JsonWriter& out, const EntryList& list) {
  using base::write_json_value;
  out.begin_array();
  for (const vfs::FileMeta& entry : list) write_json_value(out, entry);
  out.end_array();
}
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, EntryList& list);

}  // namespace state
