/*
 * Prepares keys, configuration and an ssh wrapper in a temporary folder, then starts sshd on the
 * first port where it reports listening. The constructor works in that order and, on failure,
 * leaves a reason in failure_ with server_ null, so check started() first. Tests put
 * wrapper_path() on PATH through ScopedPath; the wrapper then logs each call to files that runs()
 * and last_arguments() read back.
 */
#include "sshd_peer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "os/item_changes.h"
#include "os/wakeup.h"

namespace sshfs_testing {
namespace {

// Gives the login name for the client configuration; root is recognised by uid when USER is unset.
std::string user_name() {
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') return user;
  return ::getuid() == 0 ? "root" : "";
}

// Waits for sshd's "Server listening" line; false when it exits or says nothing within 10 s.
bool wait_listening(int error_fd) {
  // Output is accumulated because the awaited text may be split across two reads.
  std::string seen;
  // One deadline covers the whole loop, so other output from sshd cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[1024];
  while (seen.find("Server listening on") == std::string::npos) {
    auto waited = os::wait_readable(error_fd, nullptr, deadline);
    if (!waited || *waited != os::WaitOutcome::ready) return false;
    auto got = os::read_some(error_fd, buffer, sizeof buffer);
    if (!got || *got == 0) return false;
    seen.append(buffer, *got);
  }
  return true;
}

}  // namespace

bool has_ipv6_loopback() {
  std::ifstream addresses("/proc/net/if_inet6");
  for (std::string line; std::getline(addresses, line);) {
    // Each line starts with an address as 32 hex digits without colons, which makes ::1 this
    // string. If the file can't be opened, the loop never runs and the answer is false.
    if (line.starts_with("00000000000000000000000000000001")) return true;
  }
  return false;
}

int run_program(const std::vector<std::string>& argv) {
  os::ChildSpawn spawn;
  spawn.argv = argv;
  spawn.input = spawn.output = spawn.error = os::ChildStream::null;
  auto child = os::ChildProcess::spawn(spawn);
  if (!child) return -1;
  return (*child)->wait_for_exit();
}

SshdPeer::SshdPeer(Options options) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string t = dir_.str();
  std::filesystem::create_directories(t + "/root");
  std::filesystem::create_directories(t + "/bin");
  std::filesystem::create_directories("/run/sshd");
  // Only client_key is put into authorized_keys below; other_key stays a key the server does not
  // accept.
  for (const char* key : {"host_key", "client_key", "other_key"}) {
    if (run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", t + "/" + key}) != 0) {
      failure_ = "ssh-keygen failed";
      return;
    }
  }
  {
    std::ifstream key(t + "/client_key.pub");
    std::string line;
    std::getline(key, line);
    std::ofstream authorized(t + "/authorized_keys");
    // sshd honours this key option only with PermitUserEnvironment, which is added to its
    // configuration under the same condition.
    if (!options.user_path.empty()) authorized << "environment=\"PATH=" << options.user_path << "\" ";
    authorized << line << "\n";
  }
  dir_.write("known_hosts", "");

  // runs.log grows by a line per call, while arguments.log is rewritten and holds just the latest
  // one. The real ssh is run by absolute path, since looking it up on PATH could find this wrapper
  // again.
  dir_.write("bin/ssh", "#!/bin/sh\necho run >> " + t + "/runs.log\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                            t + "/arguments.log\nexec /usr/bin/ssh -F " + t + "/ssh_config \"$@\"\n");
  std::filesystem::permissions(t + "/bin/ssh", std::filesystem::perms::owner_all);

  // Deriving the port from the pid spreads concurrent test processes apart. Pid 45678 gives base
  // 25678, then 25685, 25692 and so on in steps of 7, for at most 20 attempts.
  const int base = 20'000 + static_cast<int>(::getpid() % 20'000);
  for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
    port_ = base + attempt * 7;
    std::string config = std::string(options.also_ipv6 ? "ListenAddress ::1\n" : "") + "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) + "\nHostKey " + t +
                         "/host_key\nPidFile " + t + "/sshd.pid\nAuthorizedKeysFile " + t +
                         "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                         "UsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n";
    if (!options.user_path.empty()) config += "PermitUserEnvironment yes\n";
    if (options.sftp_subsystem) config += "Subsystem sftp /usr/lib/openssh/sftp-server -d " + t + "/root\n";
    dir_.write("sshd_config", config);
    // Test mode checks the configuration and keys without listening, so a refusal here isn't about
    // a busy port and trying another would not help.
    if (run_program({"/usr/sbin/sshd", "-t", "-f", t + "/sshd_config"}) != 0) {
      failure_ = "sshd -t refused the configuration";
      return;
    }
    os::ChildSpawn spawn;
    // -D keeps sshd in the foreground, so the child's pid is the server's own; -e sends its log to
    // stderr, where wait_listening reads it.
    spawn.argv = {"/usr/sbin/sshd", "-D", "-e", "-f", t + "/sshd_config"};
    spawn.input = spawn.output = os::ChildStream::null;
    auto child = os::ChildProcess::spawn(spawn);
    if (!child) {
      failure_ = child.error().message;
      return;
    }
    os::UniqueFd error = (*child)->take_error();
    // server_ is set only once sshd listens, which also ends the loop; otherwise the next port is
    // tried.
    if (wait_listening(error.get())) server_ = *child;
  }
  if (!server_) {
    failure_ = "sshd did not start";
    return;
  }
  add_client_config("Host testhost\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) + "\n  User " +
                    user_name() + "\n  IdentityFile " + t + "/client_key\n  IdentitiesOnly yes\n" +
                    "  UserKnownHostsFile " + t + "/known_hosts\n");
}

SshdPeer::~SshdPeer() {
  // Destroying the child kills the server by its pid and reaps it.
  server_.reset();
}

// Appending matters because ssh uses the first value it finds for an option: later blocks can add
// settings for testhost but not override those written by the constructor.
void SshdPeer::add_client_config(const std::string& text) {
  std::ofstream(dir_.str() + "/ssh_config", std::ios::app) << text;
}

std::vector<std::string> SshdPeer::last_arguments() const {
  std::vector<std::string> arguments;
  std::ifstream log(dir_.str() + "/arguments.log");
  for (std::string line; std::getline(log, line);) arguments.push_back(line);
  return arguments;
}

// Counts one line per wrapper call; before the first call there is no log and the result is 0.
int SshdPeer::runs() const {
  std::ifstream log(dir_.str() + "/runs.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) ++count;
  return count;
}

std::string SshdPeer::wrapper_path() const {
  const char* path = std::getenv("PATH");
  return dir_.str() + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin");
}

// Changes PATH for the whole process, so programs started meanwhile inherit it; nested instances
// unwind in reverse order.
ScopedPath::ScopedPath(const std::string& path) {
  const char* saved = std::getenv("PATH");
  saved_ = saved != nullptr ? saved : "";
  ::setenv("PATH", path.c_str(), 1);
}

ScopedPath::~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

}  // namespace sshfs_testing
