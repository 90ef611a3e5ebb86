#pragma once
/// The location of one saved FTP or FTPS server. It holds no open connection: every operation that needs
/// the server logs in anew (`open_control`), uses its own control and data connections, and drops them
/// (no QUIT). A failure that shows the server, the network or the login is gone clears the connected flag
/// (the connection-loss rule); from then on every network operation refuses with "FTP: connection lost.
/// Open the location again to reconnect", until the router builds a new `FtpFs` in this one's place.
///
/// Paths are "/"-separated and absolute; "/" is the login directory the first login reported. FTP has no
/// rename, links or permissions: those operations answer "FTP: this operation is not supported", and a
/// move on one server is a copy followed by a guarded removal.

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ftp/connection.h"
#include "ftp/control.h"
#include "ftp/protocol_errors.h"
#include "ftp/transport.h"
#include "runtime/pool.h"
#include "vfs/copy_run_reads.h"
#include "vfs/run_listings.h"
#include "vfs/sessions.h"
#include "vfs/transfer_ends.h"

namespace ftp {

/// What every copy of one location shares: the server, the login directory, the connector and the flag.
struct FtpLocationState {
  Credentials credentials;
  std::string login_directory;
  std::shared_ptr<protocol::Connector> connector;
  std::atomic<bool> connected{true};
  /// Set once the server answered a listing that may lack the names beginning with "." (it refused or
  /// ignored "LIST -a"); never cleared, since it is the server's way.
  std::atomic<bool> hidden_may_be_missing{false};
  runtime::ElasticPool* pool = nullptr;  ///< runs upload spooling and the copies inside the server

  /// How the uploads of this location that reached the data phase ended, by location path: true when the
  /// server confirmed the whole file, false when the upload stopped part-way. A failed copy's report says
  /// by it whether the file left under the final name is whole.
  std::mutex uploads_mutex;
  std::map<std::string, bool> uploads_whole;
  void note_upload(const std::string& path, bool whole) {
    std::lock_guard lock(uploads_mutex);
    uploads_whole[path] = whole;
  }
  std::optional<bool> upload_whole(const std::string& path) {
    std::lock_guard lock(uploads_mutex);
    auto found = uploads_whole.find(path);
    if (found == uploads_whole.end()) return std::nullopt;
    return found->second;
  }
};

inline constexpr const char* kConnectionLost = "FTP: connection lost. Open the location again to reconnect";

/// Applies the connection-loss rule to `failure` and gives the program's error of it, unchanged.
base::Error note_connection_failure(std::atomic<bool>& connected, const protocol::Failure& failure);

class FtpFs : public vfs::FtpSession, public vfs::CopyRunReads {
 public:
  /// `run`: the listings of the one copy run this location serves (`for_copy_run`); none for the location
  /// itself, which lists afresh for every operation.
  explicit FtpFs(std::shared_ptr<FtpLocationState> state, std::shared_ptr<vfs::RunListings> run = nullptr)
      : state_(std::move(state)), run_(std::move(run)) {}

  /// A logged-in control connection in the login directory; "FTP: connection lost. ..." without touching
  /// the network once the flag is cleared; a failed login goes through the connection-loss rule.
  [[nodiscard]] base::Result<protocol::ControlConnection> open_control() const;

  const std::shared_ptr<FtpLocationState>& state() const { return state_; }

  // vfs::FtpSession
  bool is_open() const override { return state_->connected.load(); }
  std::string host() const override { return state_->credentials.connection.host; }
  std::uint16_t port() const override { return state_->credentials.connection.port; }
  std::string user() const override { return state_->credentials.connection.username; }
  std::string base_folder() const override { return state_->login_directory; }
  base::Result<std::string> check_path(const std::string& path) const override;

  // vfs::Vfs, in the interface's order
  /// True: the upload runs only when the writer is shut down, so a file appears only once complete.
  bool writes_appear_on_shutdown() const override { return true; }
  vfs::Capabilities capabilities(const std::string& path) const override;
  /// Refused while anything is there: the location cannot delete conditionally, so a failed copy's output
  /// stays, and the refusal says whether a file this location uploaded there is whole. Nothing under the
  /// name (the copy stopped before its upload began) is nothing to remove.
  base::Status cleanup_output(const std::string& path) override;
  /// The tree at `path`, each entry with its fingerprint, every folder before its entries; each entry with
  /// its size too, unless this server's listings may lack hidden entries.
  base::Result<std::vector<vfs::SourceSnapshot>> snapshot_sources(const std::string& path) override;
  /// Removes the tree only when a fresh snapshot equals `snapshots`, each entry checked again right before
  /// its own DELE or RMD.
  base::Status remove_moved_sources(const std::string& path, vfs::FolderDelete folders,
                                    const std::vector<vfs::SourceSnapshot>& snapshots) override;
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// The entries of `list_dir` in the server's order, as one batch: the window orders them itself.
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;
  /// The generic measurement, marked partial when this server's listings may lack hidden entries: a copy
  /// out of such a tree cannot prove it saw everything, so it never reads as complete.
  /// The server's "unique" fact of the folder, when its listing gave one.
  std::optional<std::string> folder_identity(const vfs::FileMeta& folder) const override {
    return folder.version_tag;
  }
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;
  base::Result<std::string> home() override { return std::string("/"); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override;
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  std::string display_name(const std::string& path) const override;
  std::vector<vfs::Crumb> breadcrumbs(const std::string& path) const override;
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  /// None only for "FTP: file or folder not found"; every other failure (a lost server among them) is
  /// answered, so a lost server never reads as an absent entry.
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& path) override;
  base::Status create_dir(const std::string& path) override;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  std::string unsupported() const override { return "FTP: this operation is not supported"; }
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  /// A writer whose upload (STOU, exact name only) runs when it is shut down; its result is the shutdown's.
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<vfs::TransferWriter> open_write_for_transfer(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  std::vector<vfs::Place> places() override;

  // vfs::CopyRunReads
  /// A copy of this location that shares the run's listings (`vfs::RunListings`): each folder is listed at most
  /// twice in the run, and never once `cancel` is raised.
  std::shared_ptr<vfs::Vfs> for_copy_run(std::stop_token cancel) override;

 private:
  /// The folder's entries in the order of the server's listing.
  base::Result<std::vector<vfs::FileMeta>> read_entries(const std::string& path);
  /// The listing of the normalized `folder`, asked of the server in a login of its own.
  base::Result<std::vector<vfs::FileMeta>> list_from_server(const std::string& folder);
  using AcrossStep = base::Status (*)(runtime::ElasticPool&, const vfs::TransferEnd&, const vfs::TransferEnd&,
                                      vfs::OperationControl&);
  /// A copy or move inside the server through the transfer coordinator, with this location at both ends.
  base::Status transfer_within(const std::string& from, const std::string& to, vfs::OperationControl& control,
                               const char* inside_message, AcrossStep step);
  /// `failure` after the connection-loss rule.
  base::Error noted(const protocol::Failure& failure) const;
  /// `noted(failure)` of an operation on `path`, of kind not_found when the server refused it with 550 and
  /// the parent's listing shows nothing there (or no folder there, when `needs_folder`).
  base::Error noted_at(const protocol::Failure& failure, const std::string& path, bool needs_folder);

  std::shared_ptr<FtpLocationState> state_;
  std::shared_ptr<vfs::RunListings> run_;
};

/// "ftp://" and the connection id: how messages and the journal name this location.
std::string root_prefix(const Connection& connection);

/// One command on the server path of `path` in a fresh login (MKD, DELE, RMD), its reply among `accepted`.
[[nodiscard]] base::Status run_path_command(const FtpFs& location, std::string_view verb, const std::string& path,
                                            std::initializer_list<std::uint16_t> accepted);

/// Logs in without a folder override (into the saved root), lists "/" once to prove access, and answers a
/// new location with its flag set. A failure leaves nothing behind; the loss rule does not apply.
[[nodiscard]] base::Result<std::shared_ptr<FtpFs>> connect(Credentials credentials,
                                                           std::shared_ptr<protocol::Connector> connector,
                                                           runtime::ElasticPool& pool);

}  // namespace ftp
