#pragma once
/// Process start: reads the command line and runs the program. Returns the process exit code.

#include <functional>
#include <memory>

namespace commands {
class Dispatcher;
}
namespace ipc {
class CallHandler;
}
namespace webview {
class Application;
}

namespace lib {

/// Makes what answers the page's calls, given the program's dispatcher and window; both outlive it. An
/// empty factory leaves every call to the dispatcher.
using CallHandlerFactory = std::function<std::unique_ptr<ipc::CallHandler>(const commands::Dispatcher&,
                                                                           const webview::Application&)>;

/// The program: every page call goes to the command dispatcher, with or without "--automation".
int run(int argc, char** argv);

/// The program with another answerer of the page's calls (a test program adds commands of its own).
int run(int argc, char** argv, const CallHandlerFactory& make_handler);

}  // namespace lib
