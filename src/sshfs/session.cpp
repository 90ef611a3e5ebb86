/*
 * Opens and ends SFTP sessions that run over an ssh child process, and words the failures.
 * open_connection checks the host, spawns ssh, hands the child and its standard error to a
 * SessionTask, then starts the SFTP client on the two remaining pipes while a watchdog thread
 * holds the time limit. The reader thread fills a StderrTail, which on failure is read only after
 * the task has stopped, and gives both the error kind and the message. The child, the alive flag
 * and the tail are shared between threads; the task's waiter thread joins its reader thread, so
 * stopping the task ends both.
 */
#include "sshfs/session.h"

#include <netdb.h>

#include <algorithm>
#include <clocale>

#include "base/unicode.h"
#include "location/location.h"
#include "os/item_changes.h"
#include "os/system_error.h"

namespace sshfs {
namespace {

constexpr std::size_t kStderrRead = 4'096;
constexpr auto kStderrReaderWait = std::chrono::seconds(5);

std::string trimmed_text(std::string_view bytes) {
  const std::string text = base::to_display_utf8(bytes);
  return std::string(base::trim_white_space(text));
}

/// The resolver's untranslated text of `code`, as ssh (which never sets its message language) writes it.
std::string resolver_text(int code) {
  const locale_t plain = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  if (plain == locale_t{}) return ::gai_strerror(code);
  // uselocale switches the calling thread only, so other threads keep their language while this
  // text is fetched.
  const locale_t before = ::uselocale(plain);
  // Copied while the plain locale is still in force, because the returned pointer may refer to
  // text that belongs to it.
  std::string text = ::gai_strerror(code);
  ::uselocale(before);
  ::freelocale(plain);
  return text;
}

/// The kind of the error number whose C library text is `text`; none when no number has that text.
std::optional<base::ErrorKind> system_error_kind(std::string_view text) {
  constexpr int kLastErrorNumber = 200;
  // Tries the numbers from 1 upward, so when two numbers share a text the lower one gives the
  // kind.
  for (int number = 1; number <= kLastErrorNumber; ++number) {
    if (os::error_text(number) == text) return os::error_kind(number);
  }
  return std::nullopt;
}

/// The kind of the resolver code whose text is `text`; a system error's text is looked up as one.
std::optional<base::ErrorKind> resolver_error_kind(std::string_view text) {
  for (int code : {EAI_NONAME, EAI_NODATA}) {
    if (resolver_text(code) == text) return base::ErrorKind::unknown_host;
  }
  for (int code : {EAI_AGAIN, EAI_FAIL}) {
    if (resolver_text(code) == text) return base::ErrorKind::unreachable;
  }
  return system_error_kind(text);
}

}  // namespace

std::optional<base::ErrorKind> connect_error_kind(std::string_view stderr_bytes) {
  static constexpr std::string_view kConnect = "connect to host ";
  static constexpr std::string_view kResolve = "Could not resolve hostname ";
  std::optional<base::ErrorKind> kind;
  std::size_t start = 0;
  while (start < stderr_bytes.size()) {
    std::size_t end = stderr_bytes.find('\n', start);
    if (end == std::string_view::npos) end = stderr_bytes.size();
    std::string_view line = stderr_bytes.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that holds both phrases counts as a connect report, and its reason is then looked up
    // among the system errors only.
    const bool connect = line.find(kConnect) != std::string_view::npos;
    const bool resolve = !connect && line.find(kResolve) != std::string_view::npos;
    // The last ": " is the one wanted, since the line may hold earlier ones: "ssh: connect to host
    // box port 22: Connection refused" gives the reason "Connection refused", which leads to
    // ECONNREFUSED.
    const std::size_t colon = line.rfind(": ");
    if ((!connect && !resolve) || colon == std::string_view::npos) continue;
    const std::string_view reason = line.substr(colon + 2);
    const auto found = connect ? system_error_kind(reason) : resolver_error_kind(reason);
    // A reason without a known text leaves the kind from an earlier line in place.
    if (found) kind = found;
  }
  return kind;
}

void StderrTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  bytes_.append(bytes);
  // Drops the oldest bytes first: 16,000 held plus 1,000 new make 17,000, so 616 go from the front
  // and 16,384 stay. The cut may fall inside a line or a character.
  if (bytes_.size() > kCapacity) bytes_.erase(0, bytes_.size() - kCapacity);
}

std::string StderrTail::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::vector<std::string> ssh_command() {
  // ssh takes the first value it meets for an option and reads its command line before its
  // configuration files, so these settings win over the user's own. With a probe every 30 s and 3
  // allowed to go unanswered, a silent server is given up after about 90 s.
  return {"ssh",
          "-T",
          "-o", "BatchMode=yes",
          "-o", "StrictHostKeyChecking=accept-new",
          "-o", "ControlMaster=no",
          "-o", "ControlPath=none",
          "-o", "ClearAllForwardings=yes",
          "-o", "ServerAliveCountMax=3",
          "-o", "ConnectTimeout=15",
          "-o", "ServerAliveInterval=30"};
}

base::Status validate_host(std::string_view host) {
  if (host.find('/') == std::string_view::npos && location::is_safe_server_target_host(host)) return {};
  return base::fail(base::ErrorKind::invalid_input,
                    "\u201c" + base::to_display_utf8(host) +
                        "\u201d is not a valid host: use a name from ~/.ssh/config or user@host[:port]");
}

std::string ssh_destination(std::string_view host) {
  if (std::count(host.begin(), host.end(), ':') == 1) return "ssh://" + std::string(host);
  return std::string(host);
}

SessionTask::SessionTask(std::shared_ptr<os::ChildProcess> child, os::UniqueFd error,
                         std::shared_ptr<std::atomic<bool>> alive, std::shared_ptr<StderrTail> tail)
    : child_(std::move(child)),
      alive_(std::move(alive)),
      tail_(std::move(tail)),
      reader_stop_(os::Wakeup::create().value()) {
  // Started before the waiter, because watch() joins reader_ and needs the thread to be there. The
  // lambda owns the descriptor and is mutable so that it can pass it on to drain().
  reader_ = std::thread([this, error = std::move(error)]() mutable { drain(std::move(error)); });
  waiter_ = std::thread([this] { watch(); });
}

SessionTask::~SessionTask() { stop(); }

void SessionTask::stop() {
  // The kill is what lets wait_for_exit return in the waiter, so it has to come before the join.
  // The reader is not joined here, since watch() does that. Calls from two threads must not
  // overlap, as joinable and join run without a lock.
  child_->kill();
  if (waiter_.joinable()) waiter_.join();
}

void SessionTask::drain(os::UniqueFd error) {
  char buffer[kStderrRead];
  for (;;) {
    // No time limit applies here; the loop ends when the stream ends, a wait or read fails, or
    // watch() signals reader_stop_.
    auto waited = os::wait_readable(error.get(), &reader_stop_, std::chrono::steady_clock::time_point::max());
    if (!waited || *waited != os::WaitOutcome::ready) break;
    auto got = os::read_some(error.get(), buffer, sizeof buffer);
    if (!got || *got == 0) break;
    tail_->append(std::string_view(buffer, *got));
  }
  std::lock_guard lock(mutex_);
  reader_done_ = true;
  reader_done_changed_.notify_all();
}

void SessionTask::watch() {
  child_->wait_for_exit();
  // Cleared before the wait for the reader, so that users of the flag learn of the end at once and
  // not up to 5 s later.
  alive_->store(false);
  {
    // A grandchild of ssh (a ProxyCommand) may keep the standard error open after ssh has gone.
    std::unique_lock lock(mutex_);
    if (!reader_done_changed_.wait_for(lock, kStderrReaderWait, [this] { return reader_done_; })) {
      reader_stop_.signal();
    }
  }
  reader_.join();
}

std::string connect_failure_message(const ssh_config::SshConfigHost& host, std::string_view stderr_bytes,
                                    const std::string& fallback) {
  std::string detail = trimmed_text(stderr_bytes);
  if (detail.empty()) detail = trimmed_text(fallback);
  const std::string& alias = host.alias;
  const std::string summary = host.user + "@" + host.host + ":" + std::to_string(host.port);
  // The tests run on the whole of ssh's text and the first match wins, so a refused login is
  // reported as such even when other lines mention a timeout.
  if (detail.find("Permission denied") != std::string::npos) {
    const std::string key = host.identity_file ? " " + *host.identity_file : "";
    return "Authentication to " + alias + " (" + summary +
           ") failed. Plovik connects with keys only and cannot ask for a password or passphrase: load your key "
           "into the agent (ssh-add" + key + "), or install one on the server (ssh-copy-id " + alias +
           "). ssh said: " + detail;
  }
  if (detail.find("Host key verification failed") != std::string::npos ||
      detail.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) {
    return "The host key of " + alias +
           " does not match ~/.ssh/known_hosts: the server was reinstalled or someone is intercepting the "
           "connection. Check with `ssh " + alias + "` in a terminal. ssh said: " + detail;
  }
  if (detail.find("Could not resolve hostname") != std::string::npos) return "Cannot find " + alias + ": " + detail;
  if (detail.find("timed out") != std::string::npos) return alias + " (" + summary + ") did not answer: " + detail;
  return "Cannot connect to " + alias + " (" + summary + "): " + detail;
}

base::Result<std::unique_ptr<SshConnection>> open_connection(const ssh_config::SshConfigHost& host,
                                                             const ConnectOptions& options) {
  if (auto valid = validate_host(host.alias); !valid) return base::fail(valid.error());
  const std::string destination = ssh_destination(host.alias);

  os::ChildSpawn spawn;
  spawn.argv = ssh_command();
  for (const char* argument : {"-s", "--"}) spawn.argv.emplace_back(argument);
  spawn.argv.push_back(destination);
  spawn.argv.emplace_back("sftp");
  auto started = os::ChildProcess::spawn(spawn);
  if (!started) {
    return base::fail(started.error().kind, "Cannot start OpenSSH: " + started.error().message +
                                                ". Install the OpenSSH client and ensure ssh is on PATH.");
  }
  std::shared_ptr<os::ChildProcess> child = *started;
  os::UniqueFd to_server = child->take_input();
  os::UniqueFd from_server = child->take_output();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto tail = std::make_shared<StderrTail>();
  auto task = std::make_unique<SessionTask>(child, child->take_error(), alive, tail);

  // The limit: a watchdog kills ssh when it runs out, which closes the pipes and ends the SFTP start or
  // the realpath at once.
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;
  bool timed_out = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate covers the case where the opening finishes before this thread starts to wait:
    // `finished` is already true and the wait returns at once.
    if (!finished_changed.wait_for(lock, options.time_limit, [&] { return finished; })) {
      timed_out = true;
      child->kill();
    }
  });
  // Has to run on each path out of the code below, because the thread refers to locals of this
  // function and destroying a joinable std::thread ends the program. After the join, timed_out can
  // be read without the mutex.
  auto end_watchdog = [&] {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    finished_changed.notify_all();
    watchdog.join();
    return timed_out;
  };

  std::string failure;
  std::shared_ptr<SftpClient> client;
  std::string login_dir;
  auto started_client = SftpClient::start(std::move(to_server), std::move(from_server));
  if (!started_client) {
    failure = "SFTP service did not start (is the sftp subsystem enabled?): " + started_client.error().message;
  } else {
    client = *started_client;
    auto login = client->realpath(".");
    if (!login) {
      failure = "cannot find the login directory: " + login.error().message;
    } else {
      login_dir = base::to_display_utf8(*login);
    }
  }
  // Replaces any other failure, and also a success that came just as the limit ran out, since ssh
  // has been killed by then. When ssh wrote nothing, the words "timed out" in this text select the
  // "did not answer" message.
  if (end_watchdog()) failure = "connection or SFTP startup timed out";
  if (!failure.empty()) {
    if (client) client->close();
    client.reset();
    // Joins the waiter, which has joined the reader, so the tail read next no longer changes.
    task->stop();
    const std::string reported = tail->bytes();
    const base::ErrorKind kind =
        connect_error_kind(reported).value_or(timed_out ? base::ErrorKind::unreachable : base::ErrorKind::other);
    return base::fail(kind, connect_failure_message(host, reported, failure));
  }

  auto connection = std::make_unique<SshConnection>();
  connection->host = host.alias;
  connection->login_dir = std::move(login_dir);
  connection->destination = destination;
  connection->sftp = std::move(client);
  connection->alive = std::move(alive);
  connection->task = std::move(task);
  return connection;
}

void close_connection(SshConnection& connection) {
  // Our close never waits on the server: it ends the pipe to ssh and fails what is still pending.
  if (connection.sftp) connection.sftp->close();
  if (connection.task) connection.task->stop();
}

}  // namespace sshfs
