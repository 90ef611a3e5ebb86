/*
 * Starts a private lighttpd as a child process, waits until it takes connections, and reads its
 * access log back for tests. The constructor writes the users file and the configuration before it
 * forks, since the server reads both at startup. After that pid_ and port_ carry the state:
 * running() depends on both, the destructor stops the process that pid_ names, and collection()
 * and location() build addresses from port_. A failed start leaves a text in failure_ instead of
 * throwing.
 */
#include "lighttpd_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/waiting.h"

namespace webdav_testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address are stored in network byte order, hence htons here and htonl below.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

/// A port nobody listens on now: the kernel's choice for a socket bound to port 0.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  int port = 0;
  // Binding to port 0 makes the kernel pick a port, and getsockname tells which. If either call
  // fails, port stays 0, which running() treats as not running.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// A completed connect is the sign of readiness: the server has bound its port and is listening.
// Nothing is sent.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

LighttpdPeer::LighttpdPeer() {
  const std::string t = dir_.str();
  std::filesystem::create_directories(root());
  dir_.write("users", std::string(kDavUser) + ":" + kDavPassword + "\n");
  port_ = free_port();
  // The document root is www, one level above root(), so the URL path /dav/ maps to the folder
  // www/dav. The access log format gives one "METHOD /path" line for a request, the form
  // requests() returns.
  dir_.write("lighttpd.conf",
             "server.document-root = \"" + t + "/www\"\n"
             "server.bind = \"127.0.0.1\"\n"
             "server.port = " + std::to_string(port_) + "\n"
             "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\", \"mod_accesslog\")\n"
             "server.errorlog = \"" + t + "/error.log\"\n"
             "accesslog.filename = \"" + t + "/access.log\"\n"
             "accesslog.format = \"%m %U\"\n"
             "auth.backend = \"plain\"\n"
             "auth.backend.plain.userfile = \"" + t + "/users\"\n"
             "auth.require = (\"/dav/\" => (\"method\" => \"basic\", \"realm\" => \"plovik\", "
             "\"require\" => \"valid-user\"))\n"
             "$HTTP[\"url\"] =~ \"^/dav($|/)\" {\n"
             "  webdav.activate = \"enable\"\n"
             "  webdav.is-readonly = \"disable\"\n"
             "}\n");
  const std::string config = t + "/lighttpd.conf";
  // Taken before the fork, so the child can compare it with its parent's id.
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // The server ends with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl. If the parent was gone before
    // that, the child has a new parent by now and must leave by itself.
    if (::getppid() != parent) ::_exit(1);
    ::execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = child;
  // The wait ends early when the child has exited, instead of running to its time limit. The last
  // pid_ test then turns that early end into a failure.
  if (pid_ <= 0 || !testing_support::eventually([&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          // waitpid has reaped the child, so its id may be given to another process; clearing it
          // keeps the destructor from signalling that one.
          pid_ = -1;
          return true;
        }
        return accepts_connections(port_);
      }) || pid_ <= 0) {
    failure_ = "lighttpd did not start; see " + t + "/error.log";
  }
}

// Waits for the server to end before the members, the temporary folder among them, are destroyed.
// A child that never started or was already reaped has no positive pid_ and is skipped.
LighttpdPeer::~LighttpdPeer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

LighttpdPeer& LighttpdPeer::shared() {
  // Built on the first call and destroyed at normal program exit, so tests in one program share
  // one server, its files and its log.
  static LighttpdPeer peer;
  return peer;
}

// Reads the whole log anew on each call, so a caller can repeat it until an expected line appears.
std::vector<std::string> LighttpdPeer::requests() const {
  std::vector<std::string> lines;
  std::ifstream log(dir_.str() + "/access.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Only whole lines count: the server may be writing the last one.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // Text after the last line break is left out: "GET /a\nGET /b" gives one entry, "GET /a".
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string LighttpdPeer::collection() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav/"; }

// Returns null both when the credentials are refused and when the client cannot be built; the
// reason is dropped, so callers check the pointer.
std::shared_ptr<webdav::WebDavFs> LighttpdPeer::location(runtime::ElasticPool& pool, const std::string& password) const {
  auto credentials = webdav::make_connection(collection(), kDavUser, secrets::SecretText(std::string_view(password)));
  if (!credentials) return nullptr;
  auto built = webdav::build_client(std::move(*credentials), pool);
  return built ? *built : nullptr;
}

}  // namespace webdav_testing
