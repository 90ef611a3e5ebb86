/*
 * Speaks SFTP version 3 over a pair of pipes and lets many threads have requests under way at
 * once. A request is framed with a fresh id, entered in pending_ and written to the server; one
 * reader thread takes the replies, finds each entry by id and completes its promise or calls its
 * read target. The functions in namespace reply then turn a raw reply into a typed result.
 * pending_mutex_ guards the entries and the reason for closing, write_mutex_ the outgoing
 * descriptor. The first connection failure is kept, fails all that is pending and answers later
 * requests. SftpClient::start must finish the handshake before the reader thread exists.
 */
#include "sshfs/sftp_client.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "os/child_process.h"
#include "os/full_io.h"
#include "os/item_changes.h"
#include "os/system_error.h"

namespace sshfs {
namespace {

// Larger than any reply a server sends for our requests (reads never ask for more than the server's read
// limit); a length beyond it means the stream is not SFTP.
constexpr std::uint32_t kMaxReply = 4 * 1024 * 1024;
// WRITE requests kept in flight by one write.
constexpr std::size_t kWritesInFlight = 16;

constexpr std::string_view kClosedByUs = "the SFTP session was closed";
constexpr std::string_view kServerClosed = "the server closed the SFTP connection";
constexpr std::string_view kMalformed = "the server sent a malformed SFTP reply";

SftpError connection_error(std::string message) {
  return SftpError{SftpFailureKind::connection, 0, std::move(message)};
}

tl::unexpected<SftpError> malformed() { return tl::unexpected(connection_error(std::string(kMalformed))); }

// Reads exactly `size` bytes; fails with the connection text at the end of the stream or on an error.
tl::expected<std::string, std::string> read_exact(int fd, const os::Wakeup* stop, std::size_t size) {
  // The result has its full size from the start and is filled in place, as a pipe may hand over
  // fewer bytes than were asked for. The loop goes on until `have` reaches `size`.
  std::string bytes(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    // With no wakeup given, the read itself blocks and nothing but data, an error or the end of
    // the stream can end it.
    if (stop != nullptr) {
      auto waited = os::wait_readable(fd, stop, std::chrono::steady_clock::time_point::max());
      if (!waited) return tl::unexpected(waited.error().message);
      if (*waited == os::WaitOutcome::stopped) return tl::unexpected(std::string(kClosedByUs));
    }
    auto got = os::read_some(fd, bytes.data() + have, size - have);
    if (!got) return tl::unexpected("cannot read from the SFTP connection: " + os::error_text(got.error()));
    if (*got == 0) return tl::unexpected(std::string(kServerClosed));
    have += *got;
  }
  return bytes;
}

// The reply stream read in large pieces: one read takes whatever the pipe holds, so a reply's header and
// its body rarely cost system calls of their own.
class ReplyInput {
 public:
  ReplyInput(int fd, const os::Wakeup* stop) : fd_(fd), stop_(stop), buffer_(kReadSize) {}

  // Makes at least `size` bytes available at `data()`; fails with the connection text.
  tl::expected<void, std::string> need(std::size_t size) {
    // Returns without a system call when earlier reads already brought in enough. The unread bytes
    // are those from start_ up to end_, and start_ never passes end_.
    while (end_ - start_ < size) {
      // Moves the unread bytes to the front only when the room from start_ onward is too small.
      // With 1,048,576 bytes of buffer, start_ at 1,048,570 and end_ at 1,048,576, a need for 9
      // finds room for 6; the 6 bytes move to offset 0 and the next read appends at 6. Pointers
      // from data() are invalid afterwards.
      if (buffer_.size() - start_ < size) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        if (buffer_.size() < size) buffer_.resize(size);
      }
      auto waited = os::wait_readable(fd_, stop_, std::chrono::steady_clock::time_point::max());
      if (!waited) return tl::unexpected(waited.error().message);
      if (*waited == os::WaitOutcome::stopped) return tl::unexpected(std::string(kClosedByUs));
      // There is room for at least one byte here, because fewer than `size` bytes are held and
      // `size` fits behind start_. A read of length zero would return 0 and pass for the end of
      // the stream.
      auto got = os::read_some(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (!got) return tl::unexpected("cannot read from the SFTP connection: " + os::error_text(got.error()));
      if (*got == 0) return tl::unexpected(std::string(kServerClosed));
      end_ += *got;
    }
    return {};
  }

  const char* data() const { return buffer_.data() + start_; }

  void consume(std::size_t size) {
    start_ += size;
    // Going back to the front when all is used up costs nothing and gives the next read the whole
    // buffer, which spares most moves in need().
    if (start_ == end_) start_ = end_ = 0;
  }

 private:
  static constexpr std::size_t kReadSize = 1024 * 1024;

  int fd_;
  const os::Wakeup* stop_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// One packet: its type byte and what follows it.
tl::expected<std::string, std::string> read_packet(int fd, const os::Wakeup* stop) {
  auto header = read_exact(fd, stop, 4);
  if (!header) return header;
  auto length = WireReader(*header).u32();
  // Checked before the body is allocated, so a stray text on the stream cannot ask for gigabytes.
  // A length of zero would leave no room for the type byte.
  if (!length || *length == 0 || *length > kMaxReply) return tl::unexpected(std::string(kMalformed));
  return read_exact(fd, stop, *length);
}

// The packet's length field counts `trailing_size` bytes that the caller writes after it.
std::string frame(PacketType type, std::uint32_t id, std::string_view body, bool with_id = true,
                  std::size_t trailing_size = 0) {
  WireWriter writer;
  // The length counts everything after itself. A WRITE with a 4-byte handle has a body of 4 + 4 +
  // 8 + 4 = 20 bytes; with 32,768 bytes of data trailing, the field holds 1 + 4 + 20 + 32,768 =
  // 32,793. The INIT packet has no id, so its version number gives 1 + 4 = 5.
  const std::uint32_t length =
      1 + (with_id ? 4 : 0) + static_cast<std::uint32_t>(body.size()) + static_cast<std::uint32_t>(trailing_size);
  writer.u32(length);
  writer.byte(static_cast<std::uint8_t>(type));
  if (with_id) writer.u32(id);
  writer.bytes().append(body);
  return std::move(writer.bytes());
}

SftpError status_error(WireReader& reader) {
  auto code = reader.u32();
  if (!code) return connection_error(std::string(kMalformed));
  // A status without a readable message still counts, with an empty text; only a missing code
  // makes the reply malformed. The code may also be the success code, so callers that expect one
  // have to test for it.
  std::string message = reader.string().value_or("");
  return SftpError{SftpFailureKind::status, *code, std::move(message)};
}

// A request body of strings only: a path, two paths, or an extension's name and its paths.
std::string strings_body(std::initializer_list<std::string_view> strings) {
  WireWriter writer;
  for (std::string_view text : strings) writer.string(text);
  return std::move(writer.bytes());
}

std::string path_body(std::string_view path) { return strings_body({path}); }

std::string read_body(const RemoteHandle& file, std::uint64_t offset, std::uint32_t length) {
  WireWriter writer;
  writer.string(file.bytes());
  writer.u64(offset);
  writer.u32(length);
  return std::move(writer.bytes());
}

// A READ's answer as a view into `body`: its data, empty at the end of the file, or its failure.
SftpResult<std::string_view> data_in_place(PacketType type, std::string_view body) {
  WireReader reader(body);
  if (type == PacketType::status) {
    SftpError error = status_error(reader);
    // The end of the file is an ordinary answer to a read, so it becomes an empty view and not an
    // error. Any other status, even success, is a failure here, because a read has to bring data.
    if (error.kind == SftpFailureKind::status && error.status == kStatusEof) return std::string_view();
    return tl::unexpected(std::move(error));
  }
  if (type != PacketType::data) return malformed();
  // No copy is made: the view is good only as long as the bytes behind `body` stay where they are.
  auto data = reader.string_in_place();
  if (!data) return malformed();
  return *data;
}

}  // namespace

namespace reply {

SftpResult<void> status(RawReply&& reply) {
  if (reply.type != PacketType::status) return malformed();
  WireReader reader(reply.body);
  SftpError error = status_error(reader);
  // The kind is tested as well as the code, because a malformed status yields a connection error
  // whose status field is a plain 0.
  if (error.kind == SftpFailureKind::status && error.status == kStatusOk) return {};
  return tl::unexpected(std::move(error));
}

SftpResult<std::string> handle(RawReply&& reply) {
  WireReader reader(reply.body);
  if (reply.type == PacketType::status) return tl::unexpected(status_error(reader));
  if (reply.type != PacketType::handle) return malformed();
  auto handle = reader.string();
  if (!handle) return malformed();
  return std::move(*handle);
}

SftpResult<std::string> data(RawReply&& reply) {
  auto data = data_in_place(reply.type, reply.body);
  if (!data) return tl::unexpected(std::move(data.error()));
  // Copied, because the reply that holds the bytes ends with this call's caller while the result
  // lives on.
  return std::string(*data);
}

SftpResult<SftpAttributes> attributes(RawReply&& reply) {
  WireReader reader(reply.body);
  if (reply.type == PacketType::status) return tl::unexpected(status_error(reader));
  if (reply.type != PacketType::attrs) return malformed();
  auto attributes = reader.attributes();
  if (!attributes) return malformed();
  return *attributes;
}

SftpResult<std::string> single_name(RawReply&& reply) {
  WireReader reader(reply.body);
  if (reply.type == PacketType::status) return tl::unexpected(status_error(reader));
  if (reply.type != PacketType::name) return malformed();
  auto count = reader.u32();
  // At least one name is required and only the first is used; whatever follows it in the reply
  // stays unread.
  if (!count || *count < 1) return malformed();
  auto name = reader.string();
  if (!name) return malformed();
  return std::move(*name);
}

}  // namespace reply

RemoteHandle& RemoteHandle::operator=(RemoteHandle&& other) noexcept {
  if (this != &other) {
    // Gives back the handle held so far before taking the other one, or it would stay open on the
    // server. The moved-from object keeps no client, and so its destructor sends nothing.
    release();
    client_ = std::move(other.client_);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

RemoteHandle::~RemoteHandle() { release(); }

void RemoteHandle::release() {
  // No answer is awaited, so a destructor does not block on the server's reply and a failed close
  // goes unnoticed. Code that needs the outcome calls close() first.
  if (client_) client_->close_in_background(handle_);
  client_.reset();
}

SftpResult<void> RemoteHandle::close() { return close_async().get(); }

Pending<void> RemoteHandle::close_async() {
  if (!client_) {
    // Closed before: answered at once with success, as `close` answers.
    WireWriter ok;
    ok.u32(kStatusOk);
    ok.string("");
    ok.string("");
    std::promise<SftpResult<RawReply>> closed;
    closed.set_value(RawReply{PacketType::status, std::move(ok.bytes())});
    return Pending<void>(closed.get_future(), reply::status);
  }
  // The client leaves the object before the request goes out, which makes a second close, or the
  // destructor, find nothing to do. One CLOSE is sent for each handle, even if this one fails.
  std::shared_ptr<SftpClient> client = std::move(client_);
  client_.reset();
  WireWriter writer;
  writer.string(handle_);
  return Pending<void>(client->send(PacketType::close, writer.bytes()), reply::status);
}

SftpClient::SftpClient(os::UniqueFd to_server, os::UniqueFd from_server, os::Wakeup stop)
    : from_server_(std::move(from_server)), stop_(std::move(stop)), to_server_(std::move(to_server)) {}

SftpResult<std::shared_ptr<SftpClient>> SftpClient::start(os::UniqueFd to_server, os::UniqueFd from_server) {
  auto stop = os::Wakeup::create();
  if (!stop) return tl::unexpected(connection_error(stop.error().message));
  std::shared_ptr<SftpClient> client(new SftpClient(std::move(to_server), std::move(from_server), std::move(*stop)));

  WireWriter init;
  init.u32(kSftpVersion);
  // INIT and the VERSION reply carry no request id, so they cannot pass through send() and
  // read_replies(). They are exchanged here on the calling thread, before another thread uses the
  // pipes.
  const std::string packet = frame(PacketType::init, 0, init.bytes(), /*with_id=*/false);
  if (int error = os::write_all(client->to_server_.get(), packet.data(), packet.size()); error != 0) {
    return tl::unexpected(connection_error("cannot write to the SFTP connection: " + os::error_text(error)));
  }
  auto version = read_packet(client->from_server_.get(), &client->stop_);
  if (!version) return tl::unexpected(connection_error(std::move(version.error())));
  WireReader reader(*version);
  auto type = reader.byte();
  auto number = reader.u32();
  if (!type || *type != static_cast<std::uint8_t>(PacketType::version) || !number) {
    return tl::unexpected(connection_error(std::string(kMalformed)));
  }
  if (*number != kSftpVersion) {
    return tl::unexpected(connection_error("the server speaks SFTP version " + std::to_string(*number) + ", not 3"));
  }
  client->version_ = *number;
  // The rest of the packet is pairs of an extension's name and its data, up to the end. The list
  // is complete before the reader thread starts and is not changed later, so has_extension needs
  // no lock.
  while (!reader.at_end()) {
    auto name = reader.string();
    auto data = reader.string();
    if (!name || !data) return tl::unexpected(connection_error(std::string(kMalformed)));
    client->extensions_.emplace_back(std::move(*name), std::move(*data));
  }

  // The thread gets a plain pointer. A shared_ptr would let the thread keep its own client alive,
  // and the destructor that stops it would not run while it waits.
  client->reader_ = std::thread([raw = client.get()] { raw->read_replies(); });

  if (client->has_extension(kLimits)) {
    WireWriter request;
    request.string(kLimits);
    auto answer = client->send(PacketType::extended, request.bytes()).get();
    // Leaving here drops the last reference made in this function; the destructor then closes the
    // session and joins the reader thread.
    if (!answer) return tl::unexpected(std::move(answer.error()));
    // A status in place of the extended reply is no failure: the limits keep their defaults and
    // the session goes on.
    if (answer->type == PacketType::extended_reply) {
      WireReader limits(answer->body);
      auto packet = limits.u64();
      auto read = limits.u64();
      auto write = limits.u64();
      auto handles = limits.u64();
      // Zero means "no limit stated": keep the defaults every server accepts.
      if (packet && *packet != 0) client->limits_.max_packet = *packet;
      if (read && *read != 0) client->limits_.max_read = *read;
      if (write && *write != 0) client->limits_.max_write = *write;
      // Unlike the three sizes, a zero is stored here, so max_handles can be 0 after a server has
      // stated no limit.
      if (handles) client->limits_.max_handles = *handles;
    }
  }
  return client;
}

SftpClient::~SftpClient() {
  close();
  // The reader works on this object through a plain pointer, so it has to end before the members
  // are destroyed. The thread is not joinable when start() failed during the handshake.
  if (reader_.joinable()) reader_.join();
}

bool SftpClient::has_extension(std::string_view name) const {
  for (const auto& [extension, data] : extensions_) {
    if (extension == name) return true;
  }
  return false;
}

void SftpClient::close() {
  // Sets the reason and fails the pending requests before the reader is woken. The reader then
  // calls fail_all itself, which finds a reason already set and leaves it. Closing twice is
  // harmless for the same cause, and the thread is joined only by the destructor.
  fail_all(std::string(kClosedByUs));
  stop_.signal();
}

bool SftpClient::is_closed() const {
  std::lock_guard lock(pending_mutex_);
  return closed_reason_.has_value();
}

void SftpClient::fail_all(std::string reason) {
  std::map<std::uint32_t, PendingEntry> failed;
  std::string text;
  {
    std::lock_guard lock(pending_mutex_);
    // The reason is set and the entries are taken under one lock. A concurrent send_entry
    // therefore either sees the reason or has its entry in the map being emptied, and no request
    // is left without an answer. The first reason stays, since later errors are mostly its
    // consequences.
    if (!closed_reason_) closed_reason_ = std::move(reason);
    text = *closed_reason_;
    failed.swap(pending_);
  }
  {
    // The server sees the end of its input; a later send finds the descriptor gone rather than reused.
    std::lock_guard lock(write_mutex_);
    to_server_.reset();
  }
  // Runs with neither mutex held, so a target that sends another request from read_answered does
  // not deadlock on them.
  for (auto& [id, entry] : failed) fail_entry(entry, text);
}

void SftpClient::fail_entry(PendingEntry& entry, const std::string& text) {
  if (entry.promise) entry.promise->set_value(tl::unexpected(connection_error(text)));
  if (entry.target) entry.target->read_answered(entry.tag, tl::unexpected(connection_error(text)));
}

std::future<SftpResult<RawReply>> SftpClient::send(PacketType type, std::string_view body, bool discard,
                                                   std::string_view trailing) {
  PendingEntry entry;
  std::future<SftpResult<RawReply>> future;
  // A discarded request gets neither promise nor target, and the returned future has no shared
  // state, so get() must not be called on it. It still has an entry, by which its answer is
  // recognised.
  if (!discard) future = entry.promise.emplace().get_future();
  send_entry(type, body, std::move(entry), trailing);
  return future;
}

void SftpClient::send_entry(PacketType type, std::string_view body, PendingEntry entry, std::string_view trailing) {
  std::uint32_t id = 0;
  {
    std::unique_lock lock(pending_mutex_);
    if (closed_reason_) {
      const std::string text = *closed_reason_;
      // Unlocked before the entry is failed, because read_answered may come back into this client.
      // The failure then reaches the target on the calling thread, before this call returns.
      lock.unlock();
      fail_entry(entry, text);
      return;
    }
    id = next_id_++;
    // Entered before the packet is written, since the reply may arrive before write_all returns;
    // an answer without an entry would end the session.
    pending_.emplace(id, std::move(entry));
  }
  const std::string packet = frame(type, id, body, /*with_id=*/true, trailing.size());
  int error = 0;
  {
    // Header and trailing data go out under one lock, so no other thread's packet can come between
    // them. Packets may leave in another order than their ids were given, which does no harm
    // because replies are matched by id.
    std::lock_guard lock(write_mutex_);
    // A descriptor that fail_all has already reset counts as a broken pipe. The fail_all call
    // below then changes nothing, as the true reason is already recorded.
    error = to_server_.is_open() ? os::write_all(to_server_.get(), packet.data(), packet.size()) : EPIPE;
    if (error == 0 && !trailing.empty()) error = os::write_all(to_server_.get(), trailing.data(), trailing.size());
  }
  // A packet may have been cut short, after which the server could no longer find the next one, so
  // the whole session fails. This request's own entry is still pending and gets its error the same
  // way.
  if (error != 0) fail_all("cannot write to the SFTP connection: " + os::error_text(error));
}

void SftpClient::read_replies() {
  ReplyInput input(from_server_.get(), &stop_);
  for (;;) {
    // Nine bytes make up the fixed part: 4 for the length, 1 for the type and 4 for the id.
    if (auto header = input.need(9); !header) {
      fail_all(std::move(header.error()));
      return;
    }
    WireReader reader(std::string_view(input.data(), 9));
    auto length = reader.u32();
    auto type = reader.byte();
    auto id = reader.u32();
    // The length counts the type and the id but not itself, so 5 is the least possible. With a
    // length of 17, the packet takes 21 bytes in the buffer and its body is the 12 bytes from
    // offset 9.
    if (!length || *length < 5 || *length > kMaxReply || !type || !id) {
      fail_all(std::string(kMalformed));
      return;
    }
    if (auto whole = input.need(4 + std::size_t{*length}); !whole) {
      fail_all(std::move(whole.error()));
      return;
    }
    // Points into the input buffer and has to be made after the second need(), which may move or
    // enlarge that buffer. It is good until the packet is consumed.
    const std::string_view body(input.data() + 9, *length - 5);
    std::optional<PendingEntry> entry;
    {
      // The entry is taken out under the lock and completed after it is released, so the code that
      // is called may send new requests. Once removed, it cannot also be failed by fail_all, which
      // keeps each promise from being set twice.
      std::lock_guard lock(pending_mutex_);
      auto found = pending_.find(*id);
      if (found != pending_.end()) {
        entry.emplace(std::move(found->second));
        pending_.erase(found);
      }
    }
    if (!entry) {
      fail_all("the server answered a request that was never sent");
      return;
    }
    // A read with a target takes its data straight from the input buffer; a promise gets its own copy.
    const auto packet_type = static_cast<PacketType>(*type);
    if (entry->target) {
      // The view passed on is valid only during this call, so the target has to copy or use the
      // bytes before it returns. It runs on the reader thread, and a slow target holds up all
      // later replies.
      entry->target->read_answered(entry->tag, data_in_place(packet_type, body));
    } else if (entry->promise) {
      entry->promise->set_value(RawReply{packet_type, std::string(body)});
    }
    input.consume(4 + std::size_t{*length});
  }
}

SftpResult<std::string> SftpClient::extension_check(std::string_view name) const {
  // Checked before anything is sent: a missing extension is reported with its name and leaves the
  // session usable. The returned string serves as the first field of the request.
  if (has_extension(name)) return std::string(name);
  return tl::unexpected(SftpError{SftpFailureKind::missing_extension, 0, std::string(name)});
}

SftpResult<RemoteHandle> SftpClient::open(std::string_view path, std::uint32_t flags, const SftpAttributes& attributes) {
  WireWriter writer;
  writer.string(path);
  writer.u32(flags);
  writer.attributes(attributes);
  auto handle = Pending<std::string>(send(PacketType::open, writer.bytes()), reply::handle).get();
  if (!handle) return tl::unexpected(std::move(handle.error()));
  // The handle shares ownership of the client, so the client outlives its open handles. This needs
  // the client to be held by a shared_ptr, as start() provides.
  return RemoteHandle(shared_from_this(), std::move(*handle));
}

SftpResult<RemoteHandle> SftpClient::opendir(std::string_view path) {
  auto handle = Pending<std::string>(send(PacketType::opendir, path_body(path)), reply::handle).get();
  if (!handle) return tl::unexpected(std::move(handle.error()));
  return RemoteHandle(shared_from_this(), std::move(*handle));
}

// Fetches one batch of names. The caller repeats the call until it gets nullopt, which marks the
// end of the folder; an empty vector is merely a batch without names.
SftpResult<std::optional<std::vector<SftpName>>> SftpClient::readdir(const RemoteHandle& folder) {
  WireWriter writer;
  writer.string(folder.bytes());
  auto raw = send(PacketType::readdir, writer.bytes()).get();
  if (!raw) return tl::unexpected(std::move(raw.error()));
  WireReader reader(raw->body);
  if (raw->type == PacketType::status) {
    SftpError error = status_error(reader);
    if (error.kind == SftpFailureKind::status && error.status == kStatusEof) return std::nullopt;
    return tl::unexpected(std::move(error));
  }
  if (raw->type != PacketType::name) return malformed();
  auto count = reader.u32();
  if (!count) return malformed();
  std::vector<SftpName> names;
  // The list grows with the entries actually read, not from the stated count, so a count larger
  // than the body ends as malformed at the first entry that is not there.
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = reader.string();
    // Read only to get past it: the attributes follow this text in each entry. It is not kept.
    auto long_name = reader.string();
    auto attributes = name && long_name ? reader.attributes() : std::nullopt;
    if (!attributes) return malformed();
    names.push_back(SftpName{std::move(*name), *attributes});
  }
  return names;
}

Pending<std::string> SftpClient::read_async(const RemoteHandle& file, std::uint64_t offset, std::uint32_t length) {
  // One request without a repeat: if the server sends fewer bytes than `length`, the short data is
  // handed on as it is, and an empty string means the end of the file.
  return Pending<std::string>(send(PacketType::read, read_body(file, offset, length)), reply::data);
}

void SftpClient::read_into(const RemoteHandle& file, std::uint64_t offset, std::uint32_t length,
                           std::shared_ptr<ReadTarget> target, std::uint64_t tag) {
  PendingEntry entry;
  // Success and failure both arrive through read_answered, with `tag` passed back unchanged so
  // that one target can tell several reads apart.
  entry.target = std::move(target);
  entry.tag = tag;
  send_entry(PacketType::read, read_body(file, offset, length), std::move(entry), {});
}

SftpResult<std::string> SftpClient::read(const RemoteHandle& file, std::uint64_t offset, std::uint32_t length) {
  return read_async(file, offset, length).get();
}

Pending<void> SftpClient::write_async(const RemoteHandle& file, std::uint64_t offset, std::string_view data) {
  WireWriter writer;
  writer.string(file.bytes());
  writer.u64(offset);
  writer.u32(static_cast<std::uint32_t>(data.size()));
  // The data is not copied into the packet but written straight from the caller's memory. It has
  // to stay valid only until this call returns; the result then waits for the server's status.
  return Pending<void>(send(PacketType::write, writer.bytes(), /*discard=*/false, data), reply::status);
}

SftpResult<void> SftpClient::write(const RemoteHandle& file, std::uint64_t offset, std::string_view data) {
  const std::size_t piece = static_cast<std::size_t>(limits_.max_write);
  std::deque<Pending<void>> in_flight;
  SftpResult<void> outcome;
  auto settle_front = [&] {
    auto written = in_flight.front().get();
    in_flight.pop_front();
    // Keeps the first failure only. `outcome` starts as success, and later errors do not replace
    // it.
    if (!written && outcome) outcome = tl::unexpected(std::move(written.error()));
  };
  // The body runs at least once, so empty data still sends one WRITE of length 0. With a limit of
  // 32,768 and 100,000 bytes, the pieces start at 0, 32,768, 65,536 and 98,304, the last one
  // holding 1,696 bytes.
  do {
    const std::string_view chunk = data.substr(0, piece);
    in_flight.push_back(write_async(file, offset, chunk));
    offset += chunk.size();
    data.remove_prefix(chunk.size());
    // Waits for the oldest request once 16 are out, which leaves 15 before the next is sent. After
    // a failure no further piece is sent, but those under way are still awaited below, so none is
    // unanswered on return. Pieces after the failed one may have been written.
    if (in_flight.size() == kWritesInFlight) settle_front();
  } while (!data.empty() && outcome);
  while (!in_flight.empty()) settle_front();
  return outcome;
}

Pending<SftpAttributes> SftpClient::lstat_async(std::string_view path) {
  return Pending<SftpAttributes>(send(PacketType::lstat, path_body(path)), reply::attributes);
}

Pending<SftpAttributes> SftpClient::stat_async(std::string_view path) {
  return Pending<SftpAttributes>(send(PacketType::stat, path_body(path)), reply::attributes);
}

SftpResult<SftpAttributes> SftpClient::lstat(std::string_view path) { return lstat_async(path).get(); }

SftpResult<SftpAttributes> SftpClient::stat(std::string_view path) { return stat_async(path).get(); }

SftpResult<SftpAttributes> SftpClient::fstat(const RemoteHandle& file) {
  WireWriter writer;
  writer.string(file.bytes());
  return Pending<SftpAttributes>(send(PacketType::fstat, writer.bytes()), reply::attributes).get();
}

SftpResult<void> SftpClient::setstat(std::string_view path, const SftpAttributes& attributes) {
  WireWriter writer;
  writer.string(path);
  writer.attributes(attributes);
  return Pending<void>(send(PacketType::setstat, writer.bytes()), reply::status).get();
}

SftpResult<void> SftpClient::mkdir(std::string_view path, const SftpAttributes& attributes) {
  WireWriter writer;
  writer.string(path);
  writer.attributes(attributes);
  return Pending<void>(send(PacketType::mkdir, writer.bytes()), reply::status).get();
}

SftpResult<void> SftpClient::rmdir(std::string_view path) {
  return Pending<void>(send(PacketType::rmdir, path_body(path)), reply::status).get();
}

SftpResult<void> SftpClient::remove(std::string_view path) {
  return Pending<void>(send(PacketType::remove, path_body(path)), reply::status).get();
}

SftpResult<void> SftpClient::rename(std::string_view from, std::string_view to) {
  return Pending<void>(send(PacketType::rename, strings_body({from, to})), reply::status).get();
}

SftpResult<std::string> SftpClient::readlink(std::string_view path) {
  return Pending<std::string>(send(PacketType::readlink, path_body(path)), reply::single_name).get();
}

SftpResult<void> SftpClient::symlink(std::string_view target, std::string_view link_path) {
  // OpenSSH reads the two paths in the reverse of the protocol draft's order: target first.
  return Pending<void>(send(PacketType::symlink, strings_body({target, link_path})), reply::status).get();
}

SftpResult<std::string> SftpClient::realpath(std::string_view path) {
  return Pending<std::string>(send(PacketType::realpath, path_body(path)), reply::single_name).get();
}

SftpResult<void> SftpClient::posix_rename(std::string_view from, std::string_view to) {
  auto name = extension_check(kPosixRename);
  if (!name) return tl::unexpected(std::move(name.error()));
  return Pending<void>(send(PacketType::extended, strings_body({*name, from, to})), reply::status).get();
}

SftpResult<std::string> SftpClient::expand_path(std::string_view path) {
  auto name = extension_check(kExpandPath);
  if (!name) return tl::unexpected(std::move(name.error()));
  return Pending<std::string>(send(PacketType::extended, strings_body({*name, path})), reply::single_name).get();
}

SftpResult<SftpStatVfs> SftpClient::statvfs(std::string_view path) {
  auto name = extension_check(kStatVfs);
  if (!name) return tl::unexpected(std::move(name.error()));
  auto raw = send(PacketType::extended, strings_body({*name, path})).get();
  if (!raw) return tl::unexpected(std::move(raw.error()));
  WireReader reader(raw->body);
  if (raw->type == PacketType::status) return tl::unexpected(status_error(reader));
  // A plain success status is no answer here: each status was returned as an error above, and only
  // an extended reply carries the figures.
  if (raw->type != PacketType::extended_reply) return malformed();
  SftpStatVfs answer;
  // The fields have no names on the wire, so the order of these reads is what tells them apart.
  // The five come first in the reply, and what follows them is left unread.
  auto block_size = reader.u64();
  auto fragment_size = reader.u64();
  auto blocks = reader.u64();
  auto free_blocks = reader.u64();
  auto available = reader.u64();
  if (!block_size || !fragment_size || !blocks || !free_blocks || !available) return malformed();
  answer.block_size = *block_size;
  answer.fragment_size = *fragment_size;
  answer.blocks = *blocks;
  answer.free_blocks = *free_blocks;
  answer.available_blocks = *available;
  return answer;
}

SftpResult<void> SftpClient::copy_data(const RemoteHandle& from, std::uint64_t from_offset, std::uint64_t length,
                                       const RemoteHandle& to, std::uint64_t to_offset) {
  auto name = extension_check(kCopyData);
  if (!name) return tl::unexpected(std::move(name.error()));
  WireWriter writer;
  // The extension's name leads the body, then the source handle, its offset and the length, then
  // the destination handle and its offset. The data itself does not pass through this client.
  writer.string(*name);
  writer.string(from.bytes());
  writer.u64(from_offset);
  writer.u64(length);
  writer.string(to.bytes());
  writer.u64(to_offset);
  return Pending<void>(send(PacketType::extended, writer.bytes()), reply::status).get();
}

void SftpClient::close_in_background(const std::string& handle) {
  WireWriter writer;
  writer.string(handle);
  // The future is dropped because it has no state to wait for. When the answer comes, read_replies
  // removes the entry and does nothing more; on a closed session nothing is sent at all.
  send(PacketType::close, writer.bytes(), /*discard=*/true);
}

}  // namespace sshfs
