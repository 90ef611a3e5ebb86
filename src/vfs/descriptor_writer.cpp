/*
 * Writes bytes straight to an owned file descriptor and turns the system's error numbers into the
 * program's error kind and text. Closing through `shutdown` reports a failed close.
 */
#include "vfs/descriptor_writer.h"

#include <cerrno>
#include <utility>

#include "os/file_errors.h"
#include "os/item_changes.h"
#include "os/unique_fd.h"

namespace vfs {
namespace {

class DescriptorWriter final : public ByteWriter {
 public:
  explicit DescriptorWriter(os::UniqueFd fd) : fd_(std::move(fd)) {}

  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    // After a shutdown the descriptor is gone, so a late write fails with EBADF.
    if (!fd_.is_open()) return base::fail(os::error_kind(EBADF), os::file_error_text(EBADF));
    auto written = os::write_some(fd_.get(), data, size);
    if (!written) return base::fail(os::error_kind(written.error()), os::file_error_text(written.error()));
    return *written;
  }

  /// Every write went straight to the file: nothing is buffered here.
  base::Status flush() override { return {}; }

  base::Status shutdown() override {
    // A repeated shutdown succeeds without closing again.
    if (!fd_.is_open()) return {};
    // Ownership is given up before the close, so the destructor cannot close the same number a
    // second time, even after a failure.
    auto closed = os::close_fd(fd_.release());
    if (!closed) return base::fail(os::error_kind(closed.error()), os::file_error_text(closed.error()));
    return {};
  }

 private:
  os::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ByteWriter> descriptor_writer(int fd) { return std::make_unique<DescriptorWriter>(os::UniqueFd(fd)); }

}  // namespace vfs
