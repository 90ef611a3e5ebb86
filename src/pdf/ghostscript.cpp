/*
 * Finds a Ghostscript program, runs it on one PDF and judges from its output whether the rewrite
 * is complete. Candidates are tried in order until one starts. A second thread then drains
 * standard error while the calling thread reads standard output line by line, turns page lines
 * into progress and looks for a cancel between waits. The kept error text belongs to the second
 * thread until it is joined; only then is it searched for the reason of a failure.
 */
#include "pdf/ghostscript.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/unicode.h"
#include "os/child_process.h"
#include "os/item_changes.h"
#include "os/wakeup.h"

namespace pdf {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeptErrorBytes = 65'536;
constexpr std::size_t kListedEntries = 128;
constexpr auto kCancelPoll = std::chrono::milliseconds(100);

// Splits a folder name such as gs10.02.1 into {10, 2, 1}, so that versions compare as numbers: it
// ranks above gs9.56, which text order would put higher. A piece that is empty, not decimal or
// beyond 32 bits counts as 0, which keeps the later pieces in their places.
std::vector<std::uint32_t> version_key(std::string name) {
  while (name.starts_with("gs")) name.erase(0, 2);
  std::vector<std::uint32_t> key;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    std::string piece = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (piece.starts_with("+")) piece.erase(0, 1);
    std::uint64_t value = 0;
    bool valid = !piece.empty() && piece.size() <= 10;
    for (char c : piece) {
      if (c < '0' || c > '9') valid = false;
      if (valid) value = value * 10 + std::uint64_t(c - '0');
    }
    key.push_back(valid && value <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(value) : 0);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return key;
}

/// The number after `prefix` and before any trailing dots, or 0.
std::uint64_t parse_count(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  // Nineteen digits always fit 64 bits, so the sum cannot overflow. Refused text gives 0, just as
  // a real zero does.
  if (text.empty() || text.size() > 19) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + std::uint64_t(c - '0');
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

/// What standard output told so far.
struct Pages {
  std::uint64_t total = 0;
  std::uint64_t last = 0;
};

// Takes one line without its line end. "Processing pages 1 through 5." sets the total to 5, its
// last word, and "Page 3" sets the last page to 3; other lines change nothing.
void follow_line(std::string_view line, Pages& pages, const GhostscriptRun& run) {
  if (line.starts_with("Processing pages ")) {
    std::string_view rest = line.substr(17);
    while (rest.ends_with('.')) rest.remove_suffix(1);
    const auto blank = rest.rfind(' ');
    pages.total = parse_count(blank == std::string_view::npos ? rest : rest.substr(blank + 1));
    return;
  }
  if (line.size() < 5 || !line.starts_with("Page ")) return;
  const std::string_view number = trimmed(line.substr(5));
  // A zero is accepted only when written as 0 or +0, since parse_count also gives 0 for bad text;
  // otherwise "Page size" would reset the last page.
  if (number.empty() || (parse_count(number) == 0 && number != "0" && number != "+0")) return;
  pages.last = parse_count(number);
  if (pages.total != 0) {
    // Multiplied before dividing, because the page fraction alone would truncate to 0: with 1000
    // done before and a size of 600, page 2 of 3 gives 1000 + 600 * 2 / 3 = 1400. Taking the
    // smaller of page and total keeps the share within source_size.
    run.control->done = run.done_before + run.source_size * std::min(pages.last, pages.total) / pages.total;
  }
}

// Quotes the first line that is neither blank nor a Ghostscript banner, without its leading
// asterisks: "**** Error: bad file" is quoted as "Error: bad file". If there is no such line, the
// general message is returned.
std::string judged_failure(const std::string& errors) {
  std::size_t start = 0;
  while (start <= errors.size()) {
    const std::size_t end = errors.find('\n', start);
    std::string_view line = std::string_view(errors).substr(start, end == std::string::npos ? std::string::npos
                                                                                            : end - start);
    line = trimmed(line);
    if (!line.empty() && !line.starts_with("GPL Ghostscript")) {
      while (line.starts_with("**** ")) line.remove_prefix(5);
      return "Ghostscript could not rewrite it: " + std::string(line);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "Ghostscript could not rewrite it; it may be damaged";
}

}  // namespace

std::optional<PdfQuality> parse_pdf_quality(std::string_view text) {
  if (text == "screen") return PdfQuality::screen;
  if (text == "ebook") return PdfQuality::ebook;
  if (text == "printer") return PdfQuality::printer;
  return std::nullopt;
}

std::vector<std::string> ghostscript_candidates() {
  struct Installed {
    std::vector<std::uint32_t> key;
    std::string path;
  };
  std::vector<Installed> installed;
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    const char* value = std::getenv(variable);
    if (!value) continue;
    std::error_code error;
    fs::directory_iterator listing(fs::path(value) / "gs", error);
    std::size_t used = 0;
    // The limit counts entries, not matches, so a huge folder costs at most 128 steps per
    // variable. A missing folder or a failed step sets the error and ends the loop, keeping what
    // was found.
    for (; !error && listing != fs::directory_iterator() && used < kListedEntries; listing.increment(error)) {
      ++used;
      const fs::path entry = listing->path();
      for (const char* name : {"gswin64c.exe", "gswin32c.exe"}) {
        const fs::path program = entry / "bin" / name;
        std::error_code status_error;
        if (fs::is_regular_file(program, status_error)) {
          installed.push_back({version_key(entry.filename().string()), program.string()});
        }
      }
    }
  }
  // The stable sort leaves equal versions in the order found, so the 64-bit program stays ahead of
  // the 32-bit one from the same folder.
  std::stable_sort(installed.begin(), installed.end(),
                   [](const Installed& a, const Installed& b) { return a.key > b.key; });
  std::vector<std::string> candidates;
  for (Installed& program : installed) candidates.push_back(std::move(program.path));
  for (const char* name : {"gswin64c", "gswin32c", "gs"}) candidates.emplace_back(name);
  return candidates;
}

std::vector<std::string> ghostscript_arguments(const std::string& source, const std::string& output,
                                               PdfQuality quality) {
  std::string escaped;
  // Ghostscript reads % in the output name as a page number format, so a%d.pdf has to be passed as
  // a%%d.pdf.
  for (char c : output) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  const char* preset = quality == PdfQuality::screen  ? "-dPDFSETTINGS=/screen"
                       : quality == PdfQuality::ebook ? "-dPDFSETTINGS=/ebook"
                                                      : "-dPDFSETTINGS=/printer";
  return {"-sDEVICE=pdfwrite", preset, "-dAutoRotatePages=/None", "-dDetectDuplicateImages=true", "-dSAFER",
          "-dBATCH", "-dNOPAUSE", "-sOutputFile=" + escaped, "-f", source};
}

std::vector<std::string> host_command(const std::string& candidate) {
  std::error_code error;
  if (fs::exists("/.flatpak-info", error)) return {"flatpak-spawn", "--host", candidate};
  return {candidate};
}

base::Status run_ghostscript(const std::string& source, const std::string& output, const GhostscriptRun& run) {
  std::shared_ptr<os::ChildProcess> child;
  for (const std::string& candidate : ghostscript_candidates()) {
    os::ChildSpawn spawn;
    spawn.argv = host_command(candidate);
    for (std::string& argument : ghostscript_arguments(source, output, run.quality)) spawn.argv.push_back(argument);
    spawn.input = os::ChildStream::null;
    auto started = os::ChildProcess::spawn(spawn);
    if (started) {
      child = std::move(*started);
      break;
    }
    // Only a program that is not found lets the search go on; another start error ends the run.
    if (started.error().kind != base::ErrorKind::not_found) {
      return base::fail("cannot start Ghostscript: " + started.error().message);
    }
  }
  if (!child) return base::fail(base::ErrorKind::not_found, std::string(kMissingGhostscript));
  os::UniqueFd out = child->take_output();
  os::UniqueFd err = child->take_error();
  if (!out.is_open() || !err.is_open()) return base::fail("Ghostscript output unavailable");

  // Standard error: the first 64 KiB kept, the rest read and dropped so Ghostscript never blocks on it.
  auto errors = std::make_shared<std::string>();
  std::thread error_reader([fd = std::move(err), errors] {
    char buffer[8192];
    while (true) {
      auto got = os::read_some(fd.get(), buffer, sizeof buffer);
      if (!got || *got == 0) break;
      // The room left under the limit: with 60,000 bytes kept, a read of 8,192 adds 5,536. Once
      // full, it adds 0 and the loop merely drains.
      const std::size_t keep = std::min(*got, kKeptErrorBytes - std::min(kKeptErrorBytes, errors->size()));
      errors->append(buffer, keep);
    }
  });
  // Has to run once before each return below, because destroying a thread that was not joined
  // terminates the program. An early return kills the child first, or the wait would last as long
  // as its work.
  auto finish = [&](bool kill) {
    if (kill) child->kill();
    const int status = child->wait_for_exit();
    error_reader.join();
    return status;
  };

  Pages pages;
  std::string line;
  char buffer[8192];
  while (true) {
    if (run.control->is_cancelled()) {
      finish(/*kill=*/true);
      return base::cancelled();
    }
    // No stop flag is passed, so the cancel is polled: after 100 ms without output the wait ends
    // and the loop checks again.
    auto ready = os::wait_readable(out.get(), nullptr, std::chrono::steady_clock::now() + kCancelPoll);
    if (!ready) {
      finish(true);
      return base::fail(std::move(ready.error()));
    }
    if (*ready != os::WaitOutcome::ready) continue;
    auto got = os::read_some(out.get(), buffer, sizeof buffer);
    if (!got) {
      finish(true);
      return base::fail("read error on Ghostscript's output (os error " + std::to_string(got.error()) + ")");
    }
    if (*got == 0) break;
    // Only two line prefixes matter; other lines (a warning quoting a file name that is not UTF-8 among
    // them) are skipped whatever their bytes.
    for (std::size_t i = 0; i < *got; ++i) {
      if (buffer[i] != '\n') {
        // Dropping what exceeds 4096 bytes bounds the memory of an endless line and leaves its
        // prefix intact.
        if (line.size() < 4096) line += buffer[i];
        continue;
      }
      if (line.ends_with('\r')) line.pop_back();
      follow_line(line, pages, run);
      line.clear();
    }
  }
  if (!line.empty()) follow_line(line, pages, run);
  const int status = finish(/*kill=*/false);
  // The low seven bits of a wait status hold the signal and the next byte the exit code: 256 gives
  // code 1, while death by signal 9 gives -1 and cannot pass for success.
  const bool exited = (status & 0x7F) == 0;
  const int code = exited ? (status >> 8) & 0xFF : -1;
  if (errors->find("requires a password") != std::string::npos) return base::fail("it is password-protected");
  // Exit code 0 is not enough: a run that announced 5 pages and stopped at page 3 fails, as does
  // one that announced none.
  if (code == 0 && pages.total != 0 && pages.last == pages.total) return {};
  return base::fail(judged_failure(base::to_display_utf8(*errors)));
}

}  // namespace pdf
