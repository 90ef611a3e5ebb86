#include "sshfs/sftp_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "os/full_io.h"
#include "sftp_server_peer.h"
#include "sshfs/session.h"
#include "sshfs/sftp_fs.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace sshfs {
namespace {

using sshfs_testing::SftpServerPeer;

class SftpClientTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string root = dir.str();
  SftpServerPeer server{root};
  SftpClient& client() { return *server.client; }
};

TEST_F(SftpClientTest, VersionAnnouncesTheOpenSshExtensionsAndLimits) {
  ASSERT_TRUE(server.client) << server.start_error;
  EXPECT_EQ(client().version(), 3u);
  for (std::string_view name : {kPosixRename, kExpandPath, kStatVfs, kCopyData, kLimits}) {
    EXPECT_TRUE(client().has_extension(name)) << name;
  }
  EXPECT_EQ(client().limits().max_write, 261'120u);
  EXPECT_EQ(client().limits().max_read, 261'120u);
  auto login = client().realpath(".");
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(*login, std::filesystem::canonical(root).string());
}

TEST_F(SftpClientTest, ManyThreadsHaveTheirRequestsAnsweredConcurrently) {
  ASSERT_TRUE(server.client) << server.start_error;
  dir.write("a.txt", "12345");
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Pending<SftpAttributes>> pending;
      for (int i = 0; i < 125; ++i) {
        pending.push_back(client().stat_async((i + t) % 2 == 0 ? root + "/a.txt" : root + "/missing"));
      }
      for (int i = 0; i < 125; ++i) {
        auto answer = pending[i].get();
        if ((i + t) % 2 == 0 ? answer && answer->size == 5u
                             : !answer && answer.error().status == kStatusNoSuchFile) {
          ++answered;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 1000);
}

/// Keeps the answers of reads sent with a target, by tag.
class RecordedReads final : public ReadTarget {
 public:
  void read_answered(std::uint64_t tag, SftpResult<std::string_view> data) override {
    std::lock_guard lock(mutex_);
    answers_.emplace(tag, data ? SftpResult<std::string>(std::string(*data)) : tl::unexpected(data.error()));
  }
  std::map<std::uint64_t, SftpResult<std::string>> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, SftpResult<std::string>> answers_;
};

TEST_F(SftpClientTest, ADeadServerFailsEveryPendingAndLaterRequestWithOneText) {
  ASSERT_TRUE(server.client) << server.start_error;
  dir.write("a.txt", "12345");
  auto file = client().open(root + "/a.txt", kOpenRead);
  ASSERT_TRUE(file) << file.error().message;
  auto reads = std::make_shared<RecordedReads>();
  // A stopped server reads nothing, so the requests stay pending until it dies.
  ::kill(server.process->pid(), SIGSTOP);
  std::vector<Pending<SftpAttributes>> pending;
  for (int i = 0; i < 50; ++i) pending.push_back(client().stat_async(root));
  for (std::uint64_t tag = 0; tag < 3; ++tag) client().read_into(*file, 0, 5, reads, tag);
  server.process->kill();
  std::set<std::string> texts;
  for (auto& request : pending) {
    auto answer = request.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, SftpFailureKind::connection);
    texts.insert(answer.error().message);
  }
  auto later = client().lstat(root);
  ASSERT_FALSE(later);
  texts.insert(later.error().message);
  // Every read with a target is answered once, the one sent after the end before `read_into` returns.
  ASSERT_TRUE(testing_support::eventually([&] { return reads->answers().size() == 3; })) << reads->answers().size();
  client().read_into(*file, 0, 5, reads, 3);
  auto answers = reads->answers();
  ASSERT_EQ(answers.size(), 4u);
  for (auto& [tag, answer] : answers) {
    ASSERT_FALSE(answer) << tag;
    EXPECT_EQ(answer.error().kind, SftpFailureKind::connection);
    texts.insert(answer.error().message);
  }
  EXPECT_EQ(texts.size(), 1u);
  EXPECT_TRUE(client().is_closed());
}

TEST_F(SftpClientTest, AWriteIsSplitAtTheServersLimitAndReadsBack) {
  ASSERT_TRUE(server.client) << server.start_error;
  std::string data(1024 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  auto file = client().open(root + "/big.bin", kOpenCreateNew);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(client().write(*file, 0, data));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(testing_support::read_file(dir.path() / "big.bin"), data);

  // Lines such as: request 7: write "/t/big.bin" (handle 0) off 261120 len 261120. The server's log reaches
  // the test through a thread of its own, so the test waits for the close's line, which follows every write.
  std::string log;
  ASSERT_TRUE(testing_support::eventually([&] {
    log = server.log();
    return log.find("close \"" + root + "/big.bin\"") != std::string::npos;
  })) << log;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
  for (std::size_t at = log.find(": write \""); at != std::string::npos; at = log.find(": write \"", at + 1)) {
    const std::size_t off = log.find(" off ", at);
    const std::size_t len = log.find(" len ", at);
    ASSERT_NE(len, std::string::npos);
    writes.emplace_back(std::stoull(log.substr(off + 5)), std::stoull(log.substr(len + 5)));
  }
  std::sort(writes.begin(), writes.end());
  ASSERT_EQ(writes.size(), 5u) << log;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(writes[i], std::make_pair(i * 261'120, std::uint64_t{261'120}));
  EXPECT_EQ(writes[4], std::make_pair(std::uint64_t{4 * 261'120}, std::uint64_t{1024 * 1024 - 4 * 261'120}));

  auto reopened = client().open(root + "/big.bin", kOpenRead);
  ASSERT_TRUE(reopened);
  auto piece = client().read(*reopened, 1024 * 1024 - 10, 100);
  ASSERT_TRUE(piece);
  EXPECT_EQ(*piece, data.substr(1024 * 1024 - 10));
  auto end = client().read(*reopened, 1024 * 1024, 100);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty());
}

TEST_F(SftpClientTest, SymlinkTakesTheTargetFirst) {
  ASSERT_TRUE(server.client) << server.start_error;
  ASSERT_TRUE(client().symlink("target.txt", root + "/link"));
  EXPECT_EQ(std::filesystem::read_symlink(dir.path() / "link"), "target.txt");
  auto text = client().readlink(root + "/link");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "target.txt");
  auto own = client().lstat(root + "/link");
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->is_symlink());
}

TEST_F(SftpClientTest, RequestsAndTheirServerAnswers) {
  ASSERT_TRUE(server.client) << server.start_error;
  dir.write("a.txt", "alpha");
  ASSERT_TRUE(client().mkdir(root + "/sub"));
  auto again = client().mkdir(root + "/sub");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, SftpFailureKind::status);

  // Plain RENAME refuses an existing target; posix-rename replaces it.
  dir.write("b.txt", "beta");
  auto plain = client().rename(root + "/a.txt", root + "/b.txt");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().status, kStatusFailure);
  EXPECT_EQ(testing_support::read_file(dir.path() / "b.txt"), "beta");
  ASSERT_TRUE(client().posix_rename(root + "/a.txt", root + "/b.txt"));
  EXPECT_EQ(testing_support::read_file(dir.path() / "b.txt"), "alpha");

  // An exclusive create of an existing file fails and leaves it alone.
  auto exclusive = client().open(root + "/b.txt", kOpenCreateNew);
  ASSERT_FALSE(exclusive);
  EXPECT_EQ(exclusive.error().status, kStatusFailure);

  SftpAttributes mode;
  mode.flags = kAttrPermissions;
  mode.permissions = 0640;
  ASSERT_TRUE(client().setstat(root + "/b.txt", mode));
  auto attributes = client().stat(root + "/b.txt");
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->permissions & 07777, 0640u);
  EXPECT_TRUE(attributes->is_regular());

  auto folder = client().opendir(root);
  ASSERT_TRUE(folder);
  std::set<std::string> names;
  for (;;) {
    auto batch = client().readdir(*folder);
    ASSERT_TRUE(batch);
    if (!*batch) break;
    for (auto& entry : **batch) names.insert(entry.name);
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "b.txt", "sub"}));

  auto source = client().open(root + "/b.txt", kOpenRead);
  auto target = client().open(root + "/c.txt", kOpenCreateNew);
  ASSERT_TRUE(source && target);
  ASSERT_TRUE(client().copy_data(*source, 0, 0, *target, 0));
  ASSERT_TRUE(target->close());
  EXPECT_EQ(testing_support::read_file(dir.path() / "c.txt"), "alpha");

  auto space = client().statvfs(root);
  ASSERT_TRUE(space);
  EXPECT_GT(space->blocks, 0u);
  auto expanded = client().expand_path("sub");
  ASSERT_TRUE(expanded);
  EXPECT_EQ(*expanded, std::filesystem::canonical(root).string() + "/sub");

  ASSERT_TRUE(client().remove(root + "/c.txt"));
  auto folder_remove = client().remove(root + "/sub");
  ASSERT_FALSE(folder_remove);
  ASSERT_TRUE(client().rmdir(root + "/sub"));
  auto missing = client().realpath(root + "/nothing/here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, kStatusNoSuchFile);
}

/// A server the test plays over two pipes: it announces version 3 with no extensions, reads the client's
/// requests and answers them when and in the order the test says.
class ScriptedServer {
 public:
  struct Request {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string body;
  };

  ScriptedServer() {
    int to_server[2];
    int from_server[2];
    if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) std::abort();
    requests_ = os::UniqueFd(to_server[0]);
    answers_ = os::UniqueFd(from_server[1]);
    // VERSION waits in the pipe, so the client's start reads it without a thread of the test's.
    WireWriter version;
    version.u32(kSftpVersion);
    send_packet(static_cast<std::uint8_t>(PacketType::version), version.bytes());
    auto started = SftpClient::start(os::UniqueFd(to_server[1]), os::UniqueFd(from_server[0]));
    if (started) client = std::move(*started);
    if (next().type != static_cast<std::uint8_t>(PacketType::init)) std::abort();
  }

  /// The next packet the client sent (INIT has no id: its version stands in the id's place).
  Request next() {
    const std::string length_bytes = read_bytes(4);
    const std::uint32_t length = *WireReader(length_bytes).u32();
    const std::string packet = read_bytes(length);
    WireReader reader(packet);
    Request request;
    request.type = *reader.byte();
    request.id = *reader.u32();
    request.body = packet.substr(5);
    return request;
  }

  void answer(PacketType type, std::uint32_t id, const std::string& body) {
    WireWriter with_id;
    with_id.u32(id);
    with_id.bytes() += body;
    send_packet(static_cast<std::uint8_t>(type), with_id.bytes());
  }

  std::shared_ptr<SftpClient> client;

 private:
  std::string read_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t have = 0; have < size;) {
      const ssize_t got = ::read(requests_.get(), bytes.data() + have, size - have);
      if (got <= 0) std::abort();
      have += static_cast<std::size_t>(got);
    }
    return bytes;
  }

  void send_packet(std::uint8_t type, const std::string& body) {
    WireWriter packet;
    packet.u32(static_cast<std::uint32_t>(1 + body.size()));
    packet.byte(type);
    packet.bytes() += body;
    if (os::write_all(answers_.get(), packet.bytes().data(), packet.bytes().size()) != 0) std::abort();
  }

  os::UniqueFd requests_;
  os::UniqueFd answers_;
};

std::string attributes_of_size(std::uint64_t size) {
  WireWriter writer;
  writer.attributes(SftpAttributes{kAttrSize, size});
  return std::move(writer.bytes());
}

std::string status_body(std::uint32_t code, std::string_view message) {
  WireWriter writer;
  writer.u32(code);
  writer.string(message);
  writer.string("");
  return std::move(writer.bytes());
}

/// Answers come in the order the server finishes them: each reaches the request whose id it carries, an
/// attribute answer and a failure alike, however they are shuffled; an answer to an id never sent ends the
/// session rather than reaching another request.
TEST(SftpClientMatching, AnswersInAnyOrderReachTheirOwnRequests) {
  ScriptedServer server;
  ASSERT_TRUE(server.client);
  std::vector<Pending<SftpAttributes>> pending;
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 5; ++i) {
    pending.push_back(server.client->stat_async("/file-" + std::to_string(i)));
    ScriptedServer::Request request = server.next();
    ASSERT_EQ(request.type, static_cast<std::uint8_t>(PacketType::stat));
    ASSERT_EQ(*WireReader(request.body).string(), "/file-" + std::to_string(i));
    ids.push_back(request.id);
  }
  for (int i : {3, 0, 4, 2, 1}) {
    if (i == 2) {
      server.answer(PacketType::status, ids[i], status_body(kStatusNoSuchFile, "gone"));
    } else {
      server.answer(PacketType::attrs, ids[i], attributes_of_size(100 + i));
    }
  }
  for (int i = 0; i < 5; ++i) {
    auto answer = pending[i].get();
    if (i == 2) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().status, kStatusNoSuchFile);
      EXPECT_EQ(answer.error().message, "gone");
    } else {
      ASSERT_TRUE(answer) << i << ": " << answer.error().message;
      EXPECT_EQ(answer->size, 100u + i) << i;
    }
  }

  auto waiting = server.client->stat_async("/waiting");
  const std::uint32_t sent = server.next().id;
  server.answer(PacketType::attrs, sent + 1000, attributes_of_size(1));
  auto answer = waiting.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, SftpFailureKind::connection);
  EXPECT_EQ(answer.error().message, "the server answered a request that was never sent");
}

/// The SFTP location over the scripted server, named "scripted".
std::shared_ptr<SftpFs> scripted_location(ScriptedServer& server) {
  auto connection = std::make_unique<SshConnection>();
  connection->host = "scripted";
  connection->login_dir = "/";
  connection->sftp = server.client;
  connection->alive = std::make_shared<std::atomic<bool>>(true);
  auto location = std::make_shared<SftpFs>(std::move(connection));
  location->tools().tools = HostTools{};
  return location;
}

/// What a stream of `path` hands out, then "; read failed: " and the failure's message if one ends it.
std::string read_through(SftpFs& location, const std::string& path) {
  auto reader = location.open_read(path);
  if (!reader) return "open failed: " + reader.error().message;
  std::string read;
  char buffer[4096];
  for (;;) {
    auto got = (*reader)->read(buffer, sizeof buffer);
    if (!got) return read + "; read failed: " + got.error().message;
    if (*got == 0) return read;
    read.append(buffer, *got);
  }
}

/// Answers the look and the open of a regular file of `size` bytes with the handle "h".
void answer_look_and_open(ScriptedServer& server, std::uint64_t size) {
  ScriptedServer::Request look = server.next();
  ASSERT_EQ(look.type, static_cast<std::uint8_t>(PacketType::lstat));
  WireWriter attributes;
  attributes.attributes(SftpAttributes{kAttrSize | kAttrPermissions, size, 0, 0, kTypeRegular | 0644});
  server.answer(PacketType::attrs, look.id, attributes.bytes());
  ScriptedServer::Request open = server.next();
  ASSERT_EQ(open.type, static_cast<std::uint8_t>(PacketType::open));
  WireWriter handle;
  handle.string("h");
  server.answer(PacketType::handle, open.id, handle.bytes());
}

/// A file shorter than a chunk when it is looked at before its open is read with a second read beside the
/// first, at the size looked at: an unchanged file is read, and its end seen, in one round trip. The read
/// beside stands for the read at the chunk's start plus what it holds only where the first answer holds
/// exactly the size looked at; a file that grew, shrank or was answered short is still read whole, and in
/// order, from what the answers held.
TEST(SftpReadAhead, TheReadBesideTheFirstCountsOnlyWhereTheFirstAnswerHoldsTheSizeLookedAt) {
  struct Case {
    const char* what;
    std::uint64_t looked_at;
    std::size_t now;          // the file's size when it is read
    std::size_t first_limit;  // the most bytes the server answers to the first read
    std::vector<std::uint64_t> reads;  // the offsets read, in the order sent
  };
  const std::vector<Case> cases{
      {"unchanged", 100, 100, 65'536, {0, 100}},
      {"empty", 0, 0, 65'536, {0}},
      {"grown", 100, 150, 65'536, {0, 100, 150}},
      {"shrunk", 100, 70, 65'536, {0, 100, 70}},
      {"answered short", 100, 100, 60, {0, 100, 60, 100}},
      {"grown past a chunk", 100, 70'000, 65'536, {0, 100, 65'536, 131'072, 70'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content;
    for (std::size_t i = 0; i < c.now; ++i) content.push_back(static_cast<char>('a' + i % 23));
    ScriptedServer server;
    ASSERT_TRUE(server.client);
    auto location = scripted_location(server);
    auto reading = std::async(std::launch::async, [&] { return read_through(*location, "/f"); });
    ASSERT_NO_FATAL_FAILURE(answer_look_and_open(server, c.looked_at));

    // Each read is answered from the file as it is now, in the order the reads came; the close ends it.
    std::vector<std::uint64_t> reads;
    for (int request = 0; request < 20; ++request) {
      ScriptedServer::Request next = server.next();
      if (next.type == static_cast<std::uint8_t>(PacketType::close)) {
        server.answer(PacketType::status, next.id, status_body(kStatusOk, ""));
        break;
      }
      ASSERT_EQ(next.type, static_cast<std::uint8_t>(PacketType::read));
      WireReader body(next.body);
      ASSERT_EQ(body.string(), "h");
      const std::uint64_t offset = *body.u64();
      std::size_t length = *body.u32();
      if (reads.empty()) length = std::min(length, c.first_limit);
      reads.push_back(offset);
      if (offset >= content.size()) {
        server.answer(PacketType::status, next.id, status_body(kStatusEof, "EOF"));
      } else {
        WireWriter data;
        data.string(std::string_view(content).substr(offset, length));
        server.answer(PacketType::data, next.id, data.bytes());
      }
    }
    EXPECT_EQ(reading.get(), content);
    EXPECT_EQ(reads, c.reads);
  }
}

/// A read the server refuses mid-stream fails the stream with the refusal's kind once the chunks before it
/// are handed out; the reads already sent behind it are answered unread and the handle is closed.
TEST(SftpReadAhead, ARefusalMidStreamFailsTheStreamWithItsKindAfterTheChunksBeforeIt) {
  struct Case {
    std::uint32_t status;
    base::ErrorKind kind;
    std::string reason;
  };
  const std::vector<Case> cases{
      {kStatusPermissionDenied, base::ErrorKind::permission, "permission denied"},
      {kStatusNoSuchFile, base::ErrorKind::not_found, "no such file or directory"},
      {kStatusFailure, base::ErrorKind::other, "disk gone"},
  };
  constexpr std::uint64_t kChunk = 65'536;
  constexpr std::uint64_t kRefusedChunk = 5;
  const std::string content(40 * kChunk, 'c');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ScriptedServer server;
    ASSERT_TRUE(server.client);
    auto location = scripted_location(server);
    std::optional<base::Error> failure;
    std::uint64_t handed_out = 0;
    auto reading = std::async(std::launch::async, [&] {
      auto reader = location->open_read("/f");
      if (!reader) {
        failure = reader.error();
        return;
      }
      std::string buffer(100'000, '\0');
      for (;;) {
        auto got = (*reader)->read(buffer.data(), buffer.size());
        if (!got) {
          failure = got.error();
          return;
        }
        if (*got == 0) return;
        handed_out += *got;
      }
    });
    ASSERT_NO_FATAL_FAILURE(answer_look_and_open(server, content.size()));
    bool closed = false;
    for (int request = 0; request < 64 && !closed; ++request) {
      ScriptedServer::Request next = server.next();
      if (next.type == static_cast<std::uint8_t>(PacketType::close)) {
        server.answer(PacketType::status, next.id, status_body(kStatusOk, ""));
        closed = true;
        break;
      }
      ASSERT_EQ(next.type, static_cast<std::uint8_t>(PacketType::read));
      WireReader body(next.body);
      ASSERT_EQ(body.string(), "h");
      const std::uint64_t offset = *body.u64();
      const std::size_t length = *body.u32();
      if (offset == kRefusedChunk * kChunk) {
        server.answer(PacketType::status, next.id, status_body(c.status, c.status == kStatusFailure ? c.reason : ""));
      } else {
        WireWriter data;
        data.string(std::string_view(content).substr(offset, length));
        server.answer(PacketType::data, next.id, data.bytes());
      }
    }
    EXPECT_TRUE(closed) << "the handle was never closed";
    reading.get();
    EXPECT_EQ(handed_out, kRefusedChunk * kChunk);
    ASSERT_TRUE(failure) << "the stream ended without the refusal";
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->message, "cannot read scripted:/f: " + c.reason);
  }
}

TEST(SftpClientExtensions, AHiddenExtensionFailsWithoutReachingTheServer) {
  testing_support::TempDir dir;
  SftpServerPeer server(dir.str(), {"-P", "posix-rename,statvfs,copy-data,expand-path"});
  ASSERT_TRUE(server.client) << server.start_error;
  EXPECT_FALSE(server.client->has_extension(kPosixRename));
  auto renamed = server.client->posix_rename(dir.str() + "/a", dir.str() + "/b");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind, SftpFailureKind::missing_extension);
  EXPECT_EQ(renamed.error().message, kPosixRename);
  EXPECT_FALSE(server.client->statvfs(dir.str()));
}

}  // namespace
}  // namespace sshfs
