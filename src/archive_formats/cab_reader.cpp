/*
 * Lists and extracts cabinet members by running libmspack on a set of C callbacks. list and
 * extract each build a System on the stack, open a Cabinet over it and walk libmspack's linked
 * file list; nothing is kept between calls. During extraction the decoded bytes come back through
 * write_file, which passes them to the caller's sink. An error of the sink cannot travel through
 * libmspack's integer codes, so it is parked in the System and picked up once the library returns.
 */
#include "archive_formats/cab_reader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <mspack.h>

#include "archive_formats/kinds.h"
#include "os/file_reads.h"
#include "os/files.h"
#include "vfs/slash_paths.h"

namespace archive_formats::cab {
namespace {

/// The name under which libmspack opens the output; everything else it opens is the archive.
constexpr const char* kSinkName = "\x01member";

// The callbacks receive a pointer to `base` and cast it back to System, so `base` has to stay the
// first member.
struct System {
  mspack_system base;
  // Stays null while listing, which makes write_file refuse any output.
  const std::function<base::Status(std::string_view)>* sink = nullptr;
  std::optional<base::Error> sink_error;
};

// Stands behind libmspack's opaque mspack_file for the archive and the sink alike; whether `fd` is
// open tells the two apart.
struct Handle {
  System* system = nullptr;
  os::UniqueFd fd;  // not open for the sink
  std::uint64_t position = 0;
  std::uint64_t size = 0;
};

// On success the handle is released to libmspack, which gives it back through close_file to be
// deleted. On the failing returns the unique_ptr still owns it, so nothing leaks. The sink can
// only be opened for writing and the archive only for reading.
mspack_file* open_file(mspack_system* self, const char* name, int mode) {
  auto* system = reinterpret_cast<System*>(self);
  auto handle = std::make_unique<Handle>();
  handle->system = system;
  if (std::strcmp(name, kSinkName) == 0) {
    if (mode != MSPACK_SYS_OPEN_WRITE) return nullptr;
    return reinterpret_cast<mspack_file*>(handle.release());
  }
  if (mode != MSPACK_SYS_OPEN_READ) return nullptr;
  auto fd = os::open_for_reading(name);
  if (!fd) return nullptr;
  auto status = os::stat_fd(fd->get());
  if (!status) return nullptr;
  handle->fd = std::move(*fd);
  handle->size = status->size;
  return reinterpret_cast<mspack_file*>(handle.release());
}

void close_file(mspack_file* file) { delete reinterpret_cast<Handle*>(file); }

// Repeats short reads, so a count below `bytes` means the end of the file was reached; -1 means
// failure. The offset is kept in the handle, and seek_file changes only that number.
int read_file(mspack_file* file, void* buffer, int bytes) {
  auto* handle = reinterpret_cast<Handle*>(file);
  if (!handle->fd.is_open() || bytes < 0) return -1;
  std::size_t filled = 0;
  while (filled < static_cast<std::size_t>(bytes)) {
    auto got = os::read_at(handle->fd.get(), static_cast<char*>(buffer) + filled, bytes - filled, handle->position);
    if (!got) return -1;
    if (*got == 0) break;
    filled += *got;
    handle->position += *got;
  }
  return static_cast<int>(filled);
}

int write_file(mspack_file* file, void* buffer, int bytes) {
  auto* handle = reinterpret_cast<Handle*>(file);
  System* system = handle->system;
  if (handle->fd.is_open() || system->sink == nullptr || bytes < 0) return -1;
  auto written = (*system->sink)(std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(bytes)));
  if (!written) {
    // libmspack learns only that the write failed; the sink's own error waits here for extract.
    system->sink_error = std::move(written.error());
    return -1;
  }
  return bytes;
}

// Any mode other than CUR and END counts from 0. With a size of 1000, END and an offset of -36
// give 964, while a target below 0 is refused and leaves the position as it was.
int seek_file(mspack_file* file, off_t offset, int mode) {
  auto* handle = reinterpret_cast<Handle*>(file);
  std::int64_t base = 0;
  if (mode == MSPACK_SYS_SEEK_CUR) base = static_cast<std::int64_t>(handle->position);
  if (mode == MSPACK_SYS_SEEK_END) base = static_cast<std::int64_t>(handle->size);
  const std::int64_t target = base + offset;
  if (target < 0) return -1;
  handle->position = static_cast<std::uint64_t>(target);
  return 0;
}

off_t tell_file(mspack_file* file) { return static_cast<off_t>(reinterpret_cast<Handle*>(file)->position); }
void message(mspack_file*, const char*, ...) {}
void* alloc(mspack_system*, std::size_t bytes) { return std::malloc(bytes); }
void free_memory(void* memory) { std::free(memory); }
// libmspack passes the source first, memmove takes the destination first.
void copy(void* from, void* to, std::size_t bytes) { std::memmove(to, from, bytes); }

System make_system() {
  System system{};
  system.base.open = open_file;
  system.base.close = close_file;
  system.base.read = read_file;
  system.base.write = write_file;
  system.base.seek = seek_file;
  system.base.tell = tell_file;
  system.base.message = message;
  system.base.alloc = alloc;
  system.base.free = free_memory;
  system.base.copy = copy;
  return system;
}

base::Error mspack_error(int code) {
  switch (code) {
    case MSPACK_ERR_SIGNATURE: return {base::ErrorKind::invalid_input, "Not a cabinet file (invalid file signature)"};
    case MSPACK_ERR_OPEN: return {base::ErrorKind::other, "cannot open the cabinet"};
    case MSPACK_ERR_READ: return {base::ErrorKind::invalid_input, "unexpected end of cabinet"};
    case MSPACK_ERR_DATAFORMAT: return {base::ErrorKind::invalid_input, "Cabinet data is corrupt"};
    case MSPACK_ERR_CHECKSUM: return {base::ErrorKind::invalid_input, "Cabinet checksum mismatch"};
    case MSPACK_ERR_DECRUNCH: return {base::ErrorKind::invalid_input, "Cabinet data could not be decompressed"};
    case MSPACK_ERR_NOMEMORY: return {base::ErrorKind::other, "out of memory reading the cabinet"};
    default: return {base::ErrorKind::other, "cabinet error " + std::to_string(code)};
  }
}

/// An open cabinet with the decompressor that owns it.
class Cabinet {
 public:
  // The decompressor keeps the address of `system.base`, so the System must outlive this object;
  // list and extract declare it first for that reason.
  explicit Cabinet(System& system) : decompressor_(mspack_create_cab_decompressor(&system.base)) {}
  ~Cabinet() {
    // The cabinet belongs to the decompressor and has to be closed while that still exists.
    if (cabinet_ != nullptr) decompressor_->close(decompressor_, cabinet_);
    mspack_destroy_cab_decompressor(decompressor_);
  }
  base::Status open(const std::string& path) {
    if (decompressor_ == nullptr) return base::fail("cannot make a cabinet decompressor");
    cabinet_ = decompressor_->open(decompressor_, path.c_str());
    if (cabinet_ == nullptr) return base::fail(mspack_error(decompressor_->last_error(decompressor_)));
    return {};
  }
  mscab_decompressor* decompressor() { return decompressor_; }
  mscabd_cabinet* cabinet() { return cabinet_; }

 private:
  mscab_decompressor* decompressor_;
  mscabd_cabinet* cabinet_ = nullptr;
};

// Counts the list nodes before `folder`. A folder that is not in the list, null included, yields
// the number of folders, an index one past the last; extract relies on this.
std::uint32_t folder_index(mscabd_cabinet* cabinet, const mscabd_folder* folder) {
  std::uint32_t index = 0;
  for (const mscabd_folder* at = cabinet->folders; at != nullptr && at != folder; at = at->next) ++index;
  return index;
}

}  // namespace

base::Result<std::vector<File>> list(const std::string& path) {
  System system = make_system();
  Cabinet cabinet(system);
  if (auto opened = cabinet.open(path); !opened) return base::fail(std::move(opened.error()));
  std::vector<File> files;
  std::uint32_t index = 0;
  // The running index counts files in list order, the same count by which extract finds a file
  // again.
  for (const mscabd_file* file = cabinet.cabinet()->files; file != nullptr; file = file->next, ++index) {
    File entry;
    entry.name = file->filename;
    entry.size = file->length;
    entry.folder = folder_index(cabinet.cabinet(), file->folder);
    entry.index = index;
    entry.modified = civil_time_ms(file->date_y, file->date_m, file->date_d, file->time_h, file->time_m, file->time_s);
    files.push_back(std::move(entry));
  }
  return files;
}

base::Status extract(const std::string& path, std::uint32_t folder, std::uint32_t index, const std::string& name,
                     const std::function<base::Status(std::string_view)>& sink) {
  System system = make_system();
  system.sink = &sink;
  Cabinet cabinet(system);
  if (auto opened = cabinet.open(path); !opened) return base::fail(std::move(opened.error()));
  mscabd_file* file = cabinet.cabinet()->files;
  // For index 2 this takes two steps from the head, to the third file; a list that is too short
  // leaves `file` null.
  for (std::uint32_t at = 0; file != nullptr && at < index; ++at) file = file->next;
  // Both numbers must match, so an index that now leads to a file of another folder is reported as
  // not found.
  if (file == nullptr || folder_index(cabinet.cabinet(), file->folder) != folder) {
    return base::fail(base::ErrorKind::not_found, "No such file in cabinet: " + vfs::quoted(name));
  }
  std::uint32_t folders = 0;
  for (const mscabd_folder* at = cabinet.cabinet()->folders; at != nullptr; at = at->next) ++folders;
  // Reached when the file's folder is not in the list: with 2 folders folder_index gives 2, and a
  // caller passing 2 gets past the check above. Stopping here keeps the code below from using such
  // a folder pointer.
  if (folder >= folders) {
    return base::fail(base::ErrorKind::invalid_input, "Folder index " + std::to_string(folder) +
                                                          " is out of range (cabinet has " + std::to_string(folders) +
                                                          " folders)");
  }
  // libmspack would decode Quantum too, but cabinets are read with MSZIP and LZX (and stored) folders only.
  if (MSCABD_COMP_METHOD(file->folder->comp_type) == MSCAB_COMP_QUANTUM) {
    return base::fail(base::ErrorKind::unsupported, "Quantum compression is not supported");
  }
  const int status = cabinet.decompressor()->extract(cabinet.decompressor(), file, kSinkName);
  // Checked before the status, since a failed sink also makes libmspack return an error, which
  // would hide the real cause.
  if (system.sink_error) return base::fail(std::move(*system.sink_error));
  if (status != MSPACK_ERR_OK) return base::fail(mspack_error(status));
  return {};
}

}  // namespace archive_formats::cab
