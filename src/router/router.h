#pragma once
/// The `Router`: the one location that every command uses. It takes whole location texts, resolves each to
/// the backend of its kind (`resolve.h`), calls that backend with the inner path, and hands every path it
/// gives back as a whole location text again. It answers This PC and Network, capabilities, names, trails
/// and the sidebar's places itself, sends change watching and the desktop trash to the local location,
/// and checks operations on two locations before it runs them (same computer, copies into themselves).
///
/// Created once at start and shared by every command task; it has no lock of its own. Backends that are
/// built elsewhere reach it through `RouterParts`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "router/connect.h"
#include "router/discovery_cache.h"
#include "router/resolve.h"
#include "router/server_shares.h"
#include "router/sessions.h"
#include "runtime/fifo_lock.h"
#include "vfs/connectors.h"
#include "vfs/device_location.h"
#include "vfs/names.h"
#include "vfs/transfer_ends.h"
#include "vfs/vfs.h"

namespace router {

inline constexpr std::string_view kChooseDriveOrFolder = "Choose a drive or folder";
inline constexpr std::string_view kLocalOnlyRecoverableTrash = "recoverable trash is only supported for local files";
inline constexpr std::string_view kS3CopyIntoItself = "S3: cannot copy a prefix inside itself";
inline constexpr std::string_view kS3MoveIntoItself = "S3: cannot move a prefix inside itself";
inline constexpr std::string_view kArchiveReadOnly = "ZipFS is currently read-only";

/// How long discovered devices and network computers stay fresh.
inline constexpr std::chrono::seconds kDeviceFreshness{5};
inline constexpr std::chrono::seconds kNetworkFreshness{30};
/// The most network rows the Network listing keeps.
inline constexpr std::size_t kMaxNetworkRows = 256;

/// What the router is built from.
struct RouterParts {
  std::shared_ptr<vfs::Vfs> local;            ///< "local://" locations, the desktop trash, change watching
  std::shared_ptr<vfs::Vfs> recycle_bin;      ///< "recycle-bin://" locations
  std::shared_ptr<vfs::DeviceLocation> devices;    ///< "device://" locations
  std::shared_ptr<const vfs::VolumeNameCache> volume_names;  ///< filled by the local location
  ArchiveOpener open_archive;                 ///< empty: archives are refused
  /// Device discovery; runs on a refresh thread. Answers the items directly below This PC; the router
  /// keeps the folders whose parsing name is not an absolute path and holds "\".
  std::function<std::vector<vfs::DeviceItem>()> enumerate_devices;
  /// Network discovery; runs on a refresh thread. Answers places of kind "network" whose paths are local
  /// paths (mounted shares) or "smb://server/" locations (servers); the router leaves out every other row.
  std::function<std::vector<vfs::Place>()> enumerate_network;
  /// Called on the refresh thread after each Network refresh (tells the interface "network:///" changed).
  std::function<void()> network_refreshed;
  SteadyClock clock;                          ///< empty: std::chrono::steady_clock::now
  vfs::AcrossTransfer copy_across;                 ///< empty: copies between backends are refused
  vfs::AcrossTransfer move_across;                 ///< empty: moves between backends are refused
  /// The copy between backends of a source recorded before (`copy_recorded`); empty: those are refused.
  vfs::RecordedAcrossCopy copy_across_recorded;
  /// How servers are connected (`backend_for_path`); null: every server kind is refused as unsupported.
  std::shared_ptr<vfs::ServerConnectors> connectors;
  /// Connects the share of an "smb://server/share" URI and answers its folder's local path. Blocking; it may
  /// wait as long as the user takes to answer the desktop's password dialog. Empty: shares are refused as
  /// unsupported.
  std::function<base::Result<std::string>(const std::string& uri)> connect_share;
  /// The shares of a server, for "smb://server/". Empty: refused as unsupported.
  ShareLister list_shares;
};

class Router final : public vfs::Vfs {
 public:
  explicit Router(RouterParts parts);
  ~Router() override;

  // --- what resolution reads (`resolve.h`), and where connections are opened and forgotten

  const std::shared_ptr<vfs::Vfs>& local() const { return parts_.local; }
  const std::shared_ptr<vfs::Vfs>& recycle_bin() const { return parts_.recycle_bin; }
  const std::shared_ptr<vfs::DeviceLocation>& devices() const { return parts_.devices; }
  SessionMap<vfs::SshSession>& ssh_sessions() const { return ssh_; }
  SessionMap<vfs::DriveSession>& drive_sessions() const { return drive_; }
  SessionMap<vfs::S3Session>& s3_sessions() const { return s3_; }
  SessionMap<vfs::WebDavSession>& webdav_sessions() const { return webdav_; }
  SessionMap<vfs::FtpSession>& ftp_sessions() const { return ftp_; }
  ArchiveCache& archives() const { return archives_; }
  vfs::ServerConnectors& connectors() const { return *parts_.connectors; }
  const ShareLister& list_shares() const { return parts_.list_shares; }
  /// The local path of the SMB share folder `uri`, connected now unless it is already (`RouterParts`).
  [[nodiscard]] base::Result<std::string> connect_share(const std::string& uri) const;
  /// Held by every connection attempt for its whole duration (`backend_for_path`); lookups never take it.
  runtime::FifoLock& connect_lock() const { return connect_lock_; }

  /// The This PC listing's devices: each item registered with the device location as a device's top level,
  /// as a place {"device", name, "device://" + inner path}.
  std::vector<vfs::Place> device_places(const std::vector<vfs::DeviceItem>& items) const;

  /// The cached devices (starting a refresh when stale); what the sidebar shows.
  std::vector<vfs::DeviceItem> cached_devices() const;

  /// Waits until neither discovery refresh runs; false after `timeout`.
  bool wait_for_discovery(std::chrono::steady_clock::duration timeout) const;

  /// The root-prefix check of two-location operations: the first location's resolution with the second's
  /// inner path, or "{first} and {second} are on different computers: only copying and moving work between
  /// them" (the locations as given).
  [[nodiscard]] base::Result<std::pair<ResolvedLocation, std::string>> resolve_on_same_computer(
      std::string_view first, std::string_view second) const;

  // --- entry points for a location its caller has parsed (`parse_location`), so that one request parses its
  // text once; each answers as the location interface's operation of the same name does for that text

  base::Result<std::optional<std::string>> parent(const location::ParsedLocation& location);
  base::Result<std::string> resolve(const location::ParsedLocation& location);

  /// The folder a writing operation writes into, in the form `resolve` gives. A folder of this computer is
  /// never resolved here: the window resolves a folder's links where the user chooses it (navigation, the
  /// resolving command a dialog calls), so its path is taken as sent, and a link at any component of it
  /// means the folder shown was replaced since: `os::replaced_by_link` ("{path} was replaced by a link since
  /// it was shown", `invalid_input`). A "." or ".." part is taken out by its text once the folder a ".."
  /// leaves proved to be no link. A missing folder fails as `resolve` would; a file is answered as it is,
  /// for the caller's check that a destination is a folder. Every other kind is `resolve`d, as its own
  /// backend reaches it.
  base::Result<std::string> destination_folder(const std::string& location);

  // --- the location interface

  bool writes_appear_on_shutdown() const override { return false; }
  vfs::Capabilities capabilities(const std::string& location) const override;
  base::Status cleanup_output(const std::string& location) override;
  base::Result<std::vector<vfs::SourceSnapshot>> snapshot_sources(const std::string& location) override;
  base::Status remove_moved_sources(const std::string& location, vfs::FolderDelete folders,
                                    const std::vector<vfs::SourceSnapshot>& snapshots) override;
  bool path_is_known(const std::string& location) const override;
  base::Result<vfs::TrashRecovery> trash_recoverable(const std::string& location) override;
  vfs::TrashOutcome trash_recoverable_many(const std::vector<std::string>& locations) override;
  vfs::TrashOutcome trash_listed_many(const std::vector<vfs::FileMeta>& listed) override;
  base::Status restore_trashed(const vfs::TrashRecovery& record) override;
  /// A local target's replacement is the local location's own, with its texts in the form `target` has;
  /// any other is the interface default, by location text.
  base::Result<std::unique_ptr<vfs::EntryReplacement>> begin_replacement(const std::string& target,
                                                                        std::string_view hidden_prefix) override;
  std::vector<base::Status> restore_trashed_many(const std::vector<vfs::TrashRecovery>& records) override;
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& location) override;
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& location) override;
  base::Result<std::vector<vfs::FileMeta>> list_dir_for_walk(const std::string& location) override;
  base::Result<vfs::UsageListing> list_dir_with_usage(const std::string& location) override;
  /// The backend's own walk listings between location texts; null for a virtual root, an unresolved
  /// location or a backend that lists by path.
  std::shared_ptr<vfs::WalkListings> open_walk(const std::string& root) override;
  vfs::LocationLimits limits(const std::string& location) const override;
  bool skip_in_walks(const std::string& location) const override;
  std::optional<std::string> folder_identity(const vfs::FileMeta& folder) const override;
  vfs::HostSearchStream remote_find(const std::string& root, const vfs::HostSearchOptions& options) override;
  std::optional<vfs::HostGrep> remote_grep(const std::string& root, const vfs::HostGrepRequest& request) override;
  base::Result<std::string> home() override;
  base::Result<std::optional<std::string>> parent(const std::string& location) override;
  base::Result<std::string> resolve(const std::string& location) override;
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  base::Result<std::string> file_name(const std::string& location) const override;
  std::string display_name(const std::string& location) const override;
  std::vector<vfs::Crumb> breadcrumbs(const std::string& location) const override;
  std::optional<std::string> breadcrumb_parent(const std::string& location) const override;
  /// The folder a Recycle Bin item was deleted from, as a local location ("local://" + its path); none for
  /// any other location, for an item no longer in the bin, and for an origin that is not UTF-8 text.
  std::optional<std::string> trash_origin(const std::string& location) const;
  bool is_same_or_inside(const std::string& location, const std::string& container) const override;
  base::Result<std::string> free_name(const std::string& folder, const std::string& name) override;
  bool exists(const std::string& location) override;
  base::Result<vfs::FileMeta> stat(const std::string& location) override;
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& location) override;
  base::Result<bool> destination_taken(const std::string& location) override;
  base::Result<std::optional<vfs::FileMeta>> destination_entry(const std::string& location) override;
  base::Result<bool> is_folder(const std::string& location) override;
  base::Result<vfs::ItemDetails> details(const std::string& location) override;
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;
  base::Status create_dir(const std::string& location) override;
  base::Status create_file(const std::string& location, const std::optional<std::string>& template_location) override;
  base::Status create_symlink(const std::string& target, const std::string& link) override;
  base::Status delete_entry(const std::string& location, vfs::FolderDelete folders) override;
  base::Status delete_listed(const vfs::FileMeta& listed, vfs::FolderDelete folders) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status rename_listed(const vfs::FileMeta& listed, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                            vfs::LossPolicy loss) override;
  base::Status copy_entries_below(const std::string& from, const std::string& to, const std::string& source_folder,
                                  const std::string& destination_folder, vfs::OperationControl& control,
                                  vfs::LossPolicy loss) override;
  /// True when both texts parse and their root prefixes differ; nothing is connected or read.
  bool copies_across(const std::string& from, const std::string& to) const override;
  /// `copy_entries` with the record: between backends the `copy_across_recorded` part, within one the
  /// backend's own copy; the checks before it are `copy_entries`' own.
  base::Status copy_recorded(const std::string& from, const std::string& to,
                             const std::vector<vfs::SourceSnapshot>& record, vfs::OperationControl& control,
                             vfs::LossPolicy loss) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  /// The backend of `location`, its root prefix and the inner path, resolved once; fails with the parse
  /// message, the session messages and, for a virtual root, "Choose a folder in This PC" / "... in Network".
  base::Result<vfs::TransferEnd> hold(const std::string& location) override;
  /// The dispatch of `copy_recorded`, `copy_entries` and `move_within` on two held ends: the S3 into-itself
  /// check, the archive-move refusal, within one root the backend's own move or copy, else the across parts.
  base::Status transfer_held(const vfs::TransferEnd& from, const vfs::TransferEnd& to,
                             vfs::OperationControl& control, const vfs::HeldTransfer& how) override;
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& location) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& location) override;
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& location) override;
  base::Result<vfs::TransferWriter> open_write_for_transfer(const std::string& location) override;
  base::Result<std::uint64_t> file_metadata(const std::string& location) override;
  base::Result<std::string> read_link(const std::string& location) override;
  base::Status set_permissions(const std::string& location, std::uint32_t mode) override;
  base::Status set_modified(const std::string& location, std::int64_t modified) override;
  bool can_create_symlinks(const std::string& location) const override;
  base::Status save_replace(const std::string& replacement, const std::string& target) override;
  base::Result<std::unique_ptr<vfs::FileReplacement>> replace_file(const std::string& target) override;
  base::Status trash(const std::vector<std::string>& locations) override;
  base::Status restore_from_trash(const std::vector<std::string>& locations) override;
  base::Status restore_from_trash_with(const std::vector<std::string>& locations, vfs::TakenName taken) override;
  base::Status empty_trash() override;
  std::vector<vfs::Place> places() override;
  std::vector<vfs::Volume> volumes() override;
  std::optional<vfs::SpaceUsage> space_usage(const std::string& location) override;
  void watch_folders(const std::vector<std::string>& folders) override;
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override;
  void clear_changes(const std::string& folder) override;
  /// A virtual root's rows as `list_dir` gives them; everything else from its backend's names listing.
  using vfs::Vfs::list_names;
  base::Result<std::vector<vfs::FileMeta>> list_names(const std::string& location, const NameFilter& keep) override;

 private:
  std::vector<vfs::FileMeta> virtual_root_listing(location::VirtualRoot root);
  /// The label of a server root crumb: the bucket, the WebDAV host or the FTP host of an open connection,
  /// else "S3", "WebDAV" or "FTP".
  std::string remote_root_label(location::RemoteKind kind, const std::string& id) const;
  bool remote_is_same_or_inside(const location::ParsedLocation::Remote& a,
                                const location::ParsedLocation::Remote& b) const;
  /// The check of a copy or move out of an S3 prefix into a target reached through another connection.
  base::Status check_s3_across(const ResolvedLocation& source, const std::string& target,
                               std::string_view message);
  /// A copy (bound to `record` when given) or a move, within one backend or between two.
  base::Status transfer(const std::string& from, const std::string& to, vfs::OperationControl& control,
                        bool move, vfs::LossPolicy loss, const std::vector<vfs::SourceSnapshot>* record = nullptr);
  /// `capabilities` of a location its caller has parsed.
  vfs::Capabilities capabilities_of(const location::ParsedLocation& parsed) const;
  /// `transfer` once both ends are resolved and the S3 source's into-itself check on texts has passed.
  base::Status transfer_resolved(const vfs::TransferEnd& from, const vfs::TransferEnd& to, bool from_s3,
                                 bool from_archive, vfs::OperationControl& control, const vfs::HeldTransfer& how);

  RouterParts parts_;
  mutable SessionMap<vfs::SshSession> ssh_;
  mutable SessionMap<vfs::DriveSession> drive_;
  mutable SessionMap<vfs::S3Session> s3_;
  mutable SessionMap<vfs::WebDavSession> webdav_;
  mutable SessionMap<vfs::FtpSession> ftp_;
  mutable ArchiveCache archives_;
  mutable runtime::FifoLock connect_lock_;
  std::unique_ptr<DiscoveryCache<vfs::DeviceItem>> device_cache_;
  std::unique_ptr<DiscoveryCache<vfs::Place>> network_cache_;
};

/// The input side of a server content search (`Router::remote_grep`): gives the caller's end, into which it
/// sends the locations to search. A text that names a place below the searched location's root prefix
/// (parsed; its kind and host, account, connection id or archive compared exactly) reaches `backend_input`
/// as its inner path, "ssh://box/~/a" as "~/a"; any other text is dropped. Forwarding happens inside the
/// caller's own send, so nothing is left running when either side goes: a send answers false once the
/// backend's end is closed, and closing or dropping the caller's end closes the backend's.
std::shared_ptr<vfs::ItemSink<std::string>> forward_search_inputs(
    std::string root_prefix, std::shared_ptr<vfs::ItemSink<std::string>> backend_input);

}  // namespace router
