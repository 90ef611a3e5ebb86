// SftpFs::remote_find: the find line on the host and the two readers of its output.

#include "sshfs/remote_find.h"

#include <atomic>
#include <limits>
#include <thread>

#include "base/unicode.h"
#include "os/item_changes.h"
#include "os/system_error.h"
#include "runtime/channel.h"
#include "sshfs/remote_shell.h"
#include "vfs/streams.h"

namespace host_search {
namespace {

// Reads a whole string as a number of type T in a base up to 10, with an optional sign, and gives
// none for empty text, a foreign digit or a value beyond T's maximum. Dividing `next` back by the
// base exposes a wrapped multiplication. In base 8, "755" goes 7, 61, 493. The limit applies
// before the sign, so the lowest value of a signed T is refused as well.
template <class T>
std::optional<T> parse_number(std::string_view text, int base, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char digit : text) {
    if (digit < '0' || digit >= '0' + base) return std::nullopt;
    const unsigned long long next = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit - '0');
    if (next / static_cast<unsigned>(base) != value || next > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
      return std::nullopt;
    }
    value = next;
  }
  return negative ? static_cast<T>(-static_cast<long long>(value)) : static_cast<T>(value);
}

}  // namespace

// Fields are read by position, in the order of the -printf format in find_command. Only a wrong
// field count, a bad depth or a path without a slash rejects the record; an unreadable size, time
// or mode leaves that value at its fallback.
std::optional<vfs::ScanCandidate> parse_find_record(const std::vector<std::string>& raw) {
  if (raw.size() != 7) return std::nullopt;
  std::vector<std::string> fields;
  for (const std::string& field : raw) fields.push_back(base::to_display_utf8(field));
  auto depth = parse_number<std::uint64_t>(fields[5], 10, false);
  const std::string& path = fields[6];
  const std::size_t slash = path.rfind('/');
  if (!depth || slash == std::string::npos) return std::nullopt;
  vfs::ScanCandidate candidate;
  vfs::FileMeta& meta = candidate.file;
  meta.is_symlink = fields[0] == "l";
  // Field 1 is the type after following links, so a link to a directory is both a symlink and a
  // directory.
  meta.is_dir = fields[1] == "d";
  meta.size = meta.is_dir ? 0 : parse_number<std::uint64_t>(fields[2], 10, false).value_or(0);
  // find prints seconds with a fraction, which is cut off before the conversion to milliseconds:
  // "1700000000.25" becomes 1700000000000. Without a dot, substr keeps the whole text.
  if (auto seconds = parse_number<std::int64_t>(std::string_view(fields[3]).substr(0, fields[3].find('.')), 10, true)) {
    meta.modified = *seconds * 1000;
  }
  // find prints the mode in octal, so "644" is stored as 420.
  meta.mode = parse_number<std::uint32_t>(fields[4], 8, false);
  meta.path = path;
  meta.name = path.substr(slash + 1);
  meta.hidden = !meta.name.empty() && meta.name.front() == '.';
  // "/a/b.txt" gives parent "/a"; for "/b" the slash is at 0 and the parent must be "/" rather
  // than an empty string.
  candidate.parent = slash == 0 ? "/" : path.substr(0, slash);
  // find counts the root's direct children as depth 1, while candidates start at 0.
  candidate.depth = *depth == 0 ? 0 : *depth - 1;
  return candidate;
}

}  // namespace host_search

namespace sshfs {
namespace {

constexpr std::size_t kMessagesQueued = 64;
constexpr std::size_t kOutputRead = 262'144;
constexpr std::size_t kErrorRead = 8'192;
// Must equal the number of fields in find_command's format and the size parse_find_record accepts,
// or records would lose their framing.
constexpr std::size_t kFieldsPerRecord = 7;

/// The find stream; dropping it ends ssh and both readers.
class FindStream final : public vfs::ItemStream<vfs::HostSearchItem> {
 public:
  // The threads start in the body, once all members are constructed. The output reader captures
  // `this` to reach child_, so the object must stay at its address while that thread runs.
  explicit FindStream(RemoteShell shell) : child_(shell.child) {
    auto [sender, receiver] = runtime::Channel<vfs::HostSearchItem>(kMessagesQueued);
    items_ = std::move(receiver);
    runtime::Sender<vfs::HostSearchItem> second = sender;
    output_reader_ = std::thread([this, output = std::move(shell.output), sender = std::move(sender)]() mutable {
      read_find_output(std::move(output), std::move(sender));
    });
    error_reader_ = std::thread([error = std::move(shell.error), sender = std::move(second)]() mutable {
      read_find_errors(std::move(error), std::move(sender));
    });
  }
  // The order matters. Closing the receiver makes a reader's send fail, killing the child is meant
  // to end a read that is still waiting, and the joins come last because the output reader uses
  // child_.
  ~FindStream() override {
    items_.close();
    child_->kill();
    output_reader_.join();
    error_reader_.join();
  }

  std::optional<vfs::HostSearchItem> next() override { return items_.receive(); }

 private:
  // Reads are cut at arbitrary bytes, so `partial` carries an unfinished field and `fields` an
  // unfinished record into the next read. If one read ends in "12" and the next begins with "34"
  // and a NUL, the field is "1234". Each read yields at most one batch, sent only when it holds
  // candidates.
  void read_find_output(os::UniqueFd output, runtime::Sender<vfs::HostSearchItem> sender) {
    std::string buffer(kOutputRead, '\0');
    std::string partial;
    std::vector<std::string> fields;
    for (;;) {
      auto got = os::read_some(output.get(), buffer.data(), buffer.size());
      if (!got) {
        sender.send({vfs::HostSearchItem::Kind::diagnostic, {}, os::error_text(got.error())});
        child_->kill();
        return;
      }
      if (*got == 0) {
        child_->wait_for_exit();
        return;
      }
      vfs::HostSearchItem batch;
      std::string_view bytes(buffer.data(), *got);
      for (std::size_t nul = bytes.find('\0'); nul != std::string_view::npos; nul = bytes.find('\0')) {
        partial.append(bytes.substr(0, nul));
        bytes.remove_prefix(nul + 1);
        fields.push_back(std::exchange(partial, {}));
        if (fields.size() == kFieldsPerRecord) {
          if (auto candidate = host_search::parse_find_record(fields)) batch.candidates.push_back(std::move(*candidate));
          // Cleared even when the record was rejected, so that the next field starts a new record.
          fields.clear();
        }
      }
      partial.append(bytes);
      if (!batch.candidates.empty() && !sender.send(std::move(batch))) {
        child_->kill();
        return;
      }
    }
  }

  static void read_find_errors(os::UniqueFd error, runtime::Sender<vfs::HostSearchItem> sender) {
    std::string buffer(kErrorRead, '\0');
    std::string pending;
    for (;;) {
      auto got = os::read_some(error.get(), buffer.data(), buffer.size());
      if (!got || *got == 0) return;
      pending.append(buffer.data(), *got);
      std::size_t start = 0;
      for (std::size_t end = pending.find('\n', start); end != std::string::npos; end = pending.find('\n', start)) {
        std::string line = pending.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!base::is_valid_utf8(line)) return;
        // The match on English text works because find_command sets LC_ALL=C. A folder that find
        // may not read is a warning; other lines, such as ssh's own, are diagnostics.
        const bool denied = line.starts_with("find:") && line.find("Permission denied") != std::string::npos;
        if (!sender.send({denied ? vfs::HostSearchItem::Kind::warning : vfs::HostSearchItem::Kind::diagnostic, {},
                          std::move(line)})) {
          return;
        }
      }
      // Keeps the unfinished last line for the next read.
      pending.erase(0, start);
    }
  }

  std::shared_ptr<os::ChildProcess> child_;
  runtime::Receiver<vfs::HostSearchItem> items_;
  std::thread output_reader_;
  std::thread error_reader_;
};

}  // namespace

std::optional<std::string> find_command(std::string_view root, const vfs::HostSearchOptions& options) {
  if (!root.starts_with('/')) return std::nullopt;
  // -mindepth 1 leaves the root itself out of the results, and -P keeps find from following links.
  std::string line = "LC_ALL=C exec find -P " + shell_quote(root) + " -mindepth 1";
  if (!options.recursive) line += " -maxdepth 1";
  std::vector<std::string> prune;
  if (!options.hidden) prune.push_back("-name '.*'");
  for (const std::string& pattern : options.ignore) {
    prune.push_back((options.case_insensitive ? "-iname " : "-name ") + shell_quote(pattern));
  }
  // The escaped parentheses group the -o alternatives, so -prune applies to each of them. Entries
  // that match are neither printed nor descended into; the rest fall through the last -o to
  // -printf.
  if (!prune.empty()) {
    line += " \\( ";
    for (std::size_t i = 0; i < prune.size(); ++i) line += (i == 0 ? "" : " -o ") + prune[i];
    line += " \\) -prune -o";
  }
  // The doubled backslashes leave \0 for find itself to turn into NUL, the one byte that cannot
  // occur in a path, so names with line feeds survive.
  line += " -printf '%y\\0%Y\\0%s\\0%T@\\0%m\\0%d\\0%p\\0'";
  return line;
}

// Returns a null stream when the root is unusable, the host has no usable find, or the shell or
// one of its output pipes is not there.
vfs::HostSearchStream SftpFs::remote_find(const std::string& root, const vfs::HostSearchOptions& options) {
  auto line = find_command(root, options);
  if (!line || !probe_tools(*this).find) return nullptr;
  auto shell = remote_shell(*this, *line);
  if (!shell) return nullptr;
  // find reads nothing from its input, so this end is closed at once.
  shell->input.reset();
  if (!shell->output.is_open() || !shell->error.is_open()) return nullptr;
  return std::make_unique<FindStream>(std::move(*shell));
}

}  // namespace sshfs
