#pragma once
/// The user's folders: the home folder, the configuration folder and the XDG user directories
/// ($XDG_CONFIG_HOME/user-dirs.dirs).

#include <map>
#include <string>
#include <string_view>

namespace os {

/// $XDG_CONFIG_HOME when it is an absolute path, else `home` + "/.config".
std::string config_home(const std::string& home);

/// $XDG_CACHE_HOME when it is an absolute path, else `home` + "/.cache".
std::string cache_home(const std::string& home);

/// $XDG_DATA_HOME when it is an absolute path, else `home` + "/.local/share".
std::string data_home(const std::string& home);

/// The entries of user-dirs.dirs text: the name between "XDG_" and "_DIR" ("DESKTOP", "DOWNLOAD", "MUSIC")
/// to its folder. A value is "$HOME" followed by nothing or by "/" and a path, or an absolute path, in double
/// quotes, with backslash escapes; other values and lines are ignored. "$HOME" becomes `home`, and trailing
/// slashes are removed (except from "/"), so a disabled entry ("$HOME/") reads as the home folder itself.
std::map<std::string, std::string> parse_user_dirs(std::string_view text, const std::string& home);

/// `parse_user_dirs` of `config_folder` + "/user-dirs.dirs"; empty when the file cannot be read.
std::map<std::string, std::string> read_user_dirs(const std::string& config_folder, const std::string& home);

}  // namespace os
