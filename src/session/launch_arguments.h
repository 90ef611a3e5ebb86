#pragma once
/// The program's own command-line forms. `arguments` is the whole argument list as the process got it; the
/// first entry, the program's path, is never examined.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace session {

/// The value of option `name`: the argument after an argument equal to `name` (absent when there is none),
/// or the rest of an argument "<name>=<value>". The first match decides.
std::optional<std::string> arg_value(const std::vector<std::string>& arguments, std::string_view name);

struct FolderArgument {
  std::string text;           ///< a local path or a location string
  bool may_hand_off = false;  ///< a plain argument given without "--workspace"
};

/// The folder the process was asked to open: "--directory" (as given, never handed off; none when its value
/// is not valid UTF-8), else the first
/// plain argument (not empty, not beginning with "-"), made absolute, or a file URL turned into its path,
/// or a location string ("://") unchanged. A file URL with another host than "" or "localhost", or one that
/// names no valid UTF-8 path, gives no folder; so does a plain argument that is not valid UTF-8, and a relative
/// path when the current folder is unknown. Paths are made absolute without collapsing "..".
std::optional<FolderArgument> folder_argument(const std::vector<std::string>& arguments);

/// `folder_argument`'s text alone.
std::optional<std::string> folder_from_arguments(const std::vector<std::string>& arguments);

/// True when another window started this one: an argument "--workspace" or "--directory", alone or
/// followed by "=" and a value. Arguments that are not valid UTF-8 match no flag.
bool opened_by_plovik(const std::vector<std::string>& arguments);

/// The process's command line as it was at start, handed to commands as "arguments". It never changes.
class LaunchArguments {
 public:
  explicit LaunchArguments(std::vector<std::string> arguments)
      : arguments_(std::move(arguments)), folder_(folder_from_arguments(arguments_)) {}

  const std::vector<std::string>& arguments() const { return arguments_; }
  /// The folder named on the command line, if any.
  const std::optional<std::string>& folder() const { return folder_; }

 private:
  std::vector<std::string> arguments_;
  std::optional<std::string> folder_;
};

}  // namespace session
