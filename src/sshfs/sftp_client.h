#pragma once
/// The SFTP version 3 client over a pair of byte pipes (the standard input and output of an ssh child, or of
/// a local sftp-server). Any number of threads send requests at once: one mutex makes each packet's write
/// whole, and one reader thread hands every reply to the request with its id, so many requests are in
/// flight together. When the pipes close, or a write or read fails, every pending request and every later
/// one fails with the same connection text.

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

#include "os/unique_fd.h"
#include "os/wakeup.h"
#include "sshfs/sftp_wire.h"

namespace sshfs {

inline constexpr std::string_view kPosixRename = "posix-rename@openssh.com";
inline constexpr std::string_view kExpandPath = "expand-path@openssh.com";
inline constexpr std::string_view kStatVfs = "statvfs@openssh.com";
inline constexpr std::string_view kCopyData = "copy-data";
inline constexpr std::string_view kLimits = "limits@openssh.com";

enum class SftpFailureKind {
  status,             ///< the server answered with a failure status (`status`, the server's `message`)
  missing_extension,  ///< the server did not announce the extension named in `message`
  connection,         ///< the pipes closed or failed, or a reply was unreadable; `message` describes it
};

struct SftpError {
  SftpFailureKind kind = SftpFailureKind::connection;
  std::uint32_t status = 0;
  std::string message;
};

template <class T>
using SftpResult = tl::expected<T, SftpError>;

/// One entry of a READDIR answer; the name as the server's bytes.
struct SftpName {
  std::string name;
  SftpAttributes attributes;
};

/// The answer of statvfs@openssh.com.
struct SftpStatVfs {
  std::uint64_t block_size = 0;
  std::uint64_t fragment_size = 0;
  std::uint64_t blocks = 0;
  std::uint64_t free_blocks = 0;
  std::uint64_t available_blocks = 0;
};

/// The server's limits (limits@openssh.com), or the defaults every SFTP server accepts.
struct SftpLimits {
  std::uint64_t max_packet = 34000;
  std::uint64_t max_read = 32768;
  std::uint64_t max_write = 32768;
  std::uint64_t max_handles = 0;
};

/// A reply as it arrived: its type and the bytes after its request id.
struct RawReply {
  PacketType type = PacketType::status;
  std::string body;
};

namespace reply {
SftpResult<void> status(RawReply&& reply);
SftpResult<std::string> handle(RawReply&& reply);
SftpResult<std::string> data(RawReply&& reply);
SftpResult<SftpAttributes> attributes(RawReply&& reply);
SftpResult<std::string> single_name(RawReply&& reply);
}  // namespace reply

/// Where the answer of a READ sent with `read_into` goes, on the client's reader thread, with no future and
/// no copy of its own: `read_answered` is called exactly once for each such read, with the read's tag and its
/// data (empty at the end of the file; the view lives only during the call) or its failure. A failure of the
/// connection reaches every read in flight, and a read sent on a closed client is answered at once on the
/// sending thread. The client holds the target until it has answered, so its reader may drop it with reads
/// in flight. A thread must not send while holding a lock that `read_answered` takes.
class ReadTarget {
 public:
  virtual ~ReadTarget() = default;
  virtual void read_answered(std::uint64_t tag, SftpResult<std::string_view> data) = 0;
};

/// A request in flight; `get` waits for its reply. Dropping it leaves the request to complete unread.
template <class T>
class Pending {
 public:
  using Decode = SftpResult<T> (*)(RawReply&&);
  Pending(std::future<SftpResult<RawReply>> reply, Decode decode) : reply_(std::move(reply)), decode_(decode) {}

  SftpResult<T> get() {
    SftpResult<RawReply> raw = reply_.get();
    if (!raw) return tl::unexpected(std::move(raw.error()));
    return decode_(std::move(*raw));
  }

 private:
  std::future<SftpResult<RawReply>> reply_;
  Decode decode_;
};

class SftpClient;

/// An open remote file or folder. Destroying it without `close` sends the CLOSE in the background.
class RemoteHandle {
 public:
  RemoteHandle() = default;
  RemoteHandle(std::shared_ptr<SftpClient> client, std::string handle)
      : client_(std::move(client)), handle_(std::move(handle)) {}
  RemoteHandle(RemoteHandle&& other) noexcept = default;
  RemoteHandle& operator=(RemoteHandle&& other) noexcept;
  RemoteHandle(const RemoteHandle&) = delete;
  RemoteHandle& operator=(const RemoteHandle&) = delete;
  ~RemoteHandle();

  const std::string& bytes() const { return handle_; }
  bool is_open() const { return client_ != nullptr; }

  /// Closes the handle and waits for the server's answer.
  SftpResult<void> close();
  /// Sends the CLOSE at once, behind every request on this handle sent before it, and gives its answer to
  /// wait for: the server handles one handle's requests in the order they came.
  Pending<void> close_async();

 private:
  void release();
  std::shared_ptr<SftpClient> client_;
  std::string handle_;
};

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  /// Sends INIT, reads VERSION with its extensions, starts the reader thread, and asks for the server's
  /// limits when it announced them. Fails with the connection text when the pipes close first.
  static SftpResult<std::shared_ptr<SftpClient>> start(os::UniqueFd to_server, os::UniqueFd from_server);

  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;
  /// `close`, then joins the reader thread.
  ~SftpClient();

  std::uint32_t version() const { return version_; }
  /// The extensions announced in VERSION, as (name, data) in the server's order.
  const std::vector<std::pair<std::string, std::string>>& extensions() const { return extensions_; }
  bool has_extension(std::string_view name) const;
  const SftpLimits& limits() const { return limits_; }

  /// Closes the pipe to the server and fails every pending and later request. Idempotent.
  void close();
  bool is_closed() const;

  // Files and folders. Paths and handles are the server's bytes.
  SftpResult<RemoteHandle> open(std::string_view path, std::uint32_t flags, const SftpAttributes& attributes = {});
  SftpResult<RemoteHandle> opendir(std::string_view path);
  /// One READDIR batch; none at the end of the folder.
  SftpResult<std::optional<std::vector<SftpName>>> readdir(const RemoteHandle& folder);
  Pending<std::string> read_async(const RemoteHandle& file, std::uint64_t offset, std::uint32_t length);
  /// Sends a READ whose answer goes to `target` with `tag`.
  void read_into(const RemoteHandle& file, std::uint64_t offset, std::uint32_t length,
                 std::shared_ptr<ReadTarget> target, std::uint64_t tag);
  /// Up to `length` bytes at `offset`; empty at the end of the file.
  SftpResult<std::string> read(const RemoteHandle& file, std::uint64_t offset, std::uint32_t length);
  /// Writes all of `data` at `offset`, split at the server's write limit with several WRITEs in flight.
  SftpResult<void> write(const RemoteHandle& file, std::uint64_t offset, std::string_view data);
  Pending<void> write_async(const RemoteHandle& file, std::uint64_t offset, std::string_view data);

  Pending<SftpAttributes> lstat_async(std::string_view path);
  Pending<SftpAttributes> stat_async(std::string_view path);
  SftpResult<SftpAttributes> lstat(std::string_view path);
  SftpResult<SftpAttributes> stat(std::string_view path);
  SftpResult<SftpAttributes> fstat(const RemoteHandle& file);
  SftpResult<void> setstat(std::string_view path, const SftpAttributes& attributes);
  SftpResult<void> mkdir(std::string_view path, const SftpAttributes& attributes = {});
  SftpResult<void> rmdir(std::string_view path);
  SftpResult<void> remove(std::string_view path);
  /// Plain SSH_FXP_RENAME: OpenSSH refuses an existing target.
  SftpResult<void> rename(std::string_view from, std::string_view to);
  SftpResult<std::string> readlink(std::string_view path);
  /// Makes at `link_path` a link whose content is `target`.
  SftpResult<void> symlink(std::string_view target, std::string_view link_path);
  SftpResult<std::string> realpath(std::string_view path);

  // OpenSSH extensions; each fails with `missing_extension` when the server did not announce it.
  /// Renames, replacing an existing target.
  SftpResult<void> posix_rename(std::string_view from, std::string_view to);
  SftpResult<std::string> expand_path(std::string_view path);
  SftpResult<SftpStatVfs> statvfs(std::string_view path);
  /// Copies `length` bytes (0: to the end of the source) between two open handles on the server.
  SftpResult<void> copy_data(const RemoteHandle& from, std::uint64_t from_offset, std::uint64_t length,
                             const RemoteHandle& to, std::uint64_t to_offset);

  /// Sends CLOSE without waiting for the answer.
  void close_in_background(const std::string& handle);

 private:
  friend class RemoteHandle;
  /// A request's answer goes to its promise, to its read target, or nowhere (both empty).
  struct PendingEntry {
    std::optional<std::promise<SftpResult<RawReply>>> promise;
    std::shared_ptr<ReadTarget> target;
    std::uint64_t tag = 0;
  };

  SftpClient(os::UniqueFd to_server, os::UniqueFd from_server, os::Wakeup stop);

  /// `trailing` follows `body` in the same packet, written from where it lies (a WRITE's data is not copied).
  std::future<SftpResult<RawReply>> send(PacketType type, std::string_view body, bool discard = false,
                                         std::string_view trailing = {});
  /// Registers `entry` under the next id and writes the packet; on a closed client the entry is failed at once.
  void send_entry(PacketType type, std::string_view body, PendingEntry entry, std::string_view trailing);
  static void fail_entry(PendingEntry& entry, const std::string& text);
  SftpResult<std::string> extension_check(std::string_view name) const;
  void read_replies();
  void fail_all(std::string reason);

  const os::UniqueFd from_server_;
  const os::Wakeup stop_;
  std::uint32_t version_ = 0;
  std::vector<std::pair<std::string, std::string>> extensions_;
  SftpLimits limits_;

  std::mutex write_mutex_;  // one whole packet at a time; guards to_server_
  os::UniqueFd to_server_;

  mutable std::mutex pending_mutex_;  // guards the fields below
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, PendingEntry> pending_;
  std::optional<std::string> closed_reason_;

  std::thread reader_;
};

}  // namespace sshfs
