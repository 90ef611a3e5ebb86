#pragma once
/// A location wrapper for tests that injects faults into another location: fail an operation, answer
/// unsupported, delay, hang until released, fail or silently truncate streams after N bytes, and drop the
/// session. Every operation is passed through otherwise. Immediate operations are never faulted: they must
/// not block.
///
/// A fault set on an operation affects only that operation: the inner location's own bodies that build on
/// it do not see it (a `list_dir` fault does not reach `list_dir_stream`, `list_dir_for_walk` or
/// `list_dir_with_usage`; a `stat` fault does not reach `details`). Only `walk` measures through this
/// wrapper, so faults on `list_dir_for_walk` and `stat` reach it.
///
/// Hangs block on a condition variable until `release()`; a fixture calls it in TearDown, so a step that a
/// cancelled copy or walk abandoned ends and the test process can exit. A hung stream step also ends, with
/// the error "cancelled", once its `TransferFlags` say cancelled, as a socket-based stream would on its next
/// poll.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vfs/forwarding_fs.h"

namespace vfs_testing {

/// One injected fault. `operation` is the name of a `vfs::Vfs` operation ("stat", "delete_entry") or one of
/// the stream steps "read", "write" and "shutdown"; empty matches every operation. `path` is the path the
/// operation acts on (see `vfs::BasicForwardingFs`); empty matches every path.
struct Fault {
  enum class Kind { fail, unsupported, hang, delay };
  Kind kind = Kind::fail;
  std::string operation;
  std::string path;
  base::Error error{base::ErrorKind::other, "injected failure"};  ///< for `fail`
  std::chrono::milliseconds delay{0};                             ///< for `delay`
};

class FaultFs final : public vfs::ForwardingFs {
 public:
  /// The failure of every operation after `drop_session()`.
  static constexpr const char* kSessionLost = "connection lost";

  explicit FaultFs(std::shared_ptr<vfs::Vfs> inner);

  void add(Fault fault);
  /// Stream reads fail (kind `unreachable`) once this many bytes have been read through the wrapper.
  void fail_reads_after(std::uint64_t bytes);
  /// Stream writes fail (kind `unreachable`) once this many bytes have been written.
  void fail_writes_after(std::uint64_t bytes);
  /// Writes beyond this many bytes are accepted and thrown away, as a destination that silently truncates.
  void truncate_writes_after(std::uint64_t bytes);
  /// Every operation from now on fails with kind `unreachable` and "connection lost".
  void drop_session();
  /// Ends every hang, now and later.
  void release();
  /// Waits until at least `count` steps hang at once; false after `timeout`.
  bool wait_for_hung(std::size_t count, std::chrono::milliseconds timeout);

  /// Measured through this wrapper's own listings and stats, so their faults reach the measure.
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<vfs::TransferWriter> open_write_for_transfer(const std::string& path) override;
  /// The replacement's new content passes the stream faults as a written file's does.
  base::Result<std::unique_ptr<vfs::FileReplacement>> replace_file(const std::string& target) override;

  struct State;

 protected:
  /// Applies the faults that match; success lets the operation through.
  base::Status admit(std::string_view operation, const std::string& path) const override;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vfs_testing
