/*
 * Prepares and runs the two vsftpd servers the FTP tests talk to. The constructor builds the
 * served folders and a certificate in a temporary directory, then starts the explicit server and
 * after it the implicit one; each gets a configuration file of its own on a free loopback port. A
 * step that fails leaves its reason in failure_ and a null server pointer, which is how callers
 * notice. The suite fixture holds one such pair for its cases and points SSL_CERT_FILE at the
 * certificate meanwhile.
 */
#include "vsftpd_peer.h"

#include <cstdlib>
#include <filesystem>

#include "os/tcp_socket.h"
#include "support/waiting.h"

namespace ftp_testing {
namespace {

// Gives the program's exit code, or -1 when it could not be started, so a caller comparing with 0
// covers both failures.
int run_program(const std::vector<std::string>& argv) {
  os::ChildSpawn spawn;
  spawn.argv = argv;
  spawn.input = spawn.output = spawn.error = os::ChildStream::null;
  auto child = os::ChildProcess::spawn(spawn);
  if (!child) return -1;
  return (*child)->wait_for_exit();
}

// Lets the system choose a port by listening on one, then gives it up on return. The port is free
// only at that moment: another process may take it before vsftpd binds it, which is why start()
// asks for a new one at each attempt. 0 means that none could be had.
int free_port() {
  auto listener = os::listen_loopback_tcp();
  if (!listener) return 0;
  auto address = os::local_address(listener->get());
  return address ? address->port : 0;
}

bool accepts_connections(int port) {
  os::SocketAddress address;
  address.address = {127, 0, 0, 1};
  address.port = static_cast<std::uint16_t>(port);
  auto fd = os::start_tcp_connect(address);
  if (!fd) return false;
  // A connecting socket turns writable when the attempt ends, whether it succeeded or not;
  // finish_tcp_connect then tells which.
  os::wait_socket(fd->get(), os::SocketWaitKind::writable,
                  std::chrono::steady_clock::now() + std::chrono::seconds(5), nullptr);
  return os::finish_tcp_connect(fd->get()) == 0;
}

}  // namespace

VsftpdPeer::VsftpdPeer(std::uint64_t max_rate) : max_rate_(max_rate) {
  const std::string t = dir_.str();
  std::filesystem::create_directories(t + "/ftp/pub");
  std::filesystem::create_directories(t + "/empty");
  // -nodes leaves the key without a passphrase, which nobody could type for the server. The
  // alternative names cover both the host name and the loopback addresses, so clients may connect
  // by either.
  if (run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/key.pem", "-out",
                   t + "/cert.pem", "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"}) != 0) {
    failure_ = "openssl could not make the test certificate";
    return;
  }
  explicit_server_ = start("explicit", false, explicit_port_);
  if (explicit_server_) implicit_server_ = start("implicit", true, implicit_port_);
}

std::shared_ptr<os::ChildProcess> VsftpdPeer::start(const std::string& name, bool implicit, int& port) {
  const std::string t = dir_.str();
  for (int attempt = 0; attempt < 10; ++attempt) {
    port = free_port();
    // Written again at each attempt because it carries the port. background=NO keeps the server in
    // the process spawned here, whose pid the destructor relies on. The log is named after the
    // server, and log_path() expects "explicit.log".
    dir_.write(name + ".conf",
               "listen=YES\nbackground=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
               "run_as_launching_user=YES\nlisten_address=127.0.0.1\nlisten_port=" +
                   std::to_string(port) +
                   "\nanonymous_enable=YES\nlocal_enable=NO\nanon_root=" + t +
                   "/ftp\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                   "anon_other_write_enable=YES\nanon_umask=022\nsecure_chroot_dir=" + t +
                   "/empty\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_data_ssl=NO\nforce_anon_logins_ssl=NO\n"
                   "rsa_cert_file=" + t + "/cert.pem\nrsa_private_key_file=" + t + "/key.pem\n" +
                   (implicit ? "implicit_ssl=YES\n" : "") + "anon_max_rate=" + std::to_string(max_rate_) + "\nxferlog_enable=YES\nvsftpd_log_file=" + t + "/" + name + ".log\n");
    os::ChildSpawn spawn;
    spawn.argv = {"/usr/sbin/vsftpd", t + "/" + name + ".conf"};
    spawn.input = spawn.output = spawn.error = os::ChildStream::null;
    auto child = os::ChildProcess::spawn(spawn);
    if (!child) {
      failure_ = child.error().message;
      return nullptr;
    }
    // A running child is not yet a listening one, so readiness is proved by connecting. After ten
    // seconds without success the loop goes on with another port.
    if (testing_support::eventually([&] { return accepts_connections(port); }, std::chrono::seconds(10))) {
      return *child;
    }
  }
  failure_ = "vsftpd did not start";
  return nullptr;
}

VsftpdPeer::~VsftpdPeer() {
  // Destroying the children kills the servers by their pids and reaps them.
  explicit_server_.reset();
  implicit_server_.reset();
}

ftp::Credentials VsftpdPeer::credentials(const std::string& security, const std::string& host) const {
  ftp::Credentials credentials;
  credentials.connection.host = host;
  // Anything but "implicit" goes to the explicit server, which also takes plain logins.
  credentials.connection.port =
      static_cast<std::uint16_t>(security == "implicit" ? implicit_port_ : explicit_port_);
  credentials.connection.username = "anonymous";
  credentials.connection.security = security;
  credentials.password = secrets::SecretText(std::string_view("guest@example.org"));
  return credentials;
}

void VsftpdSuite::SetUpTestSuite() {
  peer = new VsftpdPeer();
  // Has to be in place before a test builds a TLS configuration that should trust the servers.
  setenv("SSL_CERT_FILE", peer->certificate().c_str(), 1);
}

void VsftpdSuite::TearDownTestSuite() {
  unsetenv("SSL_CERT_FILE");
  delete peer;
  peer = nullptr;
}

}  // namespace ftp_testing
