/*
 * Turns path operations on an archive into lookups in a cached member table. `open_table` compares
 * the archive's size and time with those of the cached table and lists the archive again when they
 * differ; listings, `stat`, `walk` and reads then go through `find` or the table's entry map.
 * Reads end in `open_member`, which picks a reader by the kind of source the table recorded: bytes
 * already in memory, the plain file, or a task on the pool that decompresses. Callers hold the
 * table by shared pointer, so one that is replaced meanwhile stays valid for them. Changing
 * operations are refused without touching the archive.
 */
#include "archivefs/zip_fs.h"

#include <utility>

#include "archive_formats/cab_reader.h"
#include "archive_formats/chunk_stream.h"
#include "archive_formats/member_readers.h"
#include "base/path_segments.h"
#include "vfs/listing_order.h"
#include "vfs/slash_paths.h"

namespace archivefs {
namespace {

// Two absent times count as equal and an absent one never equals a present one. A caller that
// needs proof of an unchanged file must therefore also ask for a value, as `open_member` does.
bool same_time(const std::optional<os::Timestamp>& a, const std::optional<os::Timestamp>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->seconds == b->seconds && a->nanoseconds == b->nanoseconds);
}

/// Bytes held in memory by the listing.
class MemoryReader final : public vfs::ByteReader {
 public:
  // Shares the bytes instead of copying them, so the reader outlives the table it came from.
  explicit MemoryReader(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    // `position_` never passes the size, so the subtraction cannot wrap. With 10 bytes held and
    // reads of 8, the first gives 8, the second 2 and the next 0, which marks the end.
    const std::size_t count = std::min(size, bytes_->size() - position_);
    std::copy_n(bytes_->data() + position_, count, buffer);
    position_ += count;
    return count;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t position_ = 0;
};

// Answers the end of the data at the first read, so an empty member needs no archive file.
class EmptyReader final : public vfs::ByteReader {
 public:
  base::Result<std::size_t> read(char*, std::size_t) override { return 0; }
};


}  // namespace

// Only the text changes; the error kind passes through, so callers can still tell a missing member
// from a refused one.
base::Error member_error(const std::string& archive_path, const std::string& inner_path, base::Error error) {
  error.message = archive_path + ": " + inner_path + ": " + error.message;
  return error;
}

// The limit itself passes. The division drops the remainder, so a lead-in of 268,435,457 bytes is
// refused with "after 256 MiB".
base::Status check_lead_in(std::uint64_t lead_in) {
  if (lead_in <= kMaxLeadIn) return {};
  return base::fail(base::ErrorKind::limit, "too far into a compressed archive to read here (after " +
                                                std::to_string(lead_in / 1'048'576) + " MiB of other data)");
}

// The root gets its name here instead of from `default_display_name`. `child_count` counts the
// names the folder records, including those that `children_of` leaves out for want of an entry.
vfs::FileMeta member_meta(const std::string& inner_path, const archive_formats::formats::Member& member) {
  vfs::FileMeta meta;
  meta.name = inner_path == "/" ? std::string("/") : vfs::default_display_name(inner_path);
  meta.path = inner_path;
  meta.is_dir = member.is_dir;
  meta.hidden = !meta.name.empty() && meta.name[0] == '.';
  meta.size = member.size;
  meta.modified = member.modified;
  meta.mode = member.mode;
  if (member.is_dir) meta.child_count = static_cast<std::uint32_t>(member.children.size());
  return meta;
}

// `kind_` is worked out from the member `archive_path_`, since the parameter has been moved from
// by then. This relies on `archive_path_` being declared before `kind_` in the class.
ZipFS::ZipFS(std::string archive_path, runtime::WorkerPool& readers, archive_formats::formats::BudgetSettings budget)
    : archive_path_(std::move(archive_path)),
      kind_(archive_formats::archive_kind_from_name(archive_path_).value_or(archive_formats::ArchiveKind::plain(archive_formats::ArchiveFormat::zip))),
      budget_(std::move(budget)),
      readers_(readers) {}

vfs::Capabilities ZipFS::capabilities(const std::string&) const { return {}; }

base::Result<std::shared_ptr<const archive_formats::formats::MemberTable>> ZipFS::open_table() {
  auto cannot_read = [this](const base::Error& cause) {
    return base::fail(cause.kind, "cannot read " + archive_path_ + ": " + cause.message);
  };
  // Follows links, so a link that now leads to another archive is judged by that archive's size
  // and time.
  auto status = os::stat_at(os::kCurrentFolder, archive_path_, os::LinkMode::follow);
  if (!status) return cannot_read(archive_formats::archive_io_error(status.error()));
  // Held through the whole build: callers that arrive meanwhile wait and then share the new table
  // instead of each listing the archive.
  std::lock_guard lock(slot_mutex_);
  // When neither side has a modification time, the size alone decides.
  if (table_ && table_->archive_size == status->size && same_time(table_->archive_modified, status->modified)) {
    return table_;
  }
  auto file = archive_formats::ArchiveFile::open(archive_path_);
  if (!file) return cannot_read(file.error());
  // Asks the open file and not the path, so the recorded state belongs to the file being listed
  // even if the path was replaced since the first check. Taking it before the listing means that a
  // change during the build shows up as a difference at the next call.
  auto opened = os::stat_fd((*file)->fd());
  if (!opened) return cannot_read(archive_formats::archive_io_error(opened.error()));
  auto listing = archive_formats::formats::list_archive(archive_path_, std::move(*file), opened->modified, kind_, budget_);
  // A failed build leaves the slot as it was, so nothing of the failure is cached and the next
  // call tries again.
  if (!listing) return cannot_read(listing.error());
  table_ = std::make_shared<const archive_formats::formats::MemberTable>(std::move(*listing), opened->size, opened->modified);
  return table_;
}

// Looks the path up exactly as given, without normalising it. The pointer leads into `table`, so
// the caller must keep the table alive while using it.
base::Result<const archive_formats::formats::Member*> ZipFS::find(const archive_formats::formats::MemberTable& table, const std::string& path) const {
  const auto found = table.listing.entries.find(path);
  if (found == table.listing.entries.end()) {
    return base::fail(member_error(archive_path_, path, {base::ErrorKind::not_found, "no such file or folder"}));
  }
  return &found->second;
}

base::Result<std::vector<vfs::FileMeta>> ZipFS::list_dir(const std::string& path) {
  auto table = open_table();
  if (!table) return base::fail(std::move(table.error()));
  auto entries = children_of(**table, path);
  if (entries) vfs::sort_listing(*entries);
  return entries;
}

base::Result<vfs::ListingStream> ZipFS::list_dir_stream(const std::string& path) {
  auto table = open_table();
  if (!table) return base::fail(std::move(table.error()));
  auto entries = children_of(**table, path);
  if (!entries) return base::fail(std::move(entries.error()));
  // The batch is complete even when the archive was listed only in part; that shortage is told by
  // `partial` alone.
  vfs::ListingBatch batch{std::move(*entries), /*complete=*/true};
  batch.partial = !(*table)->listing.complete;
  return vfs::single_batch_stream(std::move(batch));
}

base::Result<std::vector<vfs::FileMeta>> ZipFS::children_of(const archive_formats::formats::MemberTable& table,
                                                            const std::string& path) const {
  auto member = find(table, path);
  if (!member) return base::fail(std::move(member.error()));
  if (!(*member)->is_dir) {
    return base::fail(member_error(archive_path_, path, {base::ErrorKind::invalid_input, "not a folder"}));
  }
  std::vector<vfs::FileMeta> entries;
  entries.reserve((*member)->children.size());
  for (const std::string& name : (*member)->children) {
    // The root already ends in a slash: "docs" under "/" becomes "/docs", and "a.txt" under
    // "/docs" becomes "/docs/a.txt".
    const std::string child = path == "/" ? "/" + name : path + "/" + name;
    const auto found = table.listing.entries.find(child);
    // A name without an entry of its own is skipped, not treated as a failure of the whole folder.
    if (found != table.listing.entries.end()) entries.push_back(member_meta(child, found->second));
  }
  return entries;
}

base::Result<std::optional<std::string>> ZipFS::parent(const std::string& path) { return vfs::parent_of(path); }

// Turns "/docs/../../a.txt" into "/a.txt" and answers it only if the table has it. The other
// lookups take their path as it stands, so dots must be resolved here first.
base::Result<std::string> ZipFS::resolve(const std::string& path) {
  // Browsing inside the archive: ".." goes up a level and stops at the archive's top.
  const std::string normal = base::rooted_path(*base::split_path(path, base::DotSegments::pop));
  auto table = open_table();
  if (!table) return base::fail(std::move(table.error()));
  auto member = find(**table, normal);
  if (!member) return base::fail(std::move(member.error()));
  return normal;
}

// An archive that cannot be read answers false, the same as a missing member.
bool ZipFS::exists(const std::string& path) {
  auto table = open_table();
  return table && (*table)->listing.entries.contains(path);
}

base::Result<vfs::FileMeta> ZipFS::stat(const std::string& path) {
  auto table = open_table();
  if (!table) return base::fail(std::move(table.error()));
  auto member = find(**table, path);
  if (!member) return base::fail(std::move(member.error()));
  return member_meta(path, **member);
}

base::Result<vfs::ItemDetails> ZipFS::details(const std::string& path) {
  // Called only for its failure: a missing member or unreadable archive is reported, and any other
  // path gets empty details.
  auto meta = stat(path);
  if (!meta) return base::fail(std::move(meta.error()));
  return vfs::ItemDetails{};
}

// Walks with a stack of its own, so deeply nested folders do not deepen the call stack. A root
// that is a file counts as one file.
vfs::FolderSize ZipFS::walk(const std::string& root, runtime::WorkerPool&, std::stop_token cancel) {
  vfs::FolderSize size;
  if (cancel.stop_requested()) return size;
  auto table = open_table();
  if (!table) return size;
  const auto& entries = (*table)->listing.entries;
  size.partial = !(*table)->listing.complete;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    // Once cancelled, the remaining paths are popped without being counted, and the totals reached
    // so far are returned.
    if (cancel.stop_requested()) continue;
    const auto found = entries.find(path);
    if (found == entries.end()) continue;
    const archive_formats::formats::Member& member = found->second;
    if (!member.is_dir) {
      ++size.files;
      // Clamps instead of wrapping: the subtraction gives the room left, so with 5 bytes of room a
      // member of 10 sets the total to the maximum, where it then stays.
      size.bytes = member.size > UINT64_MAX - size.bytes ? UINT64_MAX : size.bytes + member.size;
      continue;
    }
    // The folder being measured is not counted among its own subfolders.
    if (path != root) ++size.dirs;
    for (const std::string& name : member.children) {
      if (auto child = vfs::join_slash_path(path, name)) stack.push_back(std::move(*child));
    }
  }
  return size;
}

// This and the other changing operations answer before any table is opened, so the refusal is the
// same for a missing path or an unreadable archive.
base::Status ZipFS::create_dir(const std::string&) { return base::fail(read_only()); }
base::Status ZipFS::create_file(const std::string&, const std::optional<std::string>&) {
  return base::fail(read_only());
}
base::Status ZipFS::delete_entry(const std::string&, vfs::FolderDelete) { return base::fail(read_only()); }
base::Status ZipFS::rename(const std::string&, const std::string&) { return base::fail(read_only()); }
base::Status ZipFS::copy_within(const std::string&, const std::string&, vfs::OperationControl&) {
  return base::fail(read_only());
}
base::Status ZipFS::move_within(const std::string&, const std::string&, vfs::OperationControl&) {
  return base::fail(read_only());
}
base::Result<std::unique_ptr<vfs::ByteWriter>> ZipFS::open_write(const std::string&) {
  return base::fail(read_only());
}

base::Result<std::unique_ptr<vfs::ByteReader>> ZipFS::open_read(const std::string& path) {
  auto table = open_table();
  if (!table) return base::fail(std::move(table.error()));
  return open_member(*table, path);
}

base::Result<vfs::TransferReader> ZipFS::open_read_for_transfer(const std::string& path) {
  auto table = open_table();
  if (!table) return base::fail(std::move(table.error()));
  // One flags object goes both to the caller and to the reader, so raising it on one side is seen
  // on the other. Only readers run on the pool receive it; in-memory, empty and stored members are
  // read without it.
  auto flags = std::make_shared<vfs::TransferFlags>();
  auto stream = open_member(*table, path, flags);
  if (!stream) return base::fail(std::move(stream.error()));
  return vfs::TransferReader{std::move(*stream), std::move(flags)};
}

base::Result<std::unique_ptr<vfs::ByteReader>> ZipFS::open_member(
    const std::shared_ptr<const archive_formats::formats::MemberTable>& table, const std::string& path,
    std::shared_ptr<const vfs::TransferFlags> flags) {
  auto found = find(*table, path);
  if (!found) return base::fail(std::move(found.error()));
  const archive_formats::formats::Member& member = **found;
  auto refuse = [&](base::ErrorKind kind, std::string message) {
    return base::fail(member_error(archive_path_, path, {kind, std::move(message)}));
  };
  // Entries without a source, such as folders, stop here, so the dereference of `member.source`
  // below is valid.
  if (!member.source) return refuse(base::ErrorKind::invalid_input, "not a file");
  const archive_formats::formats::Listing& listing = table->listing;
  // Bytes kept by the listing win over the recorded source, so such a member is served without
  // opening the archive again.
  if (const auto held = listing.contents.find(path); held != listing.contents.end()) {
    return std::make_unique<MemoryReader>(held->second.bytes);
  }

  // Opens the archive anew and makes sure it is still the file the table was built from.
  auto open_unchanged = [&]() -> base::Result<std::pair<std::unique_ptr<archive_formats::ArchiveFile>, std::uint64_t>> {
    auto file = archive_formats::ArchiveFile::open(archive_path_);
    if (!file) return base::fail(member_error(archive_path_, path, file.error()));
    auto status = os::stat_fd((*file)->fd());
    if (!status) return base::fail(member_error(archive_path_, path, archive_formats::archive_io_error(status.error())));
    // Stricter than `open_table`: without a modification time the file cannot be shown to be
    // unchanged, so the read is refused. The check is made on the opened file that is then handed
    // to the reader, so a later replacement of the path does not matter.
    if (status->size != table->archive_size || !table->archive_modified ||
        !same_time(table->archive_modified, status->modified)) {
      return base::fail(
          member_error(archive_path_, path, {base::ErrorKind::other, "archive changed while opening this member"}));
    }
    return std::make_pair(std::move(*file), status->size);
  };

  const archive_formats::formats::MemberSource& source = *member.source;
  if (std::holds_alternative<archive_formats::formats::EmptySource>(source)) return std::make_unique<EmptyReader>();
  if (const auto* stored = std::get_if<archive_formats::formats::StoredSource>(&source)) {
    auto opened = open_unchanged();
    if (!opened) return base::fail(std::move(opened.error()));
    // Stored bytes need no decompression, so this reader gets the checked file directly and no
    // pool task is started.
    auto reader = archive_formats::formats::open_stored_member(std::move(opened->first), opened->second, stored->offset, member.size);
    if (!reader) return base::fail(member_error(archive_path_, path, reader.error()));
    return reader;
  }
  if (const auto* zip_source = std::get_if<archive_formats::formats::ZipSource>(&source)) {
    if (zip_source->encrypted) return refuse(base::ErrorKind::unsupported, "encrypted members are not supported");
    const auto* directory = std::get_if<std::shared_ptr<const archive_formats::zip::Directory>>(&listing.directory);
    if (directory == nullptr || !*directory) return refuse(base::ErrorKind::other, "missing ZIP table");
    // Guards the indexing inside the task below; it also ensures that the cast of the index there
    // loses nothing.
    if (zip_source->index >= (*directory)->entries.size()) return refuse(base::ErrorKind::not_found, "no such file or folder");
    auto opened = open_unchanged();
    if (!opened) return base::fail(std::move(opened.error()));
    // A closure holding a `unique_ptr` could not be copied; shared ownership keeps the one below
    // copyable.
    auto file = std::shared_ptr<archive_formats::ArchiveFile>(std::move(opened->first));
    return archive_formats::formats::spawn_member_reader(
        readers_,
        [file, shared = *directory, index = zip_source->index]() mutable {
          // `open_entry` takes ownership of its file, so it is given a copy of the checked one
          // instead of a file opened again by path. The captured directory keeps the entry alive
          // even if the table is replaced before the task runs.
          auto owned = std::make_unique<archive_formats::ArchiveFile>(*file);
          return archive_formats::zip::open_entry(std::move(owned), shared->entries[static_cast<std::size_t>(index)]);
        },
        member.size, std::move(flags));
  }
  if (const auto* tar = std::get_if<archive_formats::formats::CompressedTarSource>(&source)) {
    // Checked before a task is started, so a member too deep in the stream never occupies a pool
    // worker.
    if (auto allowed = check_lead_in(tar->lead_in); !allowed) {
      return base::fail(member_error(archive_path_, path, allowed.error()));
    }
    // The closure holds copies of the path, codec and position, so the task does not reach back
    // into this object.
    return archive_formats::formats::spawn_member_reader(
        readers_,
        [archive = archive_path_, codec = kind_.codec, position = tar->position] {
          return archive_formats::formats::open_compressed_tar_member(archive, codec, position);
        },
        member.size, std::move(flags));
  }
  if (std::holds_alternative<archive_formats::formats::WholeStreamSource>(source)) {
    // The length is left open here, where the other pool readers are given `member.size`.
    return archive_formats::formats::spawn_member_reader(
        readers_, [archive = archive_path_, codec = kind_.codec] { return archive_formats::formats::open_whole_stream(archive, codec); },
        std::nullopt, std::move(flags));
  }
  if (const auto* sevenz_source = std::get_if<archive_formats::formats::SevenZSource>(&source)) {
    if (auto allowed = check_lead_in(sevenz_source->lead_in); !allowed) {
      return base::fail(member_error(archive_path_, path, allowed.error()));
    }
    const auto* header = std::get_if<std::shared_ptr<const archive_formats::sevenz::Header>>(&listing.directory);
    if (header == nullptr || !*header) return refuse(base::ErrorKind::other, "missing 7z table");
    // The bounds test must come first, since the second test indexes the same list. A file without
    // a folder has no packed data to read.
    if (sevenz_source->position >= (*header)->files.size() || !(*header)->files[sevenz_source->position].folder) {
      return refuse(base::ErrorKind::not_found, "member has no content");
    }
    return archive_formats::formats::spawn_member_reader(
        readers_,
        [archive = archive_path_, index = sevenz_source->position] { return archive_formats::sevenz::open_entry(archive, index); },
        member.size, std::move(flags));
  }
  // The last kind left: `std::get` throws if the source holds anything else, so a new kind of
  // source needs its own branch above.
  const auto& cab_source = std::get<archive_formats::formats::CabSource>(source);
  if (auto allowed = check_lead_in(cab_source.lead_in); !allowed) {
    return base::fail(member_error(archive_path_, path, allowed.error()));
  }
  // CAB extraction pushes its output into `sink` instead of being read from, hence the pushed form
  // of the reader. The source is captured by value because the task needs its folder, index and
  // name later.
  return archive_formats::formats::spawn_pushed_member_reader(
      readers_,
      [archive = archive_path_, cab_source](const std::function<base::Status(std::string_view)>& sink) {
        return archive_formats::cab::extract(archive, cab_source.folder, cab_source.index, cab_source.name, sink);
      },
      member.size, std::move(flags));
}

// Gives the size from the table alone, for folders as well as files, without opening the member.
base::Result<std::uint64_t> ZipFS::file_metadata(const std::string& path) {
  auto table = open_table();
  if (!table) return base::fail(std::move(table.error()));
  auto member = find(**table, path);
  if (!member) return base::fail(std::move(member.error()));
  return (*member)->size;
}

// Answers without consulting the table, so a path that does not exist gets the same error.
base::Result<std::string> ZipFS::read_link(const std::string& path) {
  // Archive members are never links here, so reading one is unsupported rather than a bad request.
  return base::fail(member_error(archive_path_, path, {base::ErrorKind::unsupported, "not a symbolic link"}));
}

}  // namespace archivefs
