#pragma once
/// `SftpFs`: the location of one SFTP host, over the session's one SFTP client. Paths are the host's
/// "/"-paths. Nothing on the host is ever overwritten: new files are opened exclusively, new folders and
/// rename, copy and move targets are refused when they exist, and renames use the plain SFTP RENAME, which
/// OpenSSH refuses onto an existing entry. Only `save_replace`, whose job is to replace, uses posix-rename.
///
/// Every failed request is worded "cannot {verb} {host}:{path}: {reason}", or "Connection to {host} lost
/// ({description}). Open the location again to reconnect." when the connection failed, which also marks the
/// session as no longer alive.

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <memory>
#include <string>

#include "sshfs/session.h"
#include "sshfs/sftp_client.h"
#include "vfs/operation_control.h"
#include "vfs/sessions.h"

namespace sshfs {

/// The message of a failed request, with the kind code decides by: no such file is `not_found`, permission
/// denied `permission`, an unsupported operation or a missing extension `unsupported`, another status
/// `other` with the server's own text ("the server refused" when it is empty), and a connection failure
/// `unreachable` (clearing `alive`).
base::Error describe_sftp_error(const std::string& host, std::atomic<bool>& alive, std::string_view verb,
                                std::string_view path, const SftpError& error);

/// What the host's tools can do, found once per location by `probe_tools`.
struct HostTools {
  bool find = false;  ///< find understands -printf
  bool grep = false;  ///< grep takes -H -n -Z -m -E together and xargs takes -0 -r
};

/// The once-cell of the probe: one caller probes, the others wait for its answer.
struct ToolsCell {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<HostTools> tools;
  bool probing = false;
};

/// The kind of a source entry of a tree copy.
enum class SourceKind { file = 0, folder = 1, link = 2 };

class SftpFs : public vfs::SshSession {
 public:
  /// Files of one tree copy to or from the host in flight at once.
  static constexpr std::size_t kTreeCopyFilesInFlight = 8;

  /// Takes over an open session (its SFTP client, alive flag and, when it has one, its ssh child).
  explicit SftpFs(std::unique_ptr<SshConnection> connection);
  ~SftpFs() override;

  const std::string& host() const { return connection_->host; }
  const std::string& destination() const { return connection_->destination; }
  SftpClient& client() const { return *connection_->sftp; }
  std::atomic<bool>& alive_flag() const { return *connection_->alive; }
  bool is_alive() const override { return connection_->alive->load(); }

  /// Closes the SFTP client and ends the session; the location answers the connection-lost text afterwards.
  void close();

  bool writes_appear_on_shutdown() const override;
  vfs::Capabilities capabilities(const std::string& path) const override;
  /// The plain RENAME moves a folder whole and OpenSSH refuses it onto an existing entry.
  bool renames_folders_whole() const override { return true; }
  /// Eight files of a tree copy in flight, and a listing that stands for a look. The host answers every
  /// request over one connection and each file's requests wait one after another (open, write or read,
  /// close, attributes): small files go only as fast as the requests of several overlap. A listed entry
  /// carries the attributes the host's own look reads (a link's own, and what it points to), and no
  /// identity that a second look could prove.
  vfs::TreeCopyPace tree_copy_pace() const override { return {kTreeCopyFilesInFlight, std::nullopt, true}; }
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// The entries of `list_dir` in the server's order, as one batch: the window orders them itself.
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;
  /// The measure of the generic walk (`vfs::walk::measure_tree`) taken from the listings alone: a listed
  /// entry holds what its `stat` reads (its own attributes, and for a link what it points to), so the
  /// measure costs each folder its listing and no entry a request of its own.
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;
  base::Result<std::string> home() override;
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override;
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  bool exists(const std::string& path) override;
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& path) override;
  base::Result<vfs::ItemDetails> details(const std::string& path) override;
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
  /// To the second (the protocol's unit); the access time the server reports is kept.
  base::Status set_modified(const std::string& path, std::int64_t modified) override;
  bool can_create_symlinks(const std::string& path) const override;
  base::Status save_replace(const std::string& replacement, const std::string& target) override;
  base::Status trash(const std::vector<std::string>& paths) override;
  base::Status restore_from_trash(const std::vector<std::string>& paths) override;
  base::Status empty_trash() override;
  std::vector<vfs::Place> places() override;
  std::optional<vfs::SpaceUsage> space_usage(const std::string& path) override;
  vfs::HostSearchStream remote_find(const std::string& root, const vfs::HostSearchOptions& options) override;
  std::optional<vfs::HostGrep> remote_grep(const std::string& root, const vfs::HostGrepRequest& request) override;

  ToolsCell& tools() { return tools_; }

  // Building blocks shared by the operations.

  /// The failure of a request on `path` in this location's words.
  base::Error failure(std::string_view verb, std::string_view path, const SftpError& error) const;
  /// LSTAT: the entry's own attributes (verb "read").
  base::Result<SftpAttributes> remote_attributes(const std::string& path);
  /// The whole folder as (name bytes, attributes), without "." and ".." (verb "read").
  base::Result<std::vector<SftpName>> read_remote_dir(const std::string& path);
  /// The entry of `name` at `path`; a link is described by what it points to when that can be read.
  vfs::FileMeta entry_from_attributes(const std::string& name, const std::string& path, const SftpAttributes& own);
  /// Nothing when `path` does not exist; "{host}:{path} already exists" (kind `already_exists`) when it
  /// does; verb "check" for any other failure.
  base::Status ensure_absent(const std::string& path);
  /// Whether a copy or move from `from` to `to` may start: `to` absent, `from` readable, and a folder never
  /// put inside itself ("cannot put {from} inside itself").
  base::Status check_transfer_target(const std::string& from, const std::string& to);
  /// A file created new at `path` (WRITE, CREAT, EXCL), open for writing (verb "create").
  base::Result<RemoteHandle> create_new_file(const std::string& path);

 private:
  /// The folder's entries in the order the server sent them.
  base::Result<std::vector<vfs::FileMeta>> read_entries(const std::string& path);
  /// `failure` for a request that creates `path`: a refusal of a path that exists is `already_exists`.
  base::Error creation_failure(std::string_view verb, const std::string& path, const SftpError& error);
  base::Status remove_tree(const std::string& path);

  std::unique_ptr<SshConnection> connection_;
  ToolsCell tools_;
};

/// Opens a session to the host (`open_connection`) and gives its location.
base::Result<std::shared_ptr<SftpFs>> connect(const ssh_config::SshConfigHost& host, const ConnectOptions& options = {});

/// Closes the location's client and ends its session; never fails.
void close_session(SftpFs& location);

}  // namespace sshfs
