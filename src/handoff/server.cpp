#include "handoff/server.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "handoff/record.h"
#include "os/files.h"
#include "os/private_folder.h"
#include "os/system_error.h"
#include "os/system_path.h"
#include "os/unix_socket.h"
#include "os/wakeup.h"
#include "os/whole_file.h"

namespace handoff {
namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once; the oldest gives way to a new one beyond this.
constexpr std::size_t kMaxConnections = 32;

/// The text as one JSON string (white space around it allowed), without NUL.
std::optional<std::string> folder_text(const std::string& message) {
  auto text = base::read_json<std::string>(message);
  if (!text || text->find('\0') != std::string::npos) return std::nullopt;
  return std::move(*text);
}

}  // namespace

struct Server::Listener {
  Listener(os::UniqueFd socket, os::Wakeup stop, Inbox& inbox, WindowLink& window, FolderResolver resolve,
           runtime::WorkerPool& pool)
      : socket(std::move(socket)),
        stop(std::move(stop)),
        inbox(inbox),
        window(window),
        resolve(std::make_shared<FolderResolver>(std::move(resolve))),
        pool(pool) {}

  /// One connection being served: it owes the folder message until `deadline`, then, once "ok" went out
  /// for `folder`, the acknowledgement.
  struct Connection {
    os::UniqueFd fd;
    Clock::time_point deadline;
    std::optional<std::string> folder;
  };

  // Every connection is served at once, each with its own deadline, so clients that connect and say nothing
  // only hold a slot until their deadline or until newer ones need it, and never delay a real hand-off.
  void run() {
    std::vector<Connection> connections;
    std::vector<int> fds;
    std::vector<bool> readable;
    for (;;) {
      fds.assign(1, socket.get());
      Clock::time_point deadline = Clock::time_point::max();
      for (const Connection& connection : connections) {
        fds.push_back(connection.fd.get());
        deadline = std::min(deadline, connection.deadline);
      }
      auto waited = os::wait_any_readable(fds, &stop, deadline, readable);
      if (!waited || *waited == os::WaitOutcome::stopped) break;

      // Connections first, so that `readable` still lines up with them.
      for (std::size_t i = connections.size(); i-- > 0;) {
        const bool keep = readable[i + 1] ? step(connections[i]) : Clock::now() < connections[i].deadline;
        if (!keep) connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (readable[0] && !accept_waiting(connections)) {
        // Out of descriptors, most likely: give the process a moment rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::error_code ignored;
    std::filesystem::remove(record_path, ignored);
    os::remove_socket_file(folder, socket_name);
  }

  /// Takes every waiting connection of this process's user; older ones give way when there are too many.
  /// False when accepting failed.
  bool accept_waiting(std::vector<Connection>& connections) {
    for (;;) {
      auto accepted = os::accept_connection(socket.get());
      if (!accepted) return false;
      if (!*accepted) return true;
      os::UniqueFd connection = std::move(**accepted);
      auto peer = os::peer_credentials(connection.get());
      if (!peer || peer->uid != os::effective_user_id()) continue;
      if (connections.size() >= kMaxConnections) {
        // The oldest that has not even sent its folder; a client waiting for its acknowledgement stays.
        auto silent = std::find_if(connections.begin(), connections.end(),
                                   [](const Connection& held) { return !held.folder; });
        connections.erase(silent != connections.end() ? silent : connections.begin());
      }
      connections.push_back({std::move(connection), Clock::now() + kMessageWait, std::nullopt});
    }
  }

  /// Reads the connection's next message and answers it; false when the connection is done with.
  bool step(Connection& connection) {
    auto message = os::receive_message(connection.fd.get(), &stop, connection.deadline);
    if (!message) return false;
    if (!connection.folder) {
      std::optional<std::string> text = folder_text(*message);
      if (!text || !window.has_window()) return false;
      // "ok" goes out before the folder is checked, which may take long on a slow mount, so the client gets
      // its answer in time; the folder is opened only after the client confirmed it got the answer, so a
      // client that gave up (and opens the folder itself) never has it opened here as well.
      if (!os::send_message(connection.fd.get(), kReplyOk)) return false;
      connection.folder = std::move(*text);
      connection.deadline = Clock::now() + kMessageWait;
      return true;
    }
    if (*message != kAcknowledgement) return false;
    OpenedFolder opened{folder_to_open(*connection.folder), {}};
    inbox.deliver(std::move(opened), [this](const OpenedFolder& delivered) {
      return window.emit(kOpenFolderEvent, opened_folder_json(delivered));
    });
    window.bring_forward();
    return false;
  }

  /// The resolver's folder, or the text as sent when it fails or takes longer than the budget; a check still
  /// running then finishes on its pool thread and is dropped.
  std::string folder_to_open(const std::string& text) {
    auto check = pool.submit([resolve = resolve, text] { return (*resolve)(text); });
    if (check.wait_for(kFolderCheckBudget) != std::future_status::ready) return text;
    try {
      auto folder = check.get();
      return folder ? std::move(*folder) : text;
    } catch (...) {
      return text;
    }
  }

  os::UniqueFd socket;
  os::Wakeup stop;
  Inbox& inbox;
  WindowLink& window;
  std::shared_ptr<FolderResolver> resolve;
  runtime::WorkerPool& pool;
  std::string folder;
  std::string socket_name;
  std::string socket_path;
  std::string record_path;
  std::atomic<bool> removed{false};
  std::thread thread;
};

Server::Server(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

Server::~Server() {
  remove_record();
  if (listener_->thread.joinable()) listener_->thread.join();
}

void Server::touch_record() {
  if (listener_->removed.load()) return;
  std::error_code ignored;
  // Fails rather than creates when the file is gone.
  std::filesystem::last_write_time(listener_->record_path, std::filesystem::file_time_type::clock::now(), ignored);
}

void Server::remove_record() {
  listener_->removed.store(true);
  listener_->stop.signal();
  std::error_code ignored;
  std::filesystem::remove(listener_->record_path, ignored);
}

const std::string& Server::record_path() const { return listener_->record_path; }
const std::string& Server::socket_path() const { return listener_->socket_path; }

base::Result<std::string> local_folder_to_open(const std::string& text) {
  if (text.find("://") != std::string::npos) return text;
  auto system = os::system_path(text);
  if (!system) return base::fail(system.error());
  auto real = os::real_path(*system);
  if (!real) return base::fail(base::ErrorKind::not_found, text);
  // The folder found is opened by its shown form, which must lead back to it.
  std::string shown = base::to_display_utf8(*real);
  if (auto checked = os::check_shown_names(shown); !checked) return base::fail(checked.error());
  if (os::is_existing_folder(*real)) return shown;
  std::size_t slash = shown.rfind('/');
  return slash == 0 ? std::string("/") : shown.substr(0, slash);
}

base::Result<std::unique_ptr<Server>> start_handoff_server(const std::string& data_folder, Inbox& inbox,
                                                           WindowLink& window, FolderResolver resolve,
                                                           runtime::WorkerPool& pool) {
  const std::string folder = windows_folder(data_folder);
  if (auto made = os::make_private_folders(folder); !made) return base::fail(std::move(made.error()));
  const std::uint32_t pid = os::process_id();
  const std::string socket_name = socket_file_name(pid);

  auto stop = os::Wakeup::create();
  if (!stop) return base::fail(std::move(stop.error()));
  auto socket = os::listen_seqpacket(folder, socket_name, 0600);
  if (!socket) return base::fail(std::move(socket.error()));

  auto listener = std::make_unique<Server::Listener>(std::move(*socket), std::move(*stop), inbox, window,
                                                     std::move(resolve), pool);
  listener->folder = folder;
  listener->socket_name = socket_name;
  listener->socket_path = handoff_pipe_name(folder, pid);
  listener->record_path = folder + "/" + record_file_name(pid);
  // Written whole, so a client never reads half a record; mode 0600.
  if (auto written = os::write_file_atomically(folder, record_file_name(pid),
                                               record_json(Record{pid, listener->socket_path}),
                                               os::AtomicWriteMode::replace);
      !written) {
    os::remove_socket_file(folder, socket_name);
    return base::fail(os::system_error(written.error().error, listener->record_path));
  }
  Server::Listener* running = listener.get();
  running->thread = std::thread([running] { running->run(); });
  return std::unique_ptr<Server>(new Server(std::move(listener)));
}

}  // namespace handoff
