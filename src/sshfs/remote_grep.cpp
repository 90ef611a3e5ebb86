// SftpFs::remote_grep: the grep pipeline on the host, its path feeder and its output reader.

#include "sshfs/remote_grep.h"

#include <atomic>
#include <thread>

#include "base/unicode.h"
#include "os/full_io.h"
#include "os/item_changes.h"
#include "runtime/channel.h"
#include "sshfs/remote_shell.h"

namespace host_search {
namespace {

// Must match the text that grep_line has the host print, including the space before the count.
constexpr std::string_view kDone = "plovik-done ";
constexpr std::size_t kKeptLines = 5;
constexpr std::size_t kLineCharacters = 240;

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(digit - '0');
    // A wrapped product no longer divides back to `value`: 18446744073709551615 passes, while one
    // more wraps to 0 and is refused.
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  return value;
}

// Counts decoded characters rather than bytes, so a cut never splits one; the loop relies on
// decode_utf8 advancing `pos`.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) base::decode_utf8(text, pos);
  return text.substr(0, pos);
}

}  // namespace

void GrepCollector::close_open() {
  if (open_) finished_.push_back(std::move(*open_));
  // Moving out of the optional leaves it engaged, so it has to be reset explicitly.
  open_.reset();
}

void GrepCollector::take_line(std::string_view line) {
  const std::size_t nul = line.find('\0');
  if (nul == std::string_view::npos) {
    if (base::is_valid_utf8(line) && line.starts_with(kDone)) {
      total_ += decimal(line.substr(kDone.size())).value_or(0);
      // The batch is over, so its last file can be delivered now instead of waiting for a match in
      // another file.
      close_open();
    }
    return;
  }
  std::string file = base::to_display_utf8(line.substr(0, nul));
  const std::string_view rest = line.substr(nul + 1);
  // The first colon ends the line number; later ones belong to the matched text.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view number_text = rest.substr(0, colon);
  if (!base::is_valid_utf8(number_text)) return;
  auto number = decimal(number_text);
  if (!number) return;
  // grep prints a file's matches together, so a change of name means the previous hit is complete.
  if (!open_ || open_->file != file) {
    close_open();
    open_ = GrepHit{std::move(file), {}, 0};
  }
  // Counted even when the text is not kept: eight matching lines give matches = 8 and five entries
  // in `lines`.
  ++open_->matches;
  if (open_->lines.size() < kKeptLines) {
    std::string text = base::to_display_utf8(rest.substr(colon + 1));
    while (!text.empty() && text.back() == '\r') text.pop_back();
    open_->lines.push_back(GrepLine{*number, first_characters(text, kLineCharacters)});
  }
}

void GrepCollector::finish() { close_open(); }

std::vector<GrepHit> GrepCollector::take_finished() { return std::exchange(finished_, {}); }

}  // namespace host_search

namespace sshfs {
namespace {

constexpr std::size_t kPathsQueued = 256;
constexpr std::size_t kHitsQueued = 64;
constexpr std::size_t kOutputRead = 65'536;

/// The caller's end of the paths queue.
class PathSink final : public vfs::ItemSink<std::string> {
 public:
  explicit PathSink(runtime::Sender<std::string> sender) : sender_(std::move(sender)) {}
  bool send(std::string item) override { return sender_.send(std::move(item)); }
  void close() override { sender_.close(); }

 private:
  runtime::Sender<std::string> sender_;
};

/// The hits, with the two threads behind them: dropping the stream stops both and ends ssh.
class GrepHits final : public vfs::ItemStream<vfs::HostGrepHit> {
 public:
  GrepHits(RemoteShell shell, runtime::Receiver<std::string> paths, std::shared_ptr<std::atomic<std::uint64_t>> searched)
      : child_(shell.child), error_(std::move(shell.error)) {
    auto [sender, receiver] = runtime::Channel<vfs::HostGrepHit>(kHitsQueued);
    hits_ = std::move(receiver);
    feeder_ = std::thread([this, input = std::move(shell.input), paths = std::move(paths)]() mutable {
      feed_grep_paths(std::move(input), std::move(paths));
    });
    reader_ = std::thread([this, output = std::move(shell.output), sender = std::move(sender),
                           searched = std::move(searched)]() mutable {
      read_grep_output(std::move(output), std::move(sender), *searched);
    });
  }
  // stop_ is needed besides the kill because the feeder may be waiting for paths while the caller
  // still holds the sink. The joins come last, since both threads use members of this object.
  ~GrepHits() override {
    hits_.close();
    stop_.store(true);
    child_->kill();
    feeder_.join();
    reader_.join();
  }

  std::optional<vfs::HostGrepHit> next() override { return hits_.receive(); }

 private:
  void feed_grep_paths(os::UniqueFd input, runtime::Receiver<std::string> paths) {
    while (!stop_.load()) {
      // The timeout lets the loop look at stop_ again about every 100 ms, which also bounds how
      // long an idle feeder delays the destructor.
      auto received = paths.receive_for(std::chrono::milliseconds(100));
      if (received.status == runtime::ReceiveStatus::timed_out) continue;
      if (!received.item) return;  // the caller closed its end: xargs sees the end of its input
      // xargs -0 expects a NUL after each path, so spaces and line feeds in names need no quoting.
      received.item->push_back('\0');
      if (os::write_all(input.get(), received.item->data(), received.item->size()) != 0) return;
    }
  }

  // Each read is appended to `pending`, its complete lines go to the collector, and hits that
  // became complete are sent on. A file's hit is therefore held back until another file or an
  // end-of-batch line follows, or the output ends.
  void read_grep_output(os::UniqueFd output, runtime::Sender<vfs::HostGrepHit> sender,
                        std::atomic<std::uint64_t>& searched) {
    host_search::GrepCollector collector;
    std::string pending;
    std::string buffer(kOutputRead, '\0');
    auto send_all = [&] {
      for (host_search::GrepHit& hit : collector.take_finished()) {
        vfs::HostGrepHit sent{std::move(hit.file), {}, hit.matches};
        for (host_search::GrepLine& line : hit.lines) sent.lines.emplace_back(line.line, std::move(line.text));
        if (!sender.send(std::move(sent))) return false;
      }
      return true;
    };
    for (;;) {
      auto got = os::read_some(output.get(), buffer.data(), buffer.size());
      if (!got || *got == 0) {
        // Without this, the hit still open when the output stops would be lost.
        collector.finish();
        send_all();
        child_->wait_for_exit();
        return;
      }
      pending.append(buffer.data(), *got);
      std::size_t start = 0;
      for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        collector.take_line(std::string_view(pending).substr(start, end - start));
        start = end + 1;
      }
      pending.erase(0, start);
      // Stored before the hits are sent, so the count already covers the batches read so far when
      // a caller receives them.
      searched.store(collector.total());
      if (!send_all()) {
        // A failed send means the receiver is gone, so the remote search has no more use.
        child_->kill();
        return;
      }
    }
  }

  std::shared_ptr<os::ChildProcess> child_;
  // Kept open, unread: grep's errors go to /dev/null on the host and ssh's own are a few lines.
  os::UniqueFd error_;
  runtime::Receiver<vfs::HostGrepHit> hits_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
  std::thread reader_;
};

}  // namespace

// In sh -c the first argument after the script becomes $0, so the pattern sits there and "$@" and
// $# cover the paths alone. The semicolon makes printf run even when grep finds nothing. With 70
// paths queued, the batches hold 32, 32 and 6, and the printed counts add up to 70. -H forces the
// file name even in a batch of one.
std::string grep_line(std::string_view pattern) {
  return "LC_ALL=C exec xargs -0 -r -n 32 sh -c 'grep -I -H -n -Z -m 100 -E -e \"$0\" -- \"$@\" 2>/dev/null; "
         "printf \"plovik-done %s\\n\" \"$#\"' " +
         shell_quote(pattern);
}

std::optional<vfs::HostGrep> SftpFs::remote_grep(const std::string&, const vfs::HostGrepRequest& request) {
  if (!probe_tools(*this).grep) return std::nullopt;
  auto shell = remote_shell(*this, grep_line(request.pattern));
  if (!shell || !shell->input.is_open() || !shell->output.is_open()) return std::nullopt;
  auto [sender, receiver] = runtime::Channel<std::string>(kPathsQueued);
  // Shared by the reader thread and the caller, so the counter lives as long as either still holds
  // it.
  auto searched = std::make_shared<std::atomic<std::uint64_t>>(0);
  vfs::HostGrep grep;
  // The caller has to close this sink after the last path; that ends the feeder, which closes the
  // pipe and lets xargs run its final, partly filled batch.
  grep.input = std::make_shared<PathSink>(std::move(sender));
  grep.hits = std::make_unique<GrepHits>(std::move(*shell), std::move(receiver), searched);
  grep.searched = std::move(searched);
  return grep;
}

}  // namespace sshfs
