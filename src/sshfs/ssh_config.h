#pragma once
/// The reader of the user's OpenSSH client configuration (~/.ssh/config and the files it includes): the
/// concrete Host aliases with the four options the program needs. It only reads; the file is never written.
/// The home folder is the password database's, as ssh itself takes it ($HOME is ignored), so both read the
/// same file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ssh_config {

/// One configured host.
struct SshConfigHost {
  std::string alias;  ///< the name on the Host line; what a location's host text is compared with
  std::string host;   ///< HostName's first word with "%h" replaced by the alias; the alias without one
  std::string user;   ///< User's first word; else $USER, else $USERNAME, else empty
  std::uint16_t port = 22;                   ///< Port's first word when it is 0 to 65535; else 22
  std::optional<std::string> identity_file;  ///< IdentityFile's first word exactly as written

  friend bool operator==(const SshConfigHost&, const SshConfigHost&) = default;
};

/// One Host block (patterns) or Match block (no patterns: it never applies) with its options in file order.
struct HostBlock {
  std::optional<std::vector<std::string>> patterns;
  std::vector<std::pair<std::string, std::string>> options;  ///< lower-cased keyword, trimmed value
};

/// The hosts of `home`/.ssh/config, one per distinct concrete alias in order of first appearance. A missing
/// file gives none; a file that cannot be read, or includes nested deeper than 16, fails the whole read.
base::Result<std::vector<SshConfigHost>> read_hosts_in(const std::string& home);

/// `read_hosts_in` the password database's home folder; "cannot determine home directory" without one.
base::Result<std::vector<SshConfigHost>> read_hosts();

/// The host whose alias is exactly `name`, or a default record for it (alias and host the name, the
/// default user, port 22). Reads the configuration afresh on every call.
base::Result<SshConfigHost> find_host_in(const std::string& home, const std::string& name);
base::Result<SshConfigHost> find_host(const std::string& name);

/// Reads one file into `blocks` at `depth` (0 for the main file), includes in place.
base::Status parse(const std::string& path, const std::string& home, const std::string& base,
                   std::vector<HostBlock>& blocks, int depth);

/// The first word of `keyword`'s first value for `alias`, in block order.
std::optional<std::string> lookup(const std::vector<HostBlock>& blocks, std::string_view alias,
                                  std::string_view keyword);

/// Whether a Host line's patterns select `alias`: a positive match and no negated one.
bool host_matches(const std::vector<std::string>& patterns, std::string_view alias);

/// "*" and "?" matching over code points, case-sensitive, the whole text.
bool wildcard_match(std::string_view pattern, std::string_view text);

/// The words of a value; double quotes group and are dropped; empty words are dropped.
std::vector<std::string> split_words(std::string_view value);

/// The files an Include word names, in reading order.
std::vector<std::string> expand_include(const std::string& word, const std::string& home, const std::string& base);

/// $USER, else $USERNAME (each when set and valid UTF-8), else the empty text.
std::string default_user();

}  // namespace ssh_config
