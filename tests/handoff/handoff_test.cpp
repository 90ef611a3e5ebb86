// The hand-off between processes: real sockets in a private data folder, a real second process.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "handoff/client.h"
#include "handoff/record.h"
#include "handoff/server.h"
#include "os/private_folder.h"
#include "os/unix_socket.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace handoff {

// GoogleTest finds this through the argument's namespace, so it must stay outside the unnamed
// namespace below. Failed matches then print a folder as JSON.
void PrintTo(const OpenedFolder& folder, std::ostream* out) { *out << opened_folder_json(folder); }

namespace {

namespace fs = std::filesystem;
using handoff_test::ChildProcess;
using ::testing::ElementsAre;
using testing_support::FailsWith;
using testing_support::IsOk;

/// The window layer as the listener sees it; counts each folder brought forward.
class FakeWindow final : public WindowLink {
 public:
  bool has_window() override { return present.load(); }
  // Always reports success, so a delivery by event does not fail on the window's side.
  bool emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events.push_back(std::string(event) + " " + payload);
    return true;
  }
  void bring_forward() override {
    {
      // The count changes under the mutex, so a waiter cannot miss it between testing its
      // condition and going to sleep.
      std::lock_guard lock(mutex_);
      ++forwarded;
    }
    changed_.notify_all();
  }
  /// Waits until `count` folders were delivered.
  bool wait_forwarded(int count) {
    // The count runs from the window's creation and is not reset: a test's second hand-off waits
    // for 2. A folder delivered before the call satisfies it at once, and false means ten seconds
    // passed.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return forwarded >= count; });
  }
  int forwarded_count() {
    std::lock_guard lock(mutex_);
    return forwarded;
  }

  // Atomic because a test clears it while the server may be asking from another thread.
  std::atomic<bool> present{true};
  // Tests read this without the mutex, after wait_forwarded has returned; that relies on a
  // folder's emit coming before its bring_forward and on no other hand-off being under way.
  std::vector<std::string> events;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int forwarded = 0;
};

// Runs the window's server inside the test process, so its record and socket are named after
// getpid(). The second start is either a child process, through run_client, or a direct call of
// send_to_running_window. Each test gets its own temporary data folder, inbox and window.
class HandoffTest : public ::testing::Test {
 protected:
  // Only works out the paths. The windows folder appears when a server starts, here or in a child,
  // or through make_private_folders, so a test that listens there earlier has to create it.
  void SetUp() override {
    data_ = (temp_.path() / "config" / "plovik").string();
    windows_ = windows_folder(data_);
  }

  void start_server() {
    // The server gets a call to resolve, not a copy of resolve_, so set_resolve still takes effect
    // after the start.
    auto started = start_handoff_server(data_, inbox_, window_, [this](const std::string& text) { return resolve(text); },
                                        pool_);
    ASSERT_THAT(started, IsOk());
    server_ = std::move(*started);
  }

  /// A second start as its own process: its exit code.
  std::optional<int> run_client(const std::string& text) {
    // Exit code 0 means a window took the text and 1 that none did. An empty result means a hang
    // or a signal, and compares unequal to both.
    ChildProcess client({HANDOFF_PEER, "client", data_, text});
    return client.wait();
  }

  // Not a plain look: it empties the inbox, and the first call also switches later deliveries from
  // the queue to window events.
  std::vector<OpenedFolder> queued() { return inbox_.take_opened_folders(); }

  /// The folder check the server is given, as the case now set it (`set_resolve`). A check may still run on
  /// the pool after its case, even after the test's body has returned, until the pool is shut down.
  base::Result<std::string> resolve(const std::string& text) {
    std::function<base::Result<std::string>(const std::string&)> now;
    {
      // The function is copied under the lock and called outside it. A slow check therefore does
      // not block set_resolve, and its function stays intact when the next case replaces resolve_.
      std::lock_guard lock(resolve_lock_);
      now = resolve_;
    }
    return now(text);
  }
  void set_resolve(std::function<base::Result<std::string>(const std::string&)> given) {
    std::lock_guard lock(resolve_lock_);
    resolve_ = std::move(given);
  }

  testing_support::TempDir temp_;
  std::string data_;
  std::string windows_;
  Inbox inbox_;
  FakeWindow window_;
  std::function<base::Result<std::string>(const std::string&)> resolve_ = [](const std::string& text) {
    return base::Result<std::string>(text);
  };
  std::mutex resolve_lock_;
  /// The window's forwards before a case's hand-off, read by a slow check that may outlive the case.
  std::atomic<int> forwarded_before_{0};
  // Declared after all that a check uses, so it is destroyed before them: a check still running on
  // it can reach resolve_, its lock, window_ and forwarded_before_.
  runtime::ElasticPool pool_;
  std::unique_ptr<Server> server_;  // destroyed first
};

TEST_F(HandoffTest, SecondStartHandsOverAndTheWindowReceivesTheFolderOnce) {
  start_server();
  EXPECT_EQ(fs::status(windows_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::symlink_status(server_->socket_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // For process 4242 the record reads {"pid":4242,"pipe":"<windows folder>/4242.sock"}.
  EXPECT_EQ(testing_support::read_file(server_->record_path()),
            R"({"pid":)" + std::to_string(::getpid()) + R"(,"pipe":")" + windows_ + "/" +
                std::to_string(::getpid()) + R"(.sock"})");

  // The client can exit before the server has delivered the folder, so wait_forwarded comes before
  // the look into the queue.
  EXPECT_EQ(run_client("/some/folder"), 0);
  ASSERT_TRUE(window_.wait_forwarded(1));
  EXPECT_THAT(queued(), ElementsAre(OpenedFolder{"/some/folder", {}}));

  // Once the interface took its inbox, folders arrive as events.
  EXPECT_EQ(run_client("ssh://host/ünï \"quoted\""), 0);
  ASSERT_TRUE(window_.wait_forwarded(2));
  EXPECT_THAT(window_.events, ElementsAre(R"(open-folder {"path":"ssh://host/ünï \"quoted\"","select":[]})"));
}

TEST_F(HandoffTest, TheFolderCheckDecidesWhatOpensAndNeverDelaysTheAnswer) {
  struct Case {
    const char* label;
    std::function<base::Result<std::string>(const std::string&)> resolve;
    const char* opened;
  };
  // Folders delivered over all cases so far; the window's count is not reset between them.
  int delivered = 0;
  const Case cases[] = {
      {"a file opens its folder", [](const std::string&) { return base::Result<std::string>("local:///docs"); },
       "local:///docs"},
      {"a failed check opens the text as sent",
       [](const std::string&) -> base::Result<std::string> { return base::fail("no such place"); }, "/docs/a.txt"},
      // Still running when the folder has opened: neither the answer nor the opening waited for the check.
      {"a slow check opens the text as sent",
       [this](const std::string&) {
         // In this third case forwarded_before_ is 2, so the check goes on until the count reaches
         // 3, which is its own folder opening. Had the server waited for the check, the count
         // would have stayed at 2.
         EXPECT_TRUE(testing_support::eventually([&] { return window_.forwarded_count() > forwarded_before_; }));
         return base::Result<std::string>("local:///late");
       },
       "/docs/a.txt"},
  };
  start_server();
  // Switches the inbox to events, which the loop compares.
  queued();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The check and its starting count are both set before the client runs, since the server may
    // call the check as soon as the text arrives.
    set_resolve(c.resolve);
    forwarded_before_ = delivered;
    EXPECT_EQ(run_client("/docs/a.txt"), 0);
    ASSERT_TRUE(window_.wait_forwarded(++delivered));
    EXPECT_EQ(window_.events.back(), "open-folder " + opened_folder_json(OpenedFolder{c.opened, {}}));
  }
}

// The fault this protocol mends: a client that stops waiting opens the folder itself, so the window must not
// open it as well.
TEST_F(HandoffTest, AClientThatGaveUpBeforeAcknowledgingOpensNothingInTheWindow) {
  start_server();
  {
    auto connection = os::connect_seqpacket(windows_, socket_file_name(::getpid()), kConnectWait);
    ASSERT_THAT(connection, IsOk());
    ASSERT_THAT(os::send_message(connection->get(), R"("/abandoned")"), IsOk());
    auto reply = os::receive_message(connection->get(), nullptr, std::chrono::steady_clock::now() + kMessageWait);
    ASSERT_THAT(reply, IsOk());
    // The server has answered but the folder is not yet due: it opens only after the client's
    // "received", which this connection never sends.
    EXPECT_EQ(*reply, "ok");
  }  // closed without "received"

  // An absence cannot be waited for, so a complete hand-off follows; the queue and the count then
  // show that "/abandoned" was not delivered.
  EXPECT_EQ(run_client("/next"), 0);
  ASSERT_TRUE(window_.wait_forwarded(1));
  EXPECT_THAT(queued(), ElementsAre(OpenedFolder{"/next", {}}));
  EXPECT_EQ(window_.forwarded_count(), 1);
}

TEST_F(HandoffTest, ConnectionsThatSayNothingNeverKeepAHandOffWaiting) {
  start_server();
  // Owns the connections so that they stay open; dropping one would close it and end its silence.
  std::vector<os::UniqueFd> silent;
  auto connect_silently = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto connection = os::connect_seqpacket(windows_, socket_file_name(::getpid()), std::chrono::seconds(1));
      ASSERT_THAT(connection, IsOk());
      silent.push_back(std::move(*connection));
    }
  };
  connect_silently(12);
  EXPECT_EQ(run_client("/first"), 0);
  ASSERT_TRUE(window_.wait_forwarded(1));
  // More silent connections than are served at once: the oldest give way.
  connect_silently(40);
  EXPECT_EQ(run_client("/second"), 0);
  ASSERT_TRUE(window_.wait_forwarded(2));
  EXPECT_THAT(queued(), ElementsAre(OpenedFolder{"/first", {}}, OpenedFolder{"/second", {}}));

  // A silent connection is closed once its time for the folder message has passed.
  auto reply = os::receive_message(silent.back().get(), nullptr, std::chrono::steady_clock::now() + 3 * kMessageWait);
  // The newest connection is read because older ones may have been closed to make room. The error
  // has to be a close by the server, not a receive that ran out of time.
  EXPECT_THAT(reply, FailsWith(base::ErrorKind::unreachable, "connection closed"));
}

TEST_F(HandoffTest, MessagesThatAreNotOneFolderTextGetNoAnswer) {
  start_server();
  // In turn: no JSON, two values, an array instead of a text, a text whose escape decodes to a
  // NUL, blanks only, brackets that are never closed, and well-formed arrays nested 257 deep.
  for (std::string message : {std::string("not json"), std::string(R"("a" "b")"), std::string(R"(["/x"])"),
                              std::string(R"("with\u0000nul")"), std::string(70000, ' '),
                              std::string(60000, '['), std::string(257, '[') + std::string(257, ']')}) {
    // Cut to 20 characters because the longest message has 70000.
    SCOPED_TRACE(message.substr(0, 20));
    auto connection = os::connect_seqpacket(windows_, socket_file_name(::getpid()), kConnectWait);
    ASSERT_THAT(connection, IsOk());
    ASSERT_THAT(os::send_message(connection->get(), message), IsOk());
    auto reply = os::receive_message(connection->get(), nullptr, std::chrono::steady_clock::now() + kMessageWait);
    EXPECT_THAT(reply, FailsWith(base::ErrorKind::unreachable, "connection closed"));
  }
  window_.present = false;
  EXPECT_FALSE(send_to_running_window(data_, "/no/window")) << "no window, no answer";
  // The queue was not taken earlier in this test, so its being empty covers every message above as
  // well as the last text.
  EXPECT_TRUE(queued().empty());
}

TEST_F(HandoffTest, OnlyRecordsThatNameTheirOwnProcessesSocketAreTried) {
  start_server();
  const std::string own = socket_file_name(::getpid());
  // With the server's own record gone, the record each case writes is the only one a client can
  // find.
  fs::remove(server_->record_path());
  // A valid record for the live socket, so that in the length cases the padding alone decides.
  const std::string padded = record_json(Record{static_cast<std::uint32_t>(::getpid()), windows_ + "/" + own});
  struct Case {
    const char* label;
    std::string name;
    std::string content;
  };
  // The first case names a live socket, but one belonging to another pid than the record's. The
  // "too long" file is exactly kMaxRecordFile bytes.
  const Case cases[] = {
      {"another process's socket", "99999.pipe", record_json(Record{99999, windows_ + "/" + own})},
      {"a socket outside the folder", "1.pipe", record_json(Record{1, "/tmp/1.sock"})},
      {"too long", std::to_string(::getpid()) + ".pipe", padded + std::string(kMaxRecordFile - padded.size(), ' ')},
      {"not a record", std::to_string(::getpid()) + ".pipe", R"({"pid":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The path is made relative because write takes names inside the temporary folder.
    temp_.write(fs::relative(windows_ + "/" + c.name, temp_.path()).string(), c.content);
    EXPECT_FALSE(send_to_running_window(data_, "/x"));
    fs::remove(windows_ + "/" + c.name);
  }
  // One byte less than the refused file. Its success also shows that the server was reachable all
  // along, so the refusals above came from the records.
  const std::string just_short = padded + std::string(kMaxRecordFile - 1 - padded.size(), ' ');
  temp_.write(fs::relative(server_->record_path(), temp_.path()).string(), just_short);
  EXPECT_TRUE(send_to_running_window(data_, "/x")) << "a record just under the limit is read";
}

TEST_F(HandoffTest, ATextTooLongForOneMessageIsNotHandedOver) {
  start_server();
  std::string cjk;
  // Three bytes each, so the text with its slash has 40001 characters but 120001 bytes.
  for (int i = 0; i < 40000; ++i) cjk += "\xE4\xB8\xAD";  // U+4E2D
  EXPECT_FALSE(send_to_running_window(data_, "/" + cjk));
  EXPECT_TRUE(queued().empty());
}

TEST_F(HandoffTest, StaleAndSilentRecordsAreSkipped) {
  // A window process that was killed leaves its record and socket file behind.
  std::string stale_record;
  {
    ChildProcess killed({HANDOFF_PEER, "server", data_});
    // "ready" is printed once the server has started, so its record exists before the kill.
    ASSERT_EQ(killed.read_line(), "ready");
    stale_record = windows_ + "/" + record_file_name(killed.pid());
    killed.kill();
  }
  ASSERT_TRUE(fs::exists(stale_record));
  EXPECT_EQ(run_client("/x"), 1) << "only a stale record: the start opens its own window";

  // A window that takes the message but never answers is given up after the reply wait.
  auto silent = os::listen_seqpacket(windows_, "4194304.sock", 0600);
  ASSERT_THAT(silent, IsOk());
  temp_.write(fs::relative(windows_ + "/4194304.pipe", temp_.path()).string(),
              record_json(Record{4194304, windows_ + "/4194304.sock"}));

  start_server();
  // Newest first: stale, then silent, then the live window.
  const auto now = fs::file_time_type::clock::now();
  // Set after start_server, whose fresh record would otherwise be the newest. With two hours and
  // one hour ahead, the client has to get past both dead ends to reach the live window.
  fs::last_write_time(stale_record, now + std::chrono::hours(2));
  fs::last_write_time(windows_ + "/4194304.pipe", now + std::chrono::hours(1));
  EXPECT_EQ(run_client("/after/stale"), 0);
  ASSERT_TRUE(window_.wait_forwarded(1));
  EXPECT_THAT(queued(), ElementsAre(OpenedFolder{"/after/stale", {}}));
}

TEST_F(HandoffTest, TheWindowFocusedLastReceivesTheFolder) {
  ChildProcess other({HANDOFF_PEER, "server", data_});
  ASSERT_EQ(other.read_line(), "ready");
  start_server();
  const std::string other_record = windows_ + "/" + record_file_name(other.pid());
  // A record's modification time stands for its window's last focus; an hour ahead puts the other
  // window before this one.
  fs::last_write_time(other_record, fs::file_time_type::clock::now() + std::chrono::hours(1));

  EXPECT_EQ(run_client("/to/other"), 0);
  // The other process emptied its inbox at startup, so the folder comes out as a printed event.
  EXPECT_EQ(other.read_line(), R"(open-folder {"path":"/to/other","select":[]})");

  fs::last_write_time(other_record, fs::file_time_type::clock::now() - std::chrono::hours(1));
  server_->touch_record();
  EXPECT_EQ(run_client("/to/us"), 0);
  ASSERT_TRUE(window_.wait_forwarded(1));
  EXPECT_THAT(queued(), ElementsAre(OpenedFolder{"/to/us", {}}));

  // The peer's server runs until its input ends, so this makes it return normally and clean up,
  // unlike a kill.
  other.close_input();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_FALSE(fs::exists(other_record)) << "a window that ends removes its record";
}

TEST_F(HandoffTest, AnotherUsersConnectionIsRefused) {
  if (::geteuid() != 0) GTEST_FAIL() << "needs root to run a client as another user";
  start_server();
  const std::string socket = server_->socket_path();
  auto run_as_nobody = [&] {
    // setpriv replaces itself with the peer, so the exit code is the peer's own: 3 when it could
    // not connect, 2 when it connected but got no "ok".
    ChildProcess client({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", HANDOFF_PEER, "raw",
                         socket, R"("/from/nobody")"});
    return client.wait();
  };
  // Let the other user reach the data folder; the windows folder stays private.
  for (fs::path folder = data_; folder != temp_.path().parent_path(); folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  EXPECT_EQ(run_as_nobody(), 3) << "the private windows folder keeps other users from the socket";

  // With the folder and socket opened to everyone, the listener's own check refuses the peer.
  fs::permissions(windows_, fs::perms::all);
  fs::permissions(socket, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  // A 2 instead of the earlier 3 shows that the connection now succeeds and that the refusal comes
  // from the listener.
  EXPECT_EQ(run_as_nobody(), 2) << "closed without \"ok\"";
  EXPECT_TRUE(queued().empty());

  EXPECT_EQ(run_client("/same/user"), 0) << "the listener goes on serving its own user";
}

TEST_F(HandoffTest, StartReplacesADeadSocketButNotALiveOne) {
  // No server has run yet, so the folder has to be made before the test can listen in it.
  ASSERT_THAT(os::make_private_folders(windows_), IsOk());
  {
    auto dead = os::listen_seqpacket(windows_, socket_file_name(::getpid()), 0600);
    ASSERT_THAT(dead, IsOk());
  }  // closed: the file stays, nobody listens
  start_server();
  // Same process, hence the same socket name, but now with a live listener behind it. The hand-off
  // below shows that the refused start left that listener's socket and record in place.
  EXPECT_THAT(start_handoff_server(data_, inbox_, window_, resolve_, pool_),
              FailsWith(base::ErrorKind::already_exists));
  EXPECT_EQ(run_client("/still/served"), 0);
  ASSERT_TRUE(window_.wait_forwarded(1));
}

TEST_F(HandoffTest, RemovingTheRecordEndsTheHandOff) {
  start_server();
  server_->remove_record();
  server_->touch_record();
  EXPECT_FALSE(fs::exists(server_->record_path())) << "a touch never brings the record back";
  // The server is still running with its socket in place; clients find a window through its
  // record, so without one it gets nothing.
  EXPECT_FALSE(send_to_running_window(data_, "/x"));
  // Copied because the server that supplies the path is destroyed on the next line.
  const std::string socket = server_->socket_path();
  server_.reset();
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
}  // namespace handoff
