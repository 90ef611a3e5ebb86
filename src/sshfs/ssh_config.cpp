/*
 * Reads the OpenSSH client configuration below a home folder and turns it into host records. parse
 * fills one list of blocks in reading order, following Include lines into the same list; lookup
 * then searches that list for one option of one alias, and the first match wins. Block order
 * therefore decides every result. read_hosts_in builds a record for each alias written without
 * wildcards, and find_host_in picks one of them or falls back to a plain record.
 */
#include "sshfs/ssh_config.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/unicode.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/text_case.h"
#include "os/whole_file.h"

namespace ssh_config {
namespace {

// The main file has depth 0, so files nested up to 16 levels deep are read and the next level
// fails. This is what ends a file that includes itself.
constexpr int kMaxIncludeDepth = 16;

// Lets `?` stand for one character and not one byte in valid UTF-8. Text that is not valid UTF-8
// is taken byte by byte, so matching still works on odd file names.
std::u32string code_points(std::string_view text) {
  std::u32string points;
  if (!base::is_valid_utf8(text)) {
    for (char byte : text) points.push_back(static_cast<unsigned char>(byte));
    return points;
  }
  for (std::size_t pos = 0; pos < text.size();) points.push_back(base::decode_utf8(text, pos));
  return points;
}

// Accepts digits with an optional leading plus sign. The limit of five digits keeps the sum far
// from overflow: "00022" gives 22, while "000022" and "65536" give none.
std::optional<std::uint16_t> parse_port(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || word.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char digit : word) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(digit - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool is_regular_file(const std::string& path) {
  auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::follow);
  return status && !os::is_folder_mode(status->mode) && (status->mode & 0170000) == 0100000;
}

// Each option is looked up on its own, so one record can combine values from several blocks. "%h"
// in the host name stands for the alias: "%h.lan" for alias web gives web.lan. A port that is
// present but cannot be parsed becomes 22.
SshConfigHost record_for(const std::vector<HostBlock>& blocks, const std::string& alias, const std::string& user) {
  SshConfigHost host;
  host.alias = alias;
  host.host = alias;
  if (auto name = lookup(blocks, alias, "hostname")) host.host = replace_all(*name, "%h", alias);
  host.user = lookup(blocks, alias, "user").value_or(user);
  if (auto port = lookup(blocks, alias, "port")) host.port = parse_port(*port).value_or(22);
  host.identity_file = lookup(blocks, alias, "identityfile");
  return host;
}

base::Result<std::vector<HostBlock>> read_blocks(const std::string& home) {
  std::vector<HostBlock> blocks;
  // Options written before the first Host line apply to every host, so they are collected in a
  // block that matches everything. It also gives parse a last block to append to from the start.
  blocks.push_back(HostBlock{std::vector<std::string>{"*"}, {}});
  const std::string base = join_path(home, ".ssh");
  const std::string main_file = join_path(base, "config");
  // A missing configuration is a normal state and yields just the block above, with no options,
  // and not an error.
  if (!os::stat_at(os::kCurrentFolder, main_file, os::LinkMode::follow)) return blocks;
  if (auto parsed = parse(main_file, home, base, blocks, 0); !parsed) return base::fail(parsed.error());
  return blocks;
}

std::optional<std::string> password_home() { return os::account_home_folder(); }

constexpr std::string_view kNoHome = "cannot determine home directory";

}  // namespace

// Takes the first variable that is set and holds valid UTF-8, with USER ahead of USERNAME, and
// returns an empty string if neither qualifies.
std::string default_user() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && base::is_valid_utf8(value)) return value;
  }
  return {};
}

// Splits at white space outside double quotes. The quotes are dropped and may stand inside a word:
// `"my key" b` gives `my key` and `b`. An unclosed quote runs to the end of the value, and a word
// without characters is not returned.
std::vector<std::string> split_words(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t start = pos;
    const char32_t point = base::is_valid_utf8(value) ? base::decode_utf8(value, pos) : static_cast<unsigned char>(value[pos++]);
    if (point == U'"') {
      quoted = !quoted;
    } else if (!quoted && base::is_white_space(point)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(value.substr(start, pos - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Matches without recursion by remembering only the latest star. On a mismatch that star takes one
// more character and matching resumes behind it. For "*ab" on "aab" the star first takes nothing,
// `b` fails against the second `a`, the star then takes one `a`, and "ab" matches the rest.
bool wildcard_match(std::string_view pattern_text, std::string_view text_bytes) {
  const std::u32string pattern = code_points(pattern_text);
  const std::u32string text = code_points(text_bytes);
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || (pattern[p] != U'*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_text = t;
    } else if (star) {
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

// A matching negated pattern rejects the alias wherever it stands in the list, and negated
// patterns alone never accept one. With "* !db" web matches and db does not; with just "!db"
// neither does.
bool host_matches(const std::vector<std::string>& patterns, std::string_view alias) {
  bool positive = false;
  for (const std::string& pattern : patterns) {
    if (!pattern.empty() && pattern.front() == '!') {
      if (wildcard_match(std::string_view(pattern).substr(1), alias)) return false;
    } else if (wildcard_match(pattern, alias)) {
      positive = true;
    }
  }
  return positive;
}

// Returns the first word of the first matching option, so specific blocks must come before general
// ones. `keyword` must be given in lower case, as parse stores names that way. An option without a
// value ends the search with an empty string, which differs from none.
std::optional<std::string> lookup(const std::vector<HostBlock>& blocks, std::string_view alias,
                                  std::string_view keyword) {
  for (const HostBlock& block : blocks) {
    if (!block.patterns || block.patterns->empty() || !host_matches(*block.patterns, alias)) continue;
    for (const auto& [name, value] : block.options) {
      if (name != keyword) continue;
      std::vector<std::string> words = split_words(value);
      return words.empty() ? std::string() : std::move(words.front());
    }
  }
  return std::nullopt;
}

// Relative words are resolved against `base`. Wildcards are expanded only in the last part of the
// path, while the folder part is taken literally. A file or folder that does not exist gives an
// empty list, so such an Include is skipped without an error.
std::vector<std::string> expand_include(const std::string& word, const std::string& home, const std::string& base) {
  std::string path = word.starts_with("~/") && !home.empty() ? join_path(home, word.substr(2)) : join_path(base, word);
  const std::size_t slash = path.rfind('/');
  // For a path directly below the root, the slash itself is kept as the folder; cutting it off
  // would leave an empty name.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.find_first_of("*?") == std::string::npos) {
    if (is_regular_file(path)) return {path};
    return {};
  }
  std::vector<std::string> files;
  auto opened = os::open_folder(folder);
  if (!opened) return files;
  os::FolderReader reader(opened->get());
  for (;;) {
    auto entry = reader.next();
    if (!entry || !*entry) break;
    if (!wildcard_match(last, (*entry)->name)) continue;
    std::string candidate = join_path(folder, (*entry)->name);
    if (is_regular_file(candidate)) files.push_back(std::move(candidate));
  }
  // Folder order is arbitrary, and the first value found wins, so sorting is what makes the result
  // repeatable. The order is by bytes: "10" comes before "9".
  std::sort(files.begin(), files.end());
  return files;
}

// Appends to `blocks`, which must not be empty, because options go to the last block. Any
// unreadable or over-nested included file fails the whole read.
base::Status parse(const std::string& path, const std::string& home, const std::string& base,
                   std::vector<HostBlock>& blocks, int depth) {
  if (depth > kMaxIncludeDepth) return base::fail(path + ": too many nested Include directives");
  auto text = os::read_file(path, os::kAnySize);
  if (!text) return base::fail("cannot read " + path + ": " + os::file_error_text(text.error()));
  if (!base::is_valid_utf8(*text)) return base::fail("cannot read " + path + ": the file is not valid UTF-8 text");

  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = base::trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;

    std::size_t pos = 0;
    std::size_t keyword_end = line.size();
    while (pos < line.size()) {
      const std::size_t start = pos;
      const char32_t point = base::decode_utf8(line, pos);
      if (point == U'=' || base::is_white_space(point)) {
        keyword_end = start;
        break;
      }
    }
    // "Port 22", "Port=22" and "Port = 22" all give the name port and the value 22: the name ends
    // at the first space or equals sign, then one equals sign and the space around it are removed.
    const std::string keyword = os::lower_case(line.substr(0, keyword_end));
    std::string_view value = base::trim_white_space(line.substr(keyword_end));
    if (!value.empty() && value.front() == '=') value.remove_prefix(1);
    value = base::trim_white_space(value);

    if (keyword == "host") {
      blocks.push_back(HostBlock{split_words(value), {}});
    } else if (keyword == "match") {
      // Match conditions are not evaluated. A block without patterns takes in the options that
      // follow, so they do not fall into the Host block before it, and lookup passes over them.
      blocks.push_back(HostBlock{std::nullopt, {}});
    } else if (keyword == "include") {
      for (const std::string& word : split_words(value)) {
        for (const std::string& file : expand_include(word, home, base)) {
          if (auto nested = parse(file, home, base, blocks, depth + 1); !nested) return nested;
        }
      }
    } else {
      blocks.back().options.emplace_back(keyword, std::string(value));
    }
  }
  return {};
}

base::Result<std::vector<SshConfigHost>> read_hosts_in(const std::string& home) {
  auto blocks = read_blocks(home);
  if (!blocks) return base::fail(blocks.error());
  const std::string user = default_user();
  std::vector<SshConfigHost> hosts;
  std::set<std::string> taken;
  for (const HostBlock& block : *blocks) {
    if (!block.patterns) continue;
    for (const std::string& pattern : *block.patterns) {
      // Only plain names can be listed as hosts; patterns still act through lookup. The set keeps
      // the first mention of an alias, since a second one would produce the same record again.
      if (pattern.find_first_of("*?!") != std::string::npos || !taken.insert(pattern).second) continue;
      hosts.push_back(record_for(*blocks, pattern, user));
    }
  }
  return hosts;
}

base::Result<std::vector<SshConfigHost>> read_hosts() {
  auto home = password_home();
  if (!home) return base::fail(std::string(kNoHome));
  return read_hosts_in(*home);
}

// Compares the alias exactly. A name that no Host line spells out is not an error: it becomes both
// alias and host name, with the default user.
base::Result<SshConfigHost> find_host_in(const std::string& home, const std::string& name) {
  auto hosts = read_hosts_in(home);
  if (!hosts) return base::fail(hosts.error());
  for (SshConfigHost& host : *hosts) {
    if (host.alias == name) return std::move(host);
  }
  SshConfigHost fallback;
  fallback.alias = name;
  fallback.host = name;
  fallback.user = default_user();
  return fallback;
}

base::Result<SshConfigHost> find_host(const std::string& name) {
  auto home = password_home();
  if (!home) return base::fail(std::string(kNoHome));
  return find_host_in(*home, name);
}

}  // namespace ssh_config
