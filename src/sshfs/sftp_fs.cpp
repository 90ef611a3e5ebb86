#include "sshfs/sftp_fs.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/unicode.h"
#include "runtime/channel.h"
#include "sshfs/sftp_fs_internal.h"
#include "vfs/listing_order.h"
#include "vfs/slash_paths.h"
#include "vfs/walk.h"

namespace sshfs {
namespace {

// WRITEs the writer stream keeps in flight across its calls.
constexpr std::size_t kStreamWritesInFlight = 16;
// READs the reader stream keeps in flight: 2 MiB, the window `sftp` keeps by default (64 of 32 KiB), so that a
// download held up behind busy threads still finds the pipe full when it runs again.
constexpr std::size_t kStreamReadsInFlight = 32;
constexpr std::size_t kFirstChunksInFlight = 2;
constexpr std::size_t kEntriesInFlight = 64;
constexpr std::size_t kNameLimit = 255;

}  // namespace

base::Status require_path(const std::string& path) {
  // An empty path would reach the server's current folder, which is not the entry the caller named.
  if (path.empty()) return base::fail(base::ErrorKind::invalid_input, "invalid path: \"\"");
  return {};
}

namespace {

base::ErrorKind kind_of(const SftpError& error) {
  switch (error.kind) {
    case SftpFailureKind::connection:
      return base::ErrorKind::unreachable;
    case SftpFailureKind::missing_extension:
      return base::ErrorKind::unsupported;
    case SftpFailureKind::status:
      break;
  }
  switch (error.status) {
    case kStatusNoSuchFile:
      return base::ErrorKind::not_found;
    case kStatusPermissionDenied:
      return base::ErrorKind::permission;
    case kStatusOpUnsupported:
      return base::ErrorKind::unsupported;
    // The server's own word that the connection behind it is gone is a cut connection too.
    case kStatusNoConnection:
    case kStatusConnectionLost:
      return base::ErrorKind::unreachable;
    default:
      return base::ErrorKind::other;
  }
}

std::optional<std::int64_t> modified_ms(const SftpAttributes& attributes) {
  if (!attributes.has(kAttrAcModTime)) return std::nullopt;
  return static_cast<std::int64_t>(attributes.mtime) * 1000;
}

/// The answers of a remote file's reads in flight, one slot for each. The client's reader thread copies each
/// answer into its slot's buffer, and the stream's reader takes it by exchanging that buffer for the one it
/// has read out, so a chunk passes between the two threads once and every buffer is used again. The reader
/// is woken only for the answer it waits on.
class ChunkSlots final : public ReadTarget {
 public:
  void read_answered(std::uint64_t tag, SftpResult<std::string_view> data) override {
    bool awaited = false;
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[tag % kStreamReadsInFlight];
      if (data) {
        slot.data.assign(data->data(), data->size());
      } else {
        slot.error = std::move(data.error());
      }
      slot.answered = true;
      awaited = tag == awaited_;
    }
    // This object outlives the call (the client holds it while it answers), so the wake may follow the unlock
    // and the woken reader never blocks on the lock the notifier still holds.
    if (awaited) answered_.notify_one();
  }

  /// Waits for the answer of the read tagged `tag` and exchanges its data with `chunk`. The read must have
  /// been sent, and the one `kStreamReadsInFlight` before it taken.
  SftpResult<void> take(std::uint64_t tag, std::string& chunk) {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[tag % kStreamReadsInFlight];
    if (!slot.answered) {
      awaited_ = tag;
      answered_.wait(lock, [&] { return slot.answered; });
      awaited_ = kNoTag;
    }
    slot.answered = false;
    if (slot.error) {
      SftpError error = std::move(*slot.error);
      slot.error.reset();
      return tl::unexpected(std::move(error));
    }
    slot.data.swap(chunk);
    return {};
  }

 private:
  static constexpr std::uint64_t kNoTag = UINT64_MAX;
  struct Slot {
    std::string data;
    std::optional<SftpError> error;
    bool answered = false;
  };

  std::mutex mutex_;
  std::condition_variable answered_;
  std::uint64_t awaited_ = kNoTag;
  std::array<Slot, kStreamReadsInFlight> slots_;
};

/// The reader over a remote file: its chunks in order, with up to 32 READs in flight. The client's reader
/// thread places each answer where `read` takes it, and each chunk taken sends the read that keeps the
/// window full, so no other thread stands between the pipe and the caller. `expected` is the size the file
/// had when it was looked at before its open, where the server told it. Dropped early, the reader leaves its
/// reads in flight to be answered into slots no one takes, and the handle's CLOSE goes out behind them.
class ChunkReader final : public vfs::ByteReader {
 public:
  ChunkReader(std::shared_ptr<SftpFs> location, RemoteHandle file, std::string path,
              std::optional<std::uint64_t> expected)
      : location_(std::move(location)), file_(std::move(file)), path_(std::move(path)), expected_(expected) {
    // A file shorter than a chunk when it was looked at: its chunk and the read that would follow an answer
    // of that size go out together, so an unchanged small file is read, and its end seen, in one round
    // trip. The second read is used only when the first answer holds exactly the size looked at, where it
    // is the read at the chunk's start plus what it holds; otherwise it is dropped unread.
    const bool fits_one_chunk = expected_ && *expected_ < kChunkSize;
    if (fits_one_chunk) window_ = 1;
    send_reads();
    if (fits_one_chunk && *expected_ > 0) {
      read_at_end_.emplace(location_->client().read_async(
          file_, *expected_, static_cast<std::uint32_t>(kChunkSize - *expected_)));
    }
  }

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    while (offset_ == chunk_.size()) {
      if (ended_) return 0;
      if (auto taken = take_chunk(); !taken) return base::fail(taken.error());
    }
    const std::size_t count = std::min(size, chunk_.size() - offset_);
    std::memcpy(buffer, chunk_.data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  // Sends reads until the window is full.
  void send_reads() {
    SftpClient& client = location_->client();
    while (sent_ - taken_ < window_) {
      client.read_into(file_, sent_ * kChunkSize, kChunkSize, slots_, sent_);
      ++sent_;
    }
  }

  // Takes the next chunk into `chunk_`. A short chunk, an empty one or a failure ends the stream and
  // releases the handle; a short chunk is still handed out before the end is, a failure leaves none.
  base::Status take_chunk() {
    SftpClient& client = location_->client();
    const std::uint64_t start = taken_ * kChunkSize;
    SftpResult<void> taken = slots_->take(taken_, chunk_);
    ++taken_;
    offset_ = 0;
    // A server may answer with fewer bytes than asked: the chunk is filled before it is handed on. An
    // empty answer is the end of the file.
    while (taken && !chunk_.empty() && chunk_.size() < kChunkSize) {
      SftpResult<std::string> more;
      if (read_at_end_ && chunk_.size() == *expected_) {
        more = read_at_end_->get();
      } else {
        more = client.read(file_, start + chunk_.size(), static_cast<std::uint32_t>(kChunkSize - chunk_.size()));
      }
      read_at_end_.reset();
      if (!more) {
        taken = tl::unexpected(std::move(more.error()));
        break;
      }
      if (more->empty()) break;
      chunk_.append(*more);
    }
    read_at_end_.reset();
    if (!taken) {
      chunk_.clear();
      end();
      return base::fail(location_->failure("read", path_, taken.error()));
    }
    if (chunk_.size() < kChunkSize) {
      end();
      return {};
    }
    // Two chunks go out first and twice as many after each full one, up to 32: a small file costs the
    // server two reads and the check of its end, not 32, and a large one reaches 32 by its fifth chunk.
    window_ = std::min(window_ * 2, kStreamReadsInFlight);
    send_reads();
    return {};
  }

  void end() {
    ended_ = true;
    file_ = RemoteHandle();
  }

  std::shared_ptr<SftpFs> location_;
  RemoteHandle file_;
  std::string path_;
  std::optional<std::uint64_t> expected_;
  std::shared_ptr<ChunkSlots> slots_ = std::make_shared<ChunkSlots>();
  std::optional<Pending<std::string>> read_at_end_;
  std::uint64_t sent_ = 0;   // reads sent, each of the chunk at its tag
  std::uint64_t taken_ = 0;  // chunks taken
  std::size_t window_ = kFirstChunksInFlight;
  std::string chunk_;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

/// The writer into a file created new: bytes are written in order from offset 0, in pieces of the server's
/// write limit with up to 16 WRITEs in flight across calls, so the pipe never drains between two writes.
/// A failed piece fails the next call; `flush` and `shutdown` wait for every piece.
class SftpWriter final : public vfs::ByteWriter {
 public:
  SftpWriter(std::shared_ptr<SftpFs> location, RemoteHandle file, std::string path)
      : location_(std::move(location)),
        file_(std::move(file)),
        path_(std::move(path)),
        piece_(static_cast<std::size_t>(location_->client().limits().max_write)) {}

  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    if (failed_) return base::fail(*failed_);
    buffer_.append(data, size);
    while (buffer_.size() - sent_ >= piece_) {
      if (auto sent = send_piece(piece_); !sent) return base::fail(sent.error());
    }
    if (sent_ > 0) {
      buffer_.erase(0, sent_);
      sent_ = 0;
    }
    return size;
  }

  base::Status flush() override {
    if (failed_) return base::fail(*failed_);
    if (buffer_.size() > sent_) {
      if (auto sent = send_piece(buffer_.size() - sent_); !sent) return sent;
    }
    buffer_.clear();
    sent_ = 0;
    while (!in_flight_.empty()) settle_front();
    if (failed_) return base::fail(*failed_);
    return {};
  }

  base::Status shutdown() override {
    if (failed_) return base::fail(*failed_);
    if (buffer_.size() > sent_) {
      if (auto sent = send_piece(buffer_.size() - sent_); !sent) return sent;
    }
    buffer_.clear();
    sent_ = 0;
    // The CLOSE goes out behind the last WRITEs without waiting for them: the server closes the file after
    // writing it, and the answers of all come back together. A refused write is the first word, the close's
    // answer the last.
    Pending<void> closing = file_.close_async();
    while (!in_flight_.empty()) settle_front();
    auto closed = closing.get();
    if (failed_) return base::fail(*failed_);
    if (!closed) return base::fail(location_->failure("write", path_, closed.error()));
    return {};
  }

 private:
  // Sends the next `size` buffered bytes (the request holds its own copy), first making room in flight.
  base::Status send_piece(std::size_t size) {
    if (in_flight_.size() == kStreamWritesInFlight) settle_front();
    if (failed_) return base::fail(*failed_);
    in_flight_.push_back(location_->client().write_async(file_, offset_, std::string_view(buffer_).substr(sent_, size)));
    offset_ += size;
    sent_ += size;
    return {};
  }

  void settle_front() {
    auto written = in_flight_.front().get();
    in_flight_.pop_front();
    if (!written && !failed_) failed_ = location_->failure("write", path_, written.error());
  }

  std::shared_ptr<SftpFs> location_;
  RemoteHandle file_;
  std::string path_;
  std::size_t piece_;
  std::string buffer_;
  std::size_t sent_ = 0;  // bytes at the front of `buffer_` already sent
  std::uint64_t offset_ = 0;
  std::deque<Pending<void>> in_flight_;
  std::optional<base::Error> failed_;
};

}  // namespace

base::Error describe_sftp_error(const std::string& host, std::atomic<bool>& alive, std::string_view verb,
                                std::string_view path, const SftpError& error) {
  const std::string where = host + ":" + std::string(path);
  switch (error.kind) {
    case SftpFailureKind::connection:
      alive.store(false);
      return {base::ErrorKind::unreachable,
              "Connection to " + host + " lost (" + error.message + "). Open the location again to reconnect."};
    case SftpFailureKind::missing_extension:
      return {base::ErrorKind::unsupported, "cannot " + std::string(verb) + " " + where +
                                                ": the server does not support \u201c" + error.message + "\u201d"};
    case SftpFailureKind::status:
      break;
  }
  std::string reason;
  switch (error.status) {
    case kStatusNoSuchFile:
      reason = "no such file or directory";
      break;
    case kStatusPermissionDenied:
      reason = "permission denied";
      break;
    case kStatusOpUnsupported:
      reason = "not supported by the server";
      break;
    default: {
      const std::string text = base::to_display_utf8(error.message);
      reason = std::string(base::trim_white_space(text));
      if (reason.empty()) reason = "the server refused";
    }
  }
  return {kind_of(error), "cannot " + std::string(verb) + " " + where + ": " + reason};
}

SftpFs::SftpFs(std::unique_ptr<SshConnection> connection) : connection_(std::move(connection)) {}

SftpFs::~SftpFs() { close(); }

void SftpFs::close() { close_connection(*connection_); }

void close_session(SftpFs& location) { location.close(); }

base::Result<std::shared_ptr<SftpFs>> connect(const ssh_config::SshConfigHost& host, const ConnectOptions& options) {
  auto connection = open_connection(host, options);
  if (!connection) return base::fail(connection.error());
  return std::make_shared<SftpFs>(std::move(*connection));
}

base::Error SftpFs::failure(std::string_view verb, std::string_view path, const SftpError& error) const {
  return describe_sftp_error(host(), alive_flag(), verb, path, error);
}

base::Error SftpFs::creation_failure(std::string_view verb, const std::string& path, const SftpError& error) {
  base::Error described = failure(verb, path, error);
  // SFTP version 3 has no "exists" status: OpenSSH answers "Failure". The words stay the server's; the
  // kind tells callers that the name is taken.
  if (described.kind == base::ErrorKind::other && client().lstat(path)) described.kind = base::ErrorKind::already_exists;
  return described;
}

bool SftpFs::writes_appear_on_shutdown() const { return false; }

vfs::Capabilities SftpFs::capabilities(const std::string&) const {
  vfs::Capabilities capabilities;
  capabilities.write = true;
  capabilities.preview = true;
  capabilities.shell = true;
  capabilities.permissions = true;
  return capabilities;
}

base::Result<SftpAttributes> SftpFs::remote_attributes(const std::string& path) {
  auto attributes = client().lstat(path);
  if (!attributes) return base::fail(failure("read", path, attributes.error()));
  return *attributes;
}

base::Result<std::vector<SftpName>> SftpFs::read_remote_dir(const std::string& path) {
  auto folder = client().opendir(path);
  if (!folder) return base::fail(failure("read", path, folder.error()));
  std::vector<SftpName> entries;
  for (;;) {
    auto batch = client().readdir(*folder);
    if (!batch) return base::fail(failure("read", path, batch.error()));
    if (!*batch) break;
    for (SftpName& entry : **batch) {
      if (entry.name == "." || entry.name == "..") continue;
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

namespace {

vfs::FileMeta meta_from(const std::string& name, const std::string& path, const SftpAttributes& own,
                        const SftpAttributes& followed) {
  vfs::FileMeta meta;
  meta.name = name;
  meta.path = path;
  meta.is_dir = followed.is_directory();
  meta.is_symlink = own.is_symlink();
  meta.hidden = !name.empty() && name.front() == '.';
  meta.size = meta.is_dir || !followed.has(kAttrSize) ? 0 : followed.size;
  meta.modified = modified_ms(followed);
  if (followed.has(kAttrPermissions)) meta.mode = followed.permissions & 07777;
  return meta;
}

}  // namespace

vfs::FileMeta SftpFs::entry_from_attributes(const std::string& name, const std::string& path,
                                            const SftpAttributes& own) {
  SftpAttributes followed = own;
  if (own.is_symlink()) {
    if (auto target = client().stat(path)) followed = *target;
  }
  return meta_from(name, path, own, followed);
}

base::Result<std::vector<vfs::FileMeta>> SftpFs::list_dir(const std::string& path) {
  auto entries = read_entries(path);
  if (entries) vfs::sort_listing(*entries);
  return entries;
}

vfs::FolderSize SftpFs::walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) {
  // Listings abandoned by a cancel finish later and must find the location alive.
  std::shared_ptr<Vfs> held = weak_from_this().lock();
  if (!held) held = std::shared_ptr<Vfs>(this, [](Vfs*) {});
  auto self = std::static_pointer_cast<SftpFs>(std::move(held));
  vfs::FolderSize size;
  auto add = [](std::uint64_t& sum, std::uint64_t value) {
    if (__builtin_add_overflow(sum, value, &sum)) sum = UINT64_MAX;
  };
  // The root's look waits like a listing, so a cancel is seen while it hangs.
  runtime::Channel<base::Result<vfs::FileMeta>> looked(1);
  if (!vfs::walk::detail::post_step<base::Result<vfs::FileMeta>>(pool, std::move(looked.sender),
                                                                  [self, root] { return self->stat(root); })) {
    size.partial = true;
    return size;
  }
  std::optional<base::Result<vfs::FileMeta>> meta = vfs::walk::detail::receive_unless_cancelled(looked.receiver, cancel);
  if (!meta || !*meta) {
    size.partial = true;
    return size;
  }
  if (!(*meta)->is_dir || (*meta)->is_symlink) {
    size.bytes = (*meta)->size;
    size.files = 1;
    return size;
  }
  auto step = [self](const std::string& folder) { return self->list_dir(folder); };
  vfs::walk::EnteredFolders entered(*self);
  auto visit = [&](base::Result<std::vector<vfs::FileMeta>> listed, vfs::walk::FolderQueue& queue) -> base::Status {
    if (!listed) {
      size.partial = true;
      return {};
    }
    for (vfs::FileMeta& entry : *listed) {
      if (entry.path.empty()) {
        // A name that is not UTF-8 has no path to measure it by.
        size.partial = true;
      } else if (entry.is_dir && !entry.is_symlink) {
        if (auto admitted = entered.enter(entry); !admitted) return admitted;
        add(size.dirs, 1);
        queue.push_back(std::move(entry.path));
      } else {
        add(size.files, 1);
        add(size.bytes, entry.size);
      }
    }
    return {};
  };
  if (!vfs::walk::walk_tree(pool, root, std::move(step), std::move(visit), /*limit=*/1, std::move(cancel))) {
    size.partial = true;
  }
  return size;
}

base::Result<vfs::ListingStream> SftpFs::list_dir_stream(const std::string& path) {
  auto entries = read_entries(path);
  if (!entries) return base::fail(std::move(entries.error()));
  return vfs::single_batch_stream(vfs::ListingBatch{std::move(*entries), /*complete=*/true});
}

base::Result<std::vector<vfs::FileMeta>> SftpFs::read_entries(const std::string& path) {
  if (auto valid = require_path(path); !valid) return base::fail(valid.error());
  auto listed = read_remote_dir(path);
  if (!listed) return base::fail(listed.error());
  std::vector<vfs::FileMeta> entries;
  entries.reserve(listed->size());
  // Links are described by what they point to: their STATs go out together, at most 64 at a time.
  std::deque<std::pair<std::size_t, Pending<SftpAttributes>>> in_flight;
  auto settle_front = [&] {
    auto& [index, pending] = in_flight.front();
    auto followed = pending.get();
    if (followed) {
      const SftpAttributes& own = (*listed)[index].attributes;
      entries[index] = meta_from(entries[index].name, entries[index].path, own, *followed);
    }
    in_flight.pop_front();
  };
  for (std::size_t index = 0; index < listed->size(); ++index) {
    const SftpName& entry = (*listed)[index];
    const std::string name = base::to_display_utf8(entry.name);
    // A name that is not UTF-8 is shown with U+FFFD and gets no path: a path made of the shown name could
    // reach a different entry, so the entry is listed but cannot be opened.
    std::string child;
    if (base::is_valid_utf8(entry.name)) child = vfs::join_or_none(*this, path, entry.name).value_or("");
    entries.push_back(meta_from(name, child, entry.attributes, entry.attributes));
    if (entry.attributes.is_symlink() && !child.empty()) {
      in_flight.emplace_back(index, client().stat_async(child));
      if (in_flight.size() == kEntriesInFlight) settle_front();
    }
  }
  while (!in_flight.empty()) settle_front();
  return entries;
}

base::Result<std::string> SftpFs::home() { return connection_->login_dir; }

base::Result<std::optional<std::string>> SftpFs::parent(const std::string& path) {
  auto canonical = resolve(path);
  if (!canonical) return base::fail(canonical.error());
  return vfs::parent_of(*canonical);
}

base::Result<std::string> SftpFs::resolve(const std::string& path) {
  const std::string& login = connection_->login_dir;
  std::string request;
  if (path.empty() || path == "~") {
    request = login;
  } else if (path == "/") {
    request = "/";
  } else if (path.starts_with("~/")) {
    std::string base = login;
    while (!base.empty() && base.back() == '/') base.pop_back();
    request = base + path.substr(1);
  } else if (path.starts_with("/")) {
    request = path;
  } else if (vfs::join_slash_path(login, path)) {
    request = *vfs::join_slash_path(login, path);
  } else {
    request = login + "/" + path;
  }
  auto canonical = client().has_extension(kExpandPath) ? client().expand_path(request) : client().realpath(request);
  if (!canonical) return base::fail(failure("resolve", path, canonical.error()));
  std::string text = base::to_display_utf8(*canonical);
  // Only an existing entry resolves.
  if (auto exists = client().stat(text); !exists) return base::fail(failure("resolve", path, exists.error()));
  return text;
}

base::Result<std::string> SftpFs::join(const std::string& folder, const std::string& name) const {
  auto joined = vfs::join_slash_path(folder, name);
  if (joined && name.size() > kNameLimit) {
    return base::fail(base::ErrorKind::invalid_input, "invalid name: " + vfs::quoted(name) + " is longer than 255 bytes");
  }
  return joined;
}

bool SftpFs::exists(const std::string& path) { return !path.empty() && client().lstat(path).has_value(); }

base::Result<vfs::FileMeta> SftpFs::stat(const std::string& path) {
  if (auto valid = require_path(path); !valid) return base::fail(valid.error());
  auto own = remote_attributes(path);
  if (!own) return base::fail(own.error());
  return entry_from_attributes(vfs::default_display_name(path), path, *own);
}

base::Result<std::optional<vfs::FileMeta>> SftpFs::try_stat(const std::string& path) {
  // An empty path names nothing the caller could have meant: refused, never reported absent.
  if (auto valid = require_path(path); !valid) return base::fail(valid.error());
  return Vfs::try_stat(path);
}

base::Result<vfs::ItemDetails> SftpFs::details(const std::string& path) {
  if (auto valid = require_path(path); !valid) return base::fail(valid.error());
  auto attributes = client().stat(path);
  if (!attributes) return base::fail(failure("read", path, attributes.error()));
  vfs::ItemDetails details;
  if (attributes->has(kAttrAcModTime)) details.accessed = static_cast<std::int64_t>(attributes->atime) * 1000;
  if (attributes->has(kAttrUidGid)) {
    details.owner = std::to_string(attributes->uid);
    details.group = std::to_string(attributes->gid);
  }
  if (auto link = client().readlink(path)) details.link_target = base::to_display_utf8(*link);
  return details;
}

base::Result<RemoteHandle> SftpFs::create_new_file(const std::string& path) {
  auto file = client().open(path, kOpenCreateNew);
  if (!file) return base::fail(creation_failure("create", path, file.error()));
  return std::move(*file);
}

base::Result<std::unique_ptr<vfs::ByteReader>> SftpFs::open_read(const std::string& path) {
  if (auto valid = require_path(path); !valid) return base::fail(valid.error());
  // Only regular files are opened: OpenSSH's sftp-server blocks on a FIFO's open and then answers nothing
  // else on the whole connection.
  auto own = client().lstat(path);
  if (!own) return base::fail(failure("open", path, own.error()));
  SftpAttributes kind = *own;
  if (own->is_symlink()) {
    auto followed = client().stat(path);
    if (!followed) return base::fail(failure("open", path, followed.error()));
    kind = *followed;
  }
  if (kind.has(kAttrPermissions) && !kind.is_regular()) {
    return base::fail(base::ErrorKind::invalid_input, "cannot open " + host() + ":" + path + ": not a regular file");
  }
  auto file = client().open(path, kOpenRead);
  if (!file) return base::fail(failure("open", path, file.error()));
  auto self = std::static_pointer_cast<SftpFs>(shared_from_this());
  const std::optional<std::uint64_t> expected = kind.has(kAttrSize) ? std::optional(kind.size) : std::nullopt;
  return std::unique_ptr<vfs::ByteReader>(
      std::make_unique<ChunkReader>(std::move(self), std::move(*file), path, expected));
}

base::Result<std::unique_ptr<vfs::ByteWriter>> SftpFs::open_write(const std::string& path) {
  if (auto valid = require_path(path); !valid) return base::fail(valid.error());
  auto file = create_new_file(path);
  if (!file) return base::fail(file.error());
  auto self = std::static_pointer_cast<SftpFs>(shared_from_this());
  return std::unique_ptr<vfs::ByteWriter>(std::make_unique<SftpWriter>(std::move(self), std::move(*file), path));
}

base::Result<std::uint64_t> SftpFs::file_metadata(const std::string& path) {
  if (auto valid = require_path(path); !valid) return base::fail(valid.error());
  auto attributes = client().stat(path);
  if (!attributes) return base::fail(failure("read", path, attributes.error()));
  return attributes->has(kAttrSize) ? attributes->size : 0;
}

base::Result<std::string> SftpFs::read_link(const std::string& path) {
  if (auto valid = require_path(path); !valid) return base::fail(valid.error());
  auto target = client().readlink(path);
  if (!target) return base::fail(failure("read link", path, target.error()));
  return base::to_display_utf8(*target);
}

base::Status SftpFs::set_permissions(const std::string& path, std::uint32_t mode) {
  if (auto valid = require_path(path); !valid) return valid;
  SftpAttributes attributes;
  attributes.flags = kAttrPermissions;
  attributes.permissions = mode & 07777;
  if (auto set = client().setstat(path, attributes); !set) {
    return base::fail(failure("change permissions of", path, set.error()));
  }
  return {};
}

base::Status SftpFs::set_modified(const std::string& path, std::int64_t modified) {
  if (auto valid = require_path(path); !valid) return valid;
  auto current = client().stat(path);
  if (!current) return base::fail(failure("set the time of", path, current.error()));
  // The protocol's times are unsigned 32-bit seconds: a time outside them cannot be kept.
  const std::int64_t seconds = modified >= 0 ? modified / 1000 : -1;
  if (seconds < 0 || seconds > UINT32_MAX) {
    return base::fail(base::ErrorKind::unsupported, "cannot set the time of " + path + ": the server keeps no such time");
  }
  SftpAttributes attributes;
  attributes.flags = kAttrAcModTime;
  attributes.mtime = static_cast<std::uint32_t>(seconds);
  attributes.atime = current->has(kAttrAcModTime) ? current->atime : attributes.mtime;
  if (auto set = client().setstat(path, attributes); !set) return base::fail(failure("set the time of", path, set.error()));
  return {};
}

bool SftpFs::can_create_symlinks(const std::string&) const { return true; }

base::Status SftpFs::save_replace(const std::string& replacement, const std::string& target) {
  for (const std::string* path : {&replacement, &target}) {
    if (auto valid = require_path(*path); !valid) return valid;
  }
  if (client().has_extension(kPosixRename)) {
    if (auto renamed = client().posix_rename(replacement, target); !renamed) {
      return base::fail(failure("save", target, renamed.error()));
    }
    return {};
  }
  auto folder = vfs::parent_of(target);
  if (!folder) return base::fail(base::ErrorKind::invalid_input, host() + ":" + target + " has no folder");
  auto aside_name = free_name(*folder, "." + vfs::default_display_name(target) + ".plovik-old");
  if (!aside_name) return base::fail(aside_name.error());
  auto aside = join(*folder, *aside_name);
  if (!aside) return base::fail(aside.error());
  if (auto moved = client().rename(target, *aside); !moved) return base::fail(failure("save", target, moved.error()));
  if (auto placed = client().rename(replacement, target); !placed) {
    base::Error error = failure("save", target, placed.error());
    if (!client().rename(*aside, target)) error.message += "; the previous version is kept as " + *aside;
    return base::fail(std::move(error));
  }
  if (auto removed = client().remove(*aside); !removed) {
    return base::fail(failure("remove the previous version", *aside, removed.error()));
  }
  return {};
}

base::Status SftpFs::trash(const std::vector<std::string>&) {
  return base::fail(base::ErrorKind::unsupported, host() + " has no trash: delete permanently instead (Shift+Delete)");
}

base::Status SftpFs::restore_from_trash(const std::vector<std::string>&) {
  return base::fail(base::ErrorKind::unsupported, host() + " has no trash");
}

base::Status SftpFs::empty_trash() { return base::fail(base::ErrorKind::unsupported, host() + " has no trash"); }

std::vector<vfs::Place> SftpFs::places() {
  return {vfs::Place{"home", "Home", connection_->login_dir}, vfs::Place{"root", "File System", "/"}};
}

std::optional<vfs::SpaceUsage> SftpFs::space_usage(const std::string& path) {
  auto stats = client().statvfs(path);
  if (!stats) return std::nullopt;
  return vfs::SpaceUsage{stats->blocks * stats->fragment_size, stats->available_blocks * stats->fragment_size};
}

}  // namespace sshfs
