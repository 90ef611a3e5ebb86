#pragma once
/// The content search on an SFTP host: one xargs and grep pipeline fed with file paths, whose output is cut
/// into one hit per file with at most five of its lines, and end-of-batch lines that count searched files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host_search {

struct GrepLine {
  std::uint64_t line = 0;
  std::string text;  ///< at most 240 characters

  friend bool operator==(const GrepLine&, const GrepLine&) = default;
};

struct GrepHit {
  std::string file;
  std::vector<GrepLine> lines;  ///< the first five
  std::uint64_t matches = 0;    ///< every match line seen

  friend bool operator==(const GrepHit&, const GrepHit&) = default;
};

/// Cuts the search's output lines (without their line feeds) into hits and counts finished files.
class GrepCollector {
 public:
  void take_line(std::string_view line);
  /// The open hit joins the finished ones.
  void finish();
  std::vector<GrepHit> take_finished();
  std::uint64_t total() const { return total_; }

 private:
  void close_open();
  std::optional<GrepHit> open_;
  std::vector<GrepHit> finished_;
  std::uint64_t total_ = 0;
};

}  // namespace host_search

namespace sshfs {

/// The host line of a content search for `pattern`: xargs runs grep on batches of 32 paths read NUL-separated
/// from its input, at most 100 match lines per file, then prints "plovik-done {count}".
std::string grep_line(std::string_view pattern);

}  // namespace sshfs
