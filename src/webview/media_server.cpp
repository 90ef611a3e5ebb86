#include "webview/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "os/full_io.h"
#include "os/system_path.h"
#include "os/wakeup.h"
#include "webview/local_file.h"
#include "webview/random_token.h"

namespace webview {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxConnections = 16;
// A connection has this long for each request head, from when the server begins to wait for it; a keep-alive
// connection that stays quiet for this long is closed, and the client opens a new one when it needs one.
constexpr auto kRequestWait = std::chrono::seconds(5);
// The page grants a file over the IPC scheme just before it hands the URL to a media element; the two
// travel separately, so a request may arrive a moment before its grant.
constexpr auto kGrantWait = std::chrono::seconds(2);

bool is_hex_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out;
  for (char c : text) out += lower(c);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

struct Request {
  std::string method;
  std::string target;
  std::string version;
  std::map<std::string, std::string> headers;  // lower-case names; the first of repeated names counts

  std::optional<std::string_view> header(const std::string& name) const {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return std::string_view(found->second);
  }
};

std::optional<Request> parse_request(std::string_view head) {
  Request request;
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t space1 = line.find(' ');
  std::size_t space2 = line.rfind(' ');
  if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
  request.method = std::string(line.substr(0, space1));
  request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
  request.version = std::string(line.substr(space2 + 1));
  if (!request.version.starts_with("HTTP/1.")) return std::nullopt;
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.emplace(lowered(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = os::retry_interrupted([&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (sent < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Sends exactly `length` bytes of the file from `offset`. False when the connection failed or the file ended
// early; the caller then closes the connection, so the client sees a body shorter than announced and never
// takes it for the whole.
bool send_file_range(int socket, int file, std::uint64_t offset, std::uint64_t length) {
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20));
    const ssize_t sent = os::retry_interrupted([&] { return ::sendfile(socket, file, &position, chunk); });
    if (sent <= 0) return false;
    length -= static_cast<std::uint64_t>(sent);
  }
  return true;
}

struct Grant {
  std::string path;
  bool pinned = false;
  dev_t device = 0;
  ino_t inode = 0;
};

}  // namespace

struct MediaServer::State {
  os::UniqueFd listener;
  std::optional<os::Wakeup> stop;
  std::uint16_t port = 0;
  std::string token;
  std::string host;  // "127.0.0.1:<port>", the only Host header answered

  std::mutex mutex;
  std::condition_variable granted;
  bool stopping = false;
  std::map<std::string, Grant, std::less<>> grants;
  struct Connection {
    std::optional<Clock::time_point> waiting_since;  ///< set while the server waits for a request head
    bool evicted = false;                            ///< shut down to make room; its thread is ending
  };
  std::map<int, Connection> connections;  // by descriptor; a descriptor is closed only after its entry goes

  std::thread acceptor;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers;  // acceptor thread only, until it is joined

  void accept_loop();
  // Under `mutex`: whether a new connection may be served, after shutting down the connection that has
  // waited longest for its request when every slot is taken. Connections busy answering are never taken.
  bool make_room();
  void serve_connection(int fd);
  // Marks `fd` as waiting for a request head, or as done with it; false when the connection was taken.
  bool set_waiting(int fd, bool waiting);
  // False when the connection must close.
  bool answer(int fd, const Request& request);
  std::optional<std::string> wait_for_grant(std::string_view id);
  base::Result<OpenFile> open_granted(std::string_view id, const std::string& path);
};

namespace {

struct Status {
  int code;
  const char* reason;
};

std::string head_text(Status status, std::initializer_list<std::pair<const char*, std::string>> headers,
                      bool keep_alive) {
  std::string text = "HTTP/1.1 " + std::to_string(status.code) + " " + status.reason + "\r\n";
  for (const auto& [name, value] : headers) text += std::string(name) + ": " + value + "\r\n";
  // Only the program's page may read the answers from a script; media elements need no such header.
  text += "Access-Control-Allow-Origin: plovik://localhost\r\n";
  text += "Access-Control-Expose-Headers: Accept-Ranges, Content-Length, Content-Range\r\n";
  text += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  text += "\r\n";
  return text;
}

bool send_text(int fd, Status status, const std::string& body, bool keep_alive,
               std::initializer_list<std::pair<const char*, std::string>> extra = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status.code) + " " + status.reason + "\r\n";
  head += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : extra) head += std::string(name) + ": " + value + "\r\n";
  // The page reads a refusal's text to show it where the player stands.
  head += "Access-Control-Allow-Origin: plovik://localhost\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return send_all(fd, head + body) && keep_alive;
}

bool send_plain(int fd, Status status, bool keep_alive, std::initializer_list<std::pair<const char*, std::string>>
                                                            extra = {}) {
  return send_text(fd, status, std::string(status.reason) + "\n", keep_alive, extra);
}

}  // namespace

void MediaServer::State::accept_loop() {
  for (;;) {
    auto outcome = os::wait_readable(listener.get(), &*stop, Clock::time_point::max());
    if (!outcome || *outcome == os::WaitOutcome::stopped) break;
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex);
      if (stopping || !make_room()) {
        ::close(fd);
        continue;
      }
      connections.emplace(fd, Connection{Clock::now(), false});
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread([this, fd, done] {
                         serve_connection(fd);
                         done->store(true);
                       }),
                       done});
  }
  for (Worker& worker : workers) worker.thread.join();
  workers.clear();
}

bool MediaServer::State::make_room() {
  std::size_t serving = 0;
  auto longest = connections.end();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (it->second.evicted) continue;
    ++serving;
    if (it->second.waiting_since &&
        (longest == connections.end() || *it->second.waiting_since < *longest->second.waiting_since)) {
      longest = it;
    }
  }
  if (serving < kMaxConnections) return true;
  if (longest == connections.end()) return false;
  // Its thread sees the end of the connection at once and closes it.
  ::shutdown(longest->first, SHUT_RDWR);
  longest->second.evicted = true;
  return true;
}

bool MediaServer::State::set_waiting(int fd, bool waiting) {
  std::lock_guard lock(mutex);
  Connection& connection = connections.at(fd);
  if (connection.evicted) return false;
  connection.waiting_since = waiting ? std::optional(Clock::now()) : std::nullopt;
  return true;
}

void MediaServer::State::serve_connection(int fd) {
  std::string buffer;
  bool open = true;
  while (open && set_waiting(fd, true)) {
    const auto deadline = Clock::now() + kRequestWait;
    std::size_t end = buffer.find("\r\n\r\n");
    while (end == std::string::npos) {
      if (buffer.size() > kMaxHeaderBytes) {
        send_plain(fd, {431, "Request Header Fields Too Large"}, false);
        open = false;
        break;
      }
      auto outcome = os::wait_readable(fd, &*stop, deadline);
      if (!outcome || *outcome != os::WaitOutcome::ready) {
        open = false;
        break;
      }
      char chunk[4096];
      const ssize_t got = os::retry_interrupted([&] { return ::recv(fd, chunk, sizeof chunk, 0); });
      if (got <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
      end = buffer.find("\r\n\r\n");
    }
    if (!open || !set_waiting(fd, false)) break;
    std::optional<Request> request = parse_request(std::string_view(buffer).substr(0, end + 2));
    buffer.erase(0, end + 4);
    if (!request) {
      send_plain(fd, {400, "Bad Request"}, false);
      break;
    }
    // Requests with a body are not part of this server's protocol; the connection ends after the answer.
    if (request->header("content-length").value_or("0") != "0" || request->header("transfer-encoding")) {
      send_plain(fd, {400, "Bad Request"}, false);
      break;
    }
    open = answer(fd, *request);
  }
  std::lock_guard lock(mutex);
  connections.erase(fd);
  ::close(fd);
}

std::optional<std::string> MediaServer::State::wait_for_grant(std::string_view id) {
  std::unique_lock lock(mutex);
  auto deadline = Clock::now() + kGrantWait;
  for (;;) {
    auto found = grants.find(id);
    if (found != grants.end()) return found->second.path;
    if (stopping || granted.wait_until(lock, deadline) == std::cv_status::timeout) {
      found = grants.find(id);
      if (found != grants.end()) return found->second.path;
      return std::nullopt;
    }
  }
}

base::Result<OpenFile> MediaServer::State::open_granted(std::string_view id, const std::string& path) {
  auto file = open_regular_file(path, LinkKind::follow);
  if (!file) return file;
  std::lock_guard lock(mutex);
  Grant& grant = grants.find(id)->second;
  if (!grant.pinned) {
    grant.pinned = true;
    grant.device = file->device;
    grant.inode = file->inode;
  } else if (grant.device != file->device || grant.inode != file->inode) {
    return base::fail(base::ErrorKind::not_found, path + ": no longer the file that was granted");
  }
  return file;
}

bool MediaServer::State::answer(int fd, const Request& request) {
  bool keep_alive = request.version == "HTTP/1.1" && lowered(request.header("connection").value_or("")) != "close";
  // Only the loopback address with our port: a name that a foreign site made resolve to 127.0.0.1 (DNS
  // rebinding) carries that name here and is refused.
  if (request.header("host").value_or("") != host) return send_plain(fd, {403, "Forbidden"}, keep_alive);
  const bool head_only = request.method == "HEAD";
  if (request.method != "GET" && !head_only) {
    return send_plain(fd, {405, "Method Not Allowed"}, keep_alive, {{"Allow", "GET, HEAD"}});
  }
  std::string_view target = request.target;
  if (std::size_t query = target.find_first_of("?#"); query != std::string_view::npos) target = target.substr(0, query);
  // "/<token>/<id>" and nothing else; the id was granted by the page, so no path ever comes from the URL.
  bool well_formed = target.size() == 1 + 32 + 1 + 32 && target[0] == '/' && target[33] == '/';
  std::string_view id = well_formed ? target.substr(34) : std::string_view();
  if (!well_formed || !same_secret(target.substr(1, 32), token) || !is_hex_id(id)) {
    return send_plain(fd, {404, "Not Found"}, keep_alive);
  }
  std::optional<std::string> path = wait_for_grant(id);
  if (!path) return send_plain(fd, {404, "Not Found"}, keep_alive);
  // Here on the connection's thread, not at the grant on the main thread: the check may read the folder. A
  // path shown alike with another item is refused in the check's own words, which the page's player shows.
  if (auto checked = os::check_shown_names(*path); !checked) {
    return send_text(fd, {400, "Bad Request"}, checked.error().message, keep_alive);
  }
  auto file = open_granted(id, *path);
  if (!file) {
    if (file.error().kind == base::ErrorKind::permission) return send_plain(fd, {403, "Forbidden"}, keep_alive);
    return send_plain(fd, {404, "Not Found"}, keep_alive);
  }

  ByteRange range = parse_byte_range(request.header("range"), file->size);
  std::string type(media_type_for(*path));
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    return send_plain(fd, {416, "Range Not Satisfiable"}, keep_alive,
                      {{"Content-Range", range.content_range(file->size)}});
  }
  std::uint64_t first = 0;
  std::uint64_t length = file->size;
  std::string head;
  if (range.kind == ByteRange::Kind::part) {
    first = range.first;
    length = range.length();
    head = head_text({206, "Partial Content"},
                     {{"Content-Type", type},
                      {"Content-Length", std::to_string(length)},
                      {"Content-Range", range.content_range(file->size)},
                      {"Accept-Ranges", "bytes"}},
                     keep_alive);
  } else {
    head = head_text({200, "OK"},
                     {{"Content-Type", type}, {"Content-Length", std::to_string(length)}, {"Accept-Ranges", "bytes"}},
                     keep_alive);
  }
  if (!send_all(fd, head)) return false;
  if (head_only) return keep_alive;
  return send_file_range(fd, file->fd.get(), first, length) && keep_alive;
}

MediaServer::MediaServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

base::Result<std::unique_ptr<MediaServer>> MediaServer::start() {
  auto state = std::make_shared<State>();
  auto token = random_token();
  if (!token) return base::fail(token.error());
  state->token = std::move(*token);
  auto stop = os::Wakeup::create();
  if (!stop) return base::fail(stop.error());
  state->stop.emplace(std::move(*stop));

  os::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open()) return base::fail(std::string("cannot open the media socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0) {
    return base::fail(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return base::fail(std::string("cannot read the media port: ") + std::strerror(errno));
  }
  state->port = ntohs(address.sin_port);
  state->host = "127.0.0.1:" + std::to_string(state->port);
  state->listener = std::move(listener);
  State* raw = state.get();
  state->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(state)));
}

MediaServer::~MediaServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Wakes connection threads blocked in a send to a client that stopped reading.
    for (const auto& [fd, connection] : state_->connections) ::shutdown(fd, SHUT_RDWR);
  }
  state_->granted.notify_all();
  state_->stop->signal();
  state_->acceptor.join();
}

std::uint16_t MediaServer::port() const { return state_->port; }

const std::string& MediaServer::token() const { return state_->token; }

std::string MediaServer::origin() const { return "http://" + state_->host; }

std::string MediaServer::url(std::string_view id) const {
  return origin() + "/" + state_->token + "/" + std::string(id);
}

base::Status MediaServer::grant(std::string_view id, std::string_view path) {
  if (!is_hex_id(id)) return base::fail(base::ErrorKind::invalid_input, "A media id is 32 hexadecimal digits");
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return base::fail(base::ErrorKind::invalid_input, "A media file needs an absolute path");
  }
  std::lock_guard lock(state_->mutex);
  auto [found, inserted] = state_->grants.try_emplace(std::string(id), Grant{std::string(path)});
  if (!inserted && found->second.path != path) {
    return base::fail(base::ErrorKind::invalid_input, "The media id is already given to another file");
  }
  state_->granted.notify_all();
  return {};
}

}  // namespace webview
