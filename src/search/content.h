#pragma once
/// Content search: the pattern of a content text, the line-oriented searcher that runs it over one file's
/// bytes, and the pattern a remote host's grep applies instead.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "search/matching.h"
#include "search/results.h"
#include "vfs/streams.h"

namespace search {

inline constexpr std::int64_t kContentPatternMemory = 8 << 20;
inline constexpr std::size_t kStoredLines = 5;
inline constexpr std::uint64_t kMostMatchingLines = 100;
inline constexpr std::size_t kLineCharacters = 240;
inline constexpr std::size_t kContentChunk = 64 * 1024;

inline constexpr std::string_view kSearchStopped = "search stopped";
inline constexpr std::string_view kContentLineFeed = "the text to find inside files cannot hold a line break";

struct ContentMatcher {
  Pattern pattern;
};

/// The escaped text when `case_sensitive`, else its folded form, compiled case-insensitive unless asked.
/// Fails with "search pattern is too long", with our message for a text holding a line feed (no line can
/// match it), or with RE2's message.
[[nodiscard]] base::Result<ContentMatcher> build_content_matcher(std::string_view content, bool case_sensitive);

struct FileContentResult {
  std::vector<HitLine> lines;  ///< at most 5
  std::uint64_t count = 0;     ///< matching lines seen, at most 100
  bool binary = false;         ///< a NUL byte was met; the result is to be discarded
};

/// Searches one file's bytes, at most `limit` of them, line by line (line feed ends a line). A stream that
/// begins with a UTF-16 byte-order mark (either order) is transcoded to UTF-8 first. The first NUL ends the
/// search as binary; the 100th matching line ends it too. Stored lines are UTF-8 with invalid sequences
/// replaced, without trailing CR and LF, cut to 240 characters. A read that finds `stop` set fails with
/// "search stopped"; a read error fails with its error.
[[nodiscard]] base::Result<FileContentResult> search_content(vfs::ByteReader& reader, const ContentMatcher& matcher,
                                                             std::uint64_t limit, const std::atomic<bool>& stop);

/// The buffers one worker's content searches reuse from one file to the next.
struct ContentScratch {
  std::string chunk;    ///< the read buffer
  std::string decoded;  ///< a chunk of UTF-16 as UTF-8
  std::string pending;  ///< the partial last line
};

/// As above, reading into and keeping partial lines in `scratch`, which it leaves ready for the next file.
[[nodiscard]] base::Result<FileContentResult> search_content(vfs::ByteReader& reader, const ContentMatcher& matcher,
                                                             std::uint64_t limit, const std::atomic<bool>& stop,
                                                             ContentScratch& scratch);

/// The extended regular expression of `text` for a host's grep in the C locale; with `fold`, each letter of
/// an accent row becomes the alternatives of the row in both cases followed by any combining marks (raw
/// UTF-8 bytes, so the result is not always UTF-8).
std::string pattern_to_regex(std::string_view text, bool fold);

}  // namespace search
