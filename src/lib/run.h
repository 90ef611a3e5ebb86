#pragma once
/// Process start: reads the command line and runs the program. Returns the process exit code.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdrive/endpoints.h"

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

/// What a test program changes in the program; the shipped program leaves every member empty.
struct ProgramSeams {
  /// Answers the page's calls in place of the dispatcher alone (a test program adds commands of its own).
  CallHandlerFactory make_handler;
  /// The URI schemes whose mounts This PC and the sidebar list as portable devices; empty keeps the
  /// portable devices' own (mtp, gphoto2, afc). A test program adds gvfs's localtest, which stands for a
  /// device that no test machine has plugged in.
  std::vector<std::string> device_schemes;
  /// Where the Drive location sends its requests and tokens; empty keeps Google's own. A test program points
  /// them at the fake Google peer on this computer (plain http is accepted only for a loopback host).
  std::optional<gdrive::Endpoints> drive_endpoints;
};

/// The program: every page call goes to the command dispatcher, with or without "--automation".
int run(int argc, char** argv);

/// The program with another answerer of the page's calls (a test program adds commands of its own).
int run(int argc, char** argv, const CallHandlerFactory& make_handler);

/// The program with the seams a test program sets.
int run(int argc, char** argv, const ProgramSeams& seams);

}  // namespace lib
