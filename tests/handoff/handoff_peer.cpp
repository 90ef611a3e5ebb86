// The other process of the hand-off tests.
//   handoff_peer client <data folder> <text>   hands the text over; exit 0 when a window took it, else 1
//   handoff_peer server <data folder>          runs a window's server until standard input ends; prints
//                                              "ready" once listening and "open-folder <payload>" per folder
//   handoff_peer raw <socket path> <message>   connects straight to a socket and sends one message; exit 0
//                                              on "ok", 2 when the window closed or never answered, 3 when
//                                              the connection itself failed
#include <cstdio>
#include <iostream>
#include <string>

#include "handoff/client.h"
#include "handoff/record.h"
#include "handoff/server.h"
#include "os/unix_socket.h"
#include "runtime/pool.h"

namespace {

class PrintingWindow final : public handoff::WindowLink {
 public:
  bool has_window() override { return true; }
  bool emit(std::string_view event, std::string payload) override {
    std::cout << event << ' ' << payload << std::endl;
    return true;
  }
  void bring_forward() override {}
};

int run_server(const std::string& data_folder) {
  handoff::Inbox inbox;
  inbox.take_opened_folders();  // every folder arrives as an event
  PrintingWindow window;
  runtime::ElasticPool pool;
  auto server = handoff::start_handoff_server(
      data_folder, inbox, window, [](const std::string& text) -> base::Result<std::string> { return text; }, pool);
  if (!server) {
    std::cout << handoff::kServerFailurePrefix << server.error().message << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int run_raw(const std::string& socket_path, const std::string& message) {
  std::size_t slash = socket_path.rfind('/');
  auto connection = os::connect_seqpacket(socket_path.substr(0, slash), socket_path.substr(slash + 1),
                                          handoff::kConnectWait);
  if (!connection) {
    std::cout << "connect: " << connection.error().message << std::endl;
    return 3;
  }
  if (!os::send_message(connection->get(), message)) return 2;
  auto reply = os::receive_message(connection->get(), nullptr, std::chrono::steady_clock::now() + handoff::kMessageWait);
  if (!reply) {
    std::cout << "reply: " << reply.error().message << std::endl;
    return 2;
  }
  return *reply == handoff::kReplyOk ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "client" && argc == 4) return handoff::send_to_running_window(argv[2], argv[3]) ? 0 : 1;
  if (mode == "server" && argc == 3) return run_server(argv[2]);
  if (mode == "raw" && argc == 4) return run_raw(argv[2], argv[3]);
  std::fprintf(stderr, "usage: handoff_peer client|server|raw ...\n");
  return 64;
}
