/*
 * Stages file bytes in one private local file between a writer and a reader. `create` makes the
 * folder, `create_payload`, `write` and `close_payload` fill the file, and `read_payload` then
 * takes over the spool. From there the reader owns the folder, so destroying the reader removes
 * it.
 */
#include "os/device_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/file_errors.h"
#include "os/full_io.h"
#include "os/temporary_folder.h"
#include "os/tree_removal.h"

namespace os {
namespace {

base::Error errno_error(int code) { return {error_kind(code), file_error_text(code)}; }

class PayloadReader final : public ItemReader {
 public:
  PayloadReader(std::unique_ptr<DeviceSpool> spool, UniqueFd fd) : spool_(std::move(spool)), fd_(std::move(fd)) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    const ssize_t got = retry_interrupted([&] { return ::read(fd_.get(), buffer, size); });
    if (got < 0) return base::fail(errno_error(errno));
    return static_cast<std::size_t>(got);
  }

 private:
  // Members are destroyed in reverse order, so `fd_` closes before the spool's destructor unlinks
  // the payload and removes the folder.
  std::unique_ptr<DeviceSpool> spool_;
  UniqueFd fd_;
};

}  // namespace

base::Result<std::unique_ptr<DeviceSpool>> DeviceSpool::create() {
  const std::string pattern = system_temporary_folder() + "/.tmpXXXXXX";
  // `mkdtemp` writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return base::fail(errno_error(errno));
  return std::unique_ptr<DeviceSpool>(new DeviceSpool(std::string(name.data())));
}

DeviceSpool::~DeviceSpool() {
  payload_.reset();
  // The folder holds the payload alone: its removal and the folder's need no listing. Whatever else is
  // found in it goes too, through the whole removal.
  if (::unlink(payload_path().c_str()) == 0 || errno == ENOENT) {
    if (::rmdir(folder_.c_str()) == 0 || errno == ENOENT) return;
  }
  (void)remove_tree_at(kCurrentFolder, folder_);
}

base::Status DeviceSpool::create_payload() {
  const int fd = ::open(payload_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(errno_error(errno));
  payload_.reset(fd);
  return {};
}

base::Status DeviceSpool::write(const char* data, std::size_t size) {
  if (payload_.get() < 0) return base::fail(errno_error(EPIPE));
  if (const int failed = write_all(payload_.get(), data, size); failed != 0) return base::fail(errno_error(failed));
  return {};
}

base::Status DeviceSpool::close_payload() {
  if (payload_.get() < 0) return {};
  // `release` gives up the descriptor before the result is known, so a failed close is not
  // repeated by the destructor. The result matters because some file systems report a failed write
  // only here.
  if (::close(payload_.release()) != 0) return base::fail(errno_error(errno));
  return {};
}

base::Result<std::unique_ptr<ItemReader>> DeviceSpool::read_payload(std::unique_ptr<DeviceSpool> spool) {
  const int fd = ::open(spool->payload_path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // On failure the `spool` parameter is destroyed on return, and the folder goes with it.
  if (fd < 0) return base::fail(errno_error(errno));
  return std::unique_ptr<ItemReader>(std::make_unique<PayloadReader>(std::move(spool), UniqueFd(fd)));
}

}  // namespace os
