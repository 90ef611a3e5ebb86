#pragma once
/// Process start: reads the command line and runs the program. Returns the process exit code.

#include <functional>
#include <memory>

namespace commands {
class Dispatcher;
}
namespace webview {
class Application;
class CommandHandler;
}  // namespace webview

namespace lib {

/// Makes what answers the page's calls, given the program's dispatcher and window; both outlive it.
using CallHandlerFactory = std::function<std::unique_ptr<webview::CommandHandler>(const commands::Dispatcher&,
                                                                                  const webview::Application&)>;

/// The program: every page call goes to the command dispatcher, with or without "--automation".
int run(int argc, char** argv);

/// The program with another answerer of the page's calls (a test program adds commands of its own).
int run(int argc, char** argv, const CallHandlerFactory& make_handler);

}  // namespace lib
