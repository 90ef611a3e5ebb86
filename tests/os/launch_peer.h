#pragma once
/// A private desktop for tests that start default applications: a handler "x.desktop" for text/plain and a
/// browser "browser.desktop" for http addresses, each recording what it was given, the default-application
/// list that names them, and a runner that performs one
/// opening in a child process whose XDG folders are these (GLib reads the XDG variables once per process, so
/// each opening needs a fresh process). No D-Bus and no display are used.

#include <functional>
#include <string>

#include "base/result.h"
#include "support/temp_dir.h"

namespace os_testing {

/// What one opening did.
struct LaunchReport {
  bool ok = false;
  base::Error error;       ///< when not ok
  bool started = false;    ///< the handler ran and recorded its argument
  std::string opened;      ///< the path the handler was given, byte for byte
  bool handler_reaped = false;    ///< the handler was reaped by its id once it had ended
  int other_children = 0;         ///< processes (running or zombies) left besides the handler; all ended
  bool descriptor_inherited = false;  ///< the handler held a descriptor the opener had left inheritable
};

class LaunchPeer {
 public:
  LaunchPeer();

  /// A folder for the items to open (inside the peer's temporary folder).
  std::string items() const;

  /// Runs `open` in a child process with the peer's desktop, waits for the handler it started (at most a
  /// few seconds), and ends every process the child has left: the handler by its id, anything else found
  /// among the child's children.
  LaunchReport run(const std::function<base::Status()>& open) const;

 private:
  testing_support::TempDir folder_;
};

}  // namespace os_testing
