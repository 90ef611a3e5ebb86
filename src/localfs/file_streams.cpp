// The byte streams of local files: a reader over an existing regular file, a writer over a file created new.

#include "localfs/local_fs.h"
#include "localfs/entries.h"
#include "localfs/local_fs_internal.h"
#include "os/file_errors.h"
#include "os/item_changes.h"
#include "vfs/descriptor_writer.h"

namespace localfs {

using detail::path_error;
using detail::system_path;

namespace {

class FileReader final : public vfs::ByteReader {
 public:
  explicit FileReader(os::UniqueFd fd) : fd_(std::move(fd)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    auto got = os::read_some(fd_.get(), buffer, size);
    if (!got) return base::fail(os::error_kind(got.error()), os::file_error_text(got.error()));
    return *got;
  }

 private:
  os::UniqueFd fd_;
};

}  // namespace

namespace detail {

std::unique_ptr<vfs::ByteReader> file_reader(os::UniqueFd fd) { return std::make_unique<FileReader>(std::move(fd)); }

}  // namespace detail

namespace {

/// The regular file at `path` opened for reading; anything else is never opened.
base::Result<os::UniqueFd> open_regular(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto fd = os::open_regular_file(*system);
  if (!fd) {
    if (fd.error() == os::kNotRegularFile) {
      return base::fail(base::ErrorKind::invalid_input, "cannot open " + path + ": not a regular file");
    }
    return base::fail(path_error(fd.error(), "cannot open", path));
  }
  return std::move(*fd);
}

}  // namespace

base::Result<std::unique_ptr<vfs::ByteReader>> LocalFs::open_read(const std::string& path) {
  auto fd = open_regular(path);
  if (!fd) return base::fail(fd.error());
  return std::unique_ptr<vfs::ByteReader>(std::make_unique<FileReader>(std::move(*fd)));
}

base::Result<vfs::TransferReader> LocalFs::open_read_for_transfer(const std::string& path) {
  auto fd = open_regular(path);
  if (!fd) return base::fail(fd.error());
  auto opened = os::stat_fd(fd->get());
  if (!opened) return base::fail(path_error(opened.error(), "cannot open", path));
  return vfs::TransferReader{std::make_unique<FileReader>(std::move(*fd)), nullptr, file_identity(*opened)};
}

base::Result<std::unique_ptr<vfs::ByteWriter>> LocalFs::open_write(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  // Created new: anything at the name, a dangling link included, is refused and never followed.
  auto fd = os::create_new_file_at(os::kCurrentFolder, *system, 0666);
  if (!fd) return base::fail(path_error(fd.error(), "cannot create", path));
  return vfs::descriptor_writer(fd->release());
}

}  // namespace localfs
