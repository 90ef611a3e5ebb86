#pragma once
/// `ZipFS`: one archive file on the local disk shown as a read-only folder tree. Paths are inner paths
/// ("/", "/docs/readme.txt"). The member table is built once per state of the archive file (its size and
/// modification time) and shared by every operation; members stream through blocking readers on a pool.
/// Every operation that would change the archive fails with "ZipFS is currently read-only".

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive_formats/kinds.h"
#include "archive_formats/listing.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"

namespace archivefs {

inline constexpr std::string_view kReadOnly = "ZipFS is currently read-only";
/// The most decompressed data a member read may have to pass before it reaches the member.
inline constexpr std::uint64_t kMaxLeadIn = 268'435'456;

/// The per-member form of a message: "{archive}: {inner path}: {message}".
base::Error member_error(const std::string& archive_path, const std::string& inner_path, base::Error error);

/// Passes a lead-in of at most 256 MiB; refuses a larger one with "too far into a compressed archive to read
/// here (after {} MiB of other data)".
base::Status check_lead_in(std::uint64_t lead_in);

/// The listing record of one table entry.
vfs::FileMeta member_meta(const std::string& inner_path, const archive_formats::formats::Member& member);

class ZipFS final : public vfs::Vfs {
 public:
  /// Reads nothing: the archive is first read by the first operation that needs it. A name without an
  /// archive kind is read as ZIP. Member readers run on `readers`; listings read within `budget`.
  ZipFS(std::string archive_path, runtime::WorkerPool& readers, archive_formats::formats::BudgetSettings budget = {});

  bool writes_appear_on_shutdown() const override { return false; }
  vfs::Capabilities capabilities(const std::string& path) const override;
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// The entries of `list_dir` in the archive's order of names (bytes), as one batch marked partial when the
  /// archive could be listed only in part: the window orders them itself.
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;
  base::Result<std::string> home() override { return std::string("/"); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override;
  bool exists(const std::string& path) override;
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  base::Result<vfs::ItemDetails> details(const std::string& path) override;
  /// Measured from the member table, without listings: `pool` is not used.
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;
  base::Status create_dir(const std::string& path) override;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  std::string unsupported() const override { return std::string(kReadOnly); }
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  /// `open_read` with flags: a read waiting for a member reader's next chunk ends with "cancelled" as soon
  /// as the copy raises them, and that reader stops at its next chunk.
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  base::Result<std::string> read_link(const std::string& path) override;
  std::vector<vfs::Place> places() override { return {}; }

  /// The member table of the archive as it is now: the cached one while the file's size and modification
  /// time are those it was built from, else a new build. Fails with "cannot read {archive}: {cause}".
  base::Result<std::shared_ptr<const archive_formats::formats::MemberTable>> open_table();

  /// `open_read` against a table the caller already holds. The archive file is opened anew; a ZIP or plain
  /// TAR member fails with "archive changed while opening this member" when the file is no longer the one
  /// the table was built from. A stream from a member reader watches `flags` when given (see
  /// `archive_formats::formats::ChunkStream`).
  base::Result<std::unique_ptr<vfs::ByteReader>> open_member(const std::shared_ptr<const archive_formats::formats::MemberTable>& table,
                                                             const std::string& path,
                                                             std::shared_ptr<const vfs::TransferFlags> flags = nullptr);

 private:
  base::Result<const archive_formats::formats::Member*> find(const archive_formats::formats::MemberTable& table, const std::string& path) const;
  /// The listing of the folder `path` of `table`, in the byte order of the children's names.
  base::Result<std::vector<vfs::FileMeta>> children_of(const archive_formats::formats::MemberTable& table,
                                                       const std::string& path) const;
  base::Error read_only() const { return {base::ErrorKind::unsupported, std::string(kReadOnly)}; }

  const std::string archive_path_;
  const archive_formats::ArchiveKind kind_;
  const archive_formats::formats::BudgetSettings budget_;
  runtime::WorkerPool& readers_;
  std::mutex slot_mutex_;  // held while the slot is compared and for a whole build
  std::shared_ptr<const archive_formats::formats::MemberTable> table_;
};

}  // namespace archivefs
