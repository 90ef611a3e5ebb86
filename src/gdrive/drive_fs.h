#pragma once
/// The location of one signed-in Google account. Drive has ids, not paths: one item may sit in several
/// folders and names need not be unique. The location gives it a file-system face: a fixed top with three
/// places ("My Drive", "Shared drives", "Shared with me"), paths of display names, and a cache of folder
/// listings (reused for 20 s by lookups, always read afresh by list_dir) in which equal names are told apart
/// by numbered suffixes in order of creation.
///
/// Deleting puts an item into the Drive trash; there are no links or Unix permissions; copies inside Drive
/// are made by Drive itself. Every operation issues its requests on the caller's thread; the caches are
/// locked only while read or written, never across a request.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdrive/client.h"
#include "gdrive/entries.h"
#include "gdrive/requests.h"
#include "runtime/poison_lock.h"
#include "vfs/sessions.h"

namespace gdrive {

/// The host where the user manages Drive's trash.
inline constexpr const char* kDriveWebHost = "drive.google.com";

/// The non-empty segments of a location path, or "{path}: expected a path starting with /".
[[nodiscard]] base::Result<std::vector<std::string>> split_drive_path(const std::string& path);

class DriveFs final : public vfs::DriveSession {
 public:
  explicit DriveFs(std::shared_ptr<DriveClient> api);

  bool is_signed_in() const override { return signed_in_->load(); }
  DriveClient& client() const { return *api_; }

  bool writes_appear_on_shutdown() const override { return true; }
  vfs::Capabilities capabilities(const std::string& path) const override;
  /// A folder is renamed by one change of its own record.
  bool renames_folders_whole() const override { return true; }
  bool path_is_known(const std::string& path) const override;

  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// The entries of `list_dir` in the order they were gathered, as one batch: the window orders them itself.
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;
  /// The folder's file id.
  std::optional<std::string> folder_identity(const vfs::FileMeta& folder) const override {
    return folder.version_tag;
  }

  base::Result<std::string> home() override { return std::string("/My Drive"); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  /// `vfs::join_slash_path`, refusing names longer than 255 bytes, which no Linux folder could hold.
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  base::Result<std::string> resolve(const std::string& path) override;

  bool exists(const std::string& path) override;
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  base::Result<vfs::ItemDetails> details(const std::string& path) override;
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;

  base::Status create_dir(const std::string& path) override;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  base::Status create_symlink(const std::string& target, const std::string& path) override;
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;

  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  base::Result<std::string> read_link(const std::string& path) override;
  base::Status set_permissions(const std::string& path, std::uint32_t mode) override;

  base::Status trash(const std::vector<std::string>& paths) override;
  base::Status restore_from_trash(const std::vector<std::string>& paths) override;
  base::Status empty_trash() override;
  std::vector<vfs::Place> places() override;
  std::optional<vfs::SpaceUsage> space_usage(const std::string& path) override;

  /// The account and its storage, as Drive names them; a failure is first noted like any other request's.
  [[nodiscard]] DriveResult<api::AboutInfo> about();

  /// Asks Drive for the account, which proves the sign-in; an expired one clears `is_signed_in`.
  [[nodiscard]] base::Status check_sign_in();

  /// The node at an existing path; "{path} does not exist in Google Drive" when there is none.
  [[nodiscard]] base::Result<DriveNode> resolve_node(const std::string& path);

 private:
  /// The folder's entries, read afresh, by display name (byte order).
  base::Result<std::vector<vfs::FileMeta>> read_entries(const std::string& path);
  struct Listing {
    std::map<std::string, DriveNode> children;  ///< by display name
    SteadyClock::time_point fetched;
  };
  struct Usage {
    SteadyClock::time_point fetched;
    std::optional<vfs::SpaceUsage> answer;
  };
  struct Listings {
    runtime::PoisonLock lock;
    std::map<std::string, Listing> by_folder;  ///< by the folder's target id
  };

  /// Does the bookkeeping of a failed request and gives the failure the location reports.
  base::Error note_error(const DriveError& error);
  base::Status load_children(const DriveNode& folder, bool force);
  std::optional<DriveNode> cached_child(const std::string& folder_id, const std::string& name) const;
  /// The nodes of the folder's cached listing in byte order of their names; none when it is not cached.
  std::vector<DriveNode> cached_children(const std::string& folder_id) const;
  base::Result<std::optional<DriveNode>> child(const DriveNode& folder, const std::string& name);
  /// The parent and the node of an existing item that may be changed.
  base::Result<std::pair<DriveNode, DriveNode>> locate(const std::string& path);
  /// The parent and the name of an item to be created.
  base::Result<std::pair<DriveNode, std::string>> prepare_new(const std::string& path);
  void forget_child(const std::string& folder_id, const std::string& name);
  /// Puts `node` under its name into the folder's cached listing, when the folder is cached.
  void remember_child(const std::string& folder_id, DriveNode node);
  /// `remember_child` on `listings`, for an upload that may end after the location is gone.
  static void remember_child_in(Listings& listings, const std::string& folder_id, DriveNode node);
  void remember_empty_listing(const std::string& folder_id);
  base::Status trash_item(const std::string& path);
  base::Status relocate(const std::string& from, const std::string& to);
  base::Status copy_item(const DriveNode& source, const DriveNode& parent, const std::string& name,
                         vfs::OperationControl& control);
  base::Result<DriveNode> create_item(const std::string& path, const std::optional<std::string>& mime_type);

  std::shared_ptr<DriveClient> api_;
  std::shared_ptr<Listings> listings_;
  runtime::PoisonLock usage_lock_;
  std::optional<Usage> usage_cache_;
  std::shared_ptr<std::atomic<bool>> signed_in_;
};

}  // namespace gdrive
