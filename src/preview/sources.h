#pragma once
/// Bounded, cancellable and verified reads of one file of any location: the one way in which previews and
/// thumbnails read file bytes. A read never takes more than limit + 1 bytes from the location's stream (the
/// extra byte tells that the file is longer), stops with "cancelled" at the operation's next pause point,
/// and fails when the file no longer matches the snapshot it was read against.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "operations_support/snapshot.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/streams.h"
#include "vfs/vfs.h"

namespace preview {

inline constexpr std::string_view kChooseAFile = "Choose a file to preview";

/// Where a bounded read puts the bytes it keeps, in order.
class ReadOutput {
 public:
  virtual ~ReadOutput() = default;
  virtual base::Status write(std::string_view bytes) = 0;
  /// Called once after the last write, before the file is checked against its snapshot.
  virtual base::Status finish() = 0;
};

/// Appends to a byte buffer.
class MemoryOutput final : public ReadOutput {
 public:
  explicit MemoryOutput(std::string& bytes) : bytes_(bytes) {}
  base::Status write(std::string_view bytes) override;
  base::Status finish() override { return {}; }

 private:
  std::string& bytes_;
};

/// Writes into a file created by the caller; `finish` shuts the writer down, so the file is complete.
class WriterOutput final : public ReadOutput {
 public:
  explicit WriterOutput(vfs::ByteWriter& writer) : writer_(writer) {}
  base::Status write(std::string_view bytes) override;
  base::Status finish() override { return writer_.shutdown(); }

 private:
  vfs::ByteWriter& writer_;
};

/// Stats `path` on `location`, then reads it as `read_snapshot` does against that stat. Fails with the
/// location's stat message.
[[nodiscard]] base::Result<bool> read_source(const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                                             std::uint64_t limit, vfs::OperationControl& control,
                                             runtime::WorkerPool& pool, ReadOutput& output);

/// Reads the first min(size, `limit`) bytes of the file at `path` into `output` and answers whether the file
/// holds more than `limit` bytes. A folder snapshot fails with "Choose a file to preview" before anything is
/// opened; open, read and output failures keep their messages; a cancel fails with "cancelled" before the
/// next read of at most 64 KiB; a file that no longer matches `snapshot` afterwards fails with the message of
/// `operations_support::verify_unchanged`. On failure `output` keeps what was written; the caller discards it.
[[nodiscard]] base::Result<bool> read_snapshot(const std::shared_ptr<vfs::Vfs>& location,
                                               const operations_support::EntrySnapshot& snapshot, const std::string& path,
                                               std::uint64_t limit, vfs::OperationControl& control,
                                               runtime::WorkerPool& pool, ReadOutput& output);

}  // namespace preview
