// The program with the bridge's test commands added: those go to their own handler, every other name to the
// dispatcher, which answers it as the shipped program does. Only the end-to-end tests of the bridge start
// this program; the shipped program knows none of these commands.

#include <memory>
#include <utility>

#include "commands/dispatcher.h"
#include "ipc/call.h"
#include "lib/run.h"
#include "program_seams.h"
#include "stub_commands.h"
#include "webview/application.h"

namespace {

class WithTestCommands : public ipc::CallHandler {
 public:
  WithTestCommands(const commands::Dispatcher& dispatcher, const webview::Application& application)
      : dispatcher_(dispatcher), stubs_(application) {}

  void handle(ipc::Call call) override {
    if (e2e::StubCommands::knows(call.command())) {
      stubs_.handle(std::move(call));
    } else {
      dispatcher_.dispatch(std::move(call));
    }
  }

 private:
  const commands::Dispatcher& dispatcher_;
  e2e::StubCommands stubs_;
};

}  // namespace

int main(int argc, char** argv) {
  lib::ProgramSeams seams = e2e::window_test_seams();
  seams.make_handler = [](const commands::Dispatcher& dispatcher, const webview::Application& application) {
    return std::make_unique<WithTestCommands>(dispatcher, application);
  };
  return lib::run(argc, argv, seams);
}
