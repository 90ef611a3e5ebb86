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

#include "vfs/vfs.h"

namespace vfs_testing {

/// One injected fault. `operation` is a slot name of `vfs::kOperationNames` or one of the stream steps
/// "read", "write" and "shutdown"; empty matches every operation. `path` empty matches every path.
struct Fault {
  enum class Kind { fail, unsupported, hang, delay };
  Kind kind = Kind::fail;
  std::string operation;
  std::string path;
  base::Error error{base::ErrorKind::other, "injected failure"};  ///< for `fail`
  std::chrono::milliseconds delay{0};                             ///< for `delay`
};

class FaultFs final : public vfs::Vfs {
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

  const std::shared_ptr<vfs::Vfs>& inner() const { return inner_; }

  bool kind_flag() const override;
  vfs::Capabilities capabilities(const std::string& path) const override;
  base::Status cleanup_output(const std::string& path) override;
  base::Result<std::vector<vfs::SourceSnapshot>> snapshot_sources(const std::string& path) override;
  base::Status remove_moved_sources(const std::string& path, bool recursive,
                                    const std::vector<vfs::SourceSnapshot>& snapshots) override;
  bool path_is_known(const std::string& path) const override;
  base::Result<vfs::TrashRecovery> trash_recoverable(const std::string& path) override;
  vfs::TrashOutcome trash_recoverable_many(const std::vector<std::string>& paths) override;
  base::Status restore_trashed(const vfs::TrashRecovery& record) override;
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;
  base::Result<std::vector<vfs::FileMeta>> list_dir_for_walk(const std::string& path) override;
  base::Result<vfs::UsageListing> list_dir_with_usage(const std::string& path) override;
  vfs::LocationLimits limits(const std::string& path) const override;
  bool skip_in_walks(const std::string& path) const override;
  vfs::HostSearchStream remote_find(const std::string& root, const vfs::HostSearchOptions& options) override;
  std::optional<vfs::HostGrep> remote_grep(const std::string& root, const vfs::HostGrepRequest& request) override;
  base::Result<std::string> home() override;
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override;
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  base::Result<std::string> file_name(const std::string& path) const override;
  std::string display_name(const std::string& path) const override;
  std::vector<vfs::Crumb> breadcrumbs(const std::string& path) const override;
  std::optional<std::string> breadcrumb_parent(const std::string& path) const override;
  bool is_same_or_inside(const std::string& path, const std::string& container) const override;
  base::Result<std::string> free_name(const std::string& folder, const std::string& name) override;
  bool exists(const std::string& path) override;
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& path) override;
  base::Result<vfs::ItemDetails> details(const std::string& path) override;
  vfs::FolderSize walk(const std::string& root, std::stop_token cancel) override;
  base::Status create_dir(const std::string& path) override;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  std::string unsupported() const override;
  base::Status create_symlink(const std::string& target, const std::string& path) override;
  base::Status delete_entry(const std::string& path, bool recursive) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                            bool allow_loss) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<vfs::TransferWriter> open_write_for_transfer(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  base::Result<std::string> read_link(const std::string& path) override;
  base::Status set_permissions(const std::string& path, std::uint32_t mode) override;
  bool can_create_symlinks(const std::string& path) const override;
  base::Status save_replace(const std::string& replacement, const std::string& target) override;
  base::Status trash(const std::vector<std::string>& paths) override;
  base::Status restore_from_trash(const std::vector<std::string>& paths) override;
  base::Status empty_trash() override;
  std::vector<vfs::Place> places() override;
  std::vector<vfs::Volume> volumes() override;
  std::optional<vfs::SpaceUsage> space_usage(const std::string& path) override;
  void watch_folders(const std::vector<std::string>& folders) override;
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override;
  void clear_changes(const std::string& folder) override;

  struct State;

 private:
  /// Applies the faults that match; success lets the operation through.
  base::Status gate(const char* operation, const std::string& path) const;

  std::shared_ptr<vfs::Vfs> inner_;
  std::shared_ptr<State> state_;
};

}  // namespace vfs_testing
