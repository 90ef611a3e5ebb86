/*
 * Searches a file for a text, line by line, without loading the file as a whole. `search_content`
 * reads it in chunks, tells the encoding from the first two bytes, decodes UTF-16 where they mark
 * it and passes the text to a `LineSearcher`, which matches complete lines and carries the
 * unfinished last one into the next chunk. Both helper classes keep state between chunks, so
 * chunks must arrive in order and `finish` must follow the last, unless the search ended early.
 * `pattern_to_regex` stands apart and only turns text into a regular expression.
 */
#include "search/content.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/unicode.h"
#include "search/unicode_text.h"

namespace search {
namespace {

/// UTF-16 to UTF-8 across chunk borders; an unpaired surrogate gives U+FFFD.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

  void feed(const char* data, std::size_t size, std::string& out) {
    for (std::size_t index = 0; index < size; ++index) {
      const auto byte = static_cast<unsigned char>(data[index]);
      // A unit may be split between two chunks; its first byte waits here for the next call.
      if (!odd_byte_) {
        odd_byte_ = byte;
        continue;
      }
      const char16_t unit = big_endian_ ? static_cast<char16_t>((*odd_byte_ << 8) | byte)
                                        : static_cast<char16_t>((byte << 8) | *odd_byte_);
      odd_byte_.reset();
      take(unit, out);
    }
  }

  // A high surrogate and a single byte left at the end are two separate errors and give two
  // U+FFFD.
  void finish(std::string& out) {
    if (high_) base::append_utf8(out, U'\uFFFD');
    if (odd_byte_) base::append_utf8(out, U'\uFFFD');
    high_ = 0;
    odd_byte_.reset();
  }

 private:
  void take(char16_t unit, std::string& out) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The earlier high surrogate stays unpaired, but the new one may still find its partner.
      if (high_) base::append_utf8(out, U'\uFFFD');
      high_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (!high_) {
        base::append_utf8(out, U'\uFFFD');
        return;
      }
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      base::append_utf8(out, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    if (high_) base::append_utf8(out, U'\uFFFD');
    high_ = 0;
    base::append_utf8(out, unit);
  }

  bool big_endian_;
  std::optional<unsigned char> odd_byte_;
  // 0 stands for none, which cannot clash with a real high surrogate (0xD800 to 0xDBFF).
  char16_t high_ = 0;
};

std::string stored_line_text(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const std::string shown = base::to_display_utf8(line);
  std::size_t pos = 0;
  // Steps over whole characters, so the cut never falls inside a UTF-8 sequence.
  for (std::size_t count = 0; count < kLineCharacters && pos < shown.size(); ++count) next_char(shown, pos);
  return shown.substr(0, pos);
}

/// Matches complete lines of one file, keeping the partial last line (in `pending`, emptied first) for the
/// next chunk. The lines of a chunk are searched where they lie; only a partial line is copied.
class LineSearcher {
 public:
  LineSearcher(const re2::RE2& pattern, FileContentResult& result, std::string& pending)
      : pattern_(pattern), result_(result), pending_(pending) {
    pending_.clear();
  }

  /// Adds decoded bytes; false once the search of the file is over (binary, or 100 matching lines).
  bool add(std::string_view bytes) {
    // UTF-16 text arrives here decoded, so the zero bytes of its ASCII letters do not make it
    // binary. Matches counted in earlier chunks stay in the result.
    if (std::memchr(bytes.data(), '\0', bytes.size())) {
      result_.binary = true;
      return false;
    }
    const bool held = !pending_.empty();
    std::string_view text = bytes;
    if (held) {
      pending_.append(bytes);
      text = pending_;
    }
    const std::size_t last_feed = text.rfind('\n');
    if (last_feed == std::string_view::npos) {
      if (!held) pending_.assign(bytes);
      return true;
    }
    // Goes up to the last line feed: "ab\ncd" searches "ab\n" and holds "cd"; a following "e\n"
    // then searches "cde\n". When text was held, `text` points into `pending_`, so nothing may be
    // erased before this returns.
    const bool going_on = search(text.substr(0, last_feed + 1));
    if (held) {
      pending_.erase(0, last_feed + 1);
    } else {
      pending_.assign(text.substr(last_feed + 1));
    }
    return going_on;
  }

  void finish() {
    // The last line may lack a line feed and has not been searched until now.
    if (!pending_.empty()) search(pending_);
    pending_.clear();
  }

 private:
  /// Searches whole lines of `text`, counting every line feed in it.
  bool search(std::string_view text) {
    std::size_t pos = 0;
    std::size_t counted = 0;  // line feeds before `counted` are in `line_number_`
    while (pos < text.size()) {
      re2::StringPiece match;
      if (!pattern_.Match(text, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) break;
      const auto start = static_cast<std::size_t>(match.data() - text.data());
      // The match's line is found by looking outwards from its start. At 0, `start - 1` would wrap
      // round and search the whole text.
      const std::size_t feed_before = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
      const std::size_t line_start = feed_before == std::string_view::npos ? 0 : feed_before + 1;
      const std::size_t feed_after = text.find('\n', start);
      const std::size_t line_end = feed_after == std::string_view::npos ? text.size() : feed_after + 1;
      line_number_ += static_cast<std::uint64_t>(std::count(text.begin() + counted, text.begin() + line_start, '\n'));
      counted = line_start;
      ++result_.count;
      if (result_.lines.size() < kStoredLines) {
        result_.lines.push_back({line_number_ + 1, stored_line_text(text.substr(line_start, line_end - line_start))});
      }
      if (result_.count >= kMostMatchingLines) return false;
      // Going on after the line makes it count once, however many matches it holds.
      pos = line_end;
    }
    // Counts the rest as well, so that line numbers carry on correctly in the next chunk.
    line_number_ += static_cast<std::uint64_t>(std::count(text.begin() + counted, text.end(), '\n'));
    return true;
  }

  const re2::RE2& pattern_;
  FileContentResult& result_;
  std::string& pending_;
  std::uint64_t line_number_ = 0;  // complete lines before the pending text
};

}  // namespace

base::Result<ContentMatcher> build_content_matcher(std::string_view content, bool case_sensitive) {
  if (auto length = check_pattern_length(content); !length) return base::fail(std::move(length.error()));
  // The searcher takes a match to lie within one line, so a text with a line feed is refused.
  if (content.find('\n') != std::string_view::npos) return base::fail(std::string(kContentLineFeed));
  const std::string pattern = case_sensitive ? escape_pattern(content) : fold_text(content);
  auto compiled = compile_pattern(pattern, case_sensitive, kContentPatternMemory);
  if (!compiled) return base::fail(std::move(compiled.error()));
  return ContentMatcher{std::move(*compiled)};
}

base::Result<FileContentResult> search_content(vfs::ByteReader& reader, const ContentMatcher& matcher,
                                               std::uint64_t limit, const std::atomic<bool>& stop) {
  // For a single search; a caller with many files can pass its own scratch to the other overload
  // and reuse the buffers.
  ContentScratch scratch;
  return search_content(reader, matcher, limit, stop, scratch);
}

base::Result<FileContentResult> search_content(vfs::ByteReader& reader, const ContentMatcher& matcher,
                                               std::uint64_t limit, const std::atomic<bool>& stop,
                                               ContentScratch& scratch) {
  FileContentResult result;
  LineSearcher lines(*matcher.pattern, result, scratch.pending);
  if (scratch.chunk.size() < kContentChunk) scratch.chunk.resize(kContentChunk);
  char* const chunk = scratch.chunk.data();
  std::optional<Utf16Decoder> utf16;
  std::size_t head = 0;  // the first bytes, kept at the chunk's start until the byte-order mark can be told
  bool started = false;
  std::uint64_t total = 0;
  for (;;) {
    // Asked once per chunk, so a stop takes effect after at most the read in progress.
    if (stop.load(std::memory_order_acquire)) return base::fail(std::string(kSearchStopped));
    // At the limit this is 0: the reader is not called, `got` stays 0 and the search ends as at
    // the end of the file.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kContentChunk - head, limit - total));
    std::size_t got = 0;
    if (wanted > 0) {
      auto read = reader.read(chunk + head, wanted);
      if (!read) return base::fail(std::move(read.error()));
      got = *read;
    }
    total += got;
    std::string_view bytes(chunk, head + got);
    head = 0;
    const bool at_end = got == 0;
    if (!started) {
      // A first read of one byte cannot show a byte-order mark, so that byte stays at the start of
      // the chunk and the next read lands behind it. A file of just one byte gets through by
      // `at_end`.
      if (bytes.size() < 2 && !at_end) {
        head = bytes.size();
        continue;
      }
      started = true;
      if (bytes.size() >= 2) {
        const auto first = static_cast<unsigned char>(bytes[0]);
        const auto second = static_cast<unsigned char>(bytes[1]);
        if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
          // FE FF marks big-endian and FF FE little-endian; the mark itself is not searched.
          utf16.emplace(first == 0xFE);
          bytes.remove_prefix(2);
        }
      }
    }
    bool going_on = true;
    if (utf16) {
      scratch.decoded.clear();
      utf16->feed(bytes.data(), bytes.size(), scratch.decoded);
      if (at_end) utf16->finish(scratch.decoded);
      going_on = lines.add(scratch.decoded);
    } else {
      going_on = lines.add(bytes);
    }
    if (!going_on) return result;
    if (at_end) break;
  }
  lines.finish();
  return result;
}

std::string pattern_to_regex(std::string_view text, bool fold) {
  constexpr std::string_view kHostEscaped = ".[]()*+?{}|^$\\";
  const auto escaped = [&](char32_t c) {
    std::string out;
    // The range test must come before the cast, which would cut U+012E down to 0x2E, a full stop,
    // and escape it.
    if (c < 0x80 && kHostEscaped.find(static_cast<char>(c)) != std::string_view::npos) out.push_back('\\');
    base::append_utf8(out, c);
    return out;
  };
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (!fold) {
      out += escaped(c);
      continue;
    }
    const std::u32string lowered = lower_mapping(c);
    // The row is looked up by the lower-case form, so capital and small letters lead to the same
    // one.
    const std::u32string_view row = lowered.empty() ? std::u32string_view() : accent_row(lowered.front());
    std::u32string alternatives;
    const auto add = [&alternatives](char32_t d) {
      if (alternatives.find(d) == std::u32string::npos) alternatives.push_back(d);
    };
    const auto add_with_cases = [&](char32_t d) {
      add(d);
      for (char32_t l : lower_mapping(d)) add(l);
      for (char32_t u : upper_mapping(d)) add(u);
    };
    if (row.empty()) {
      add_with_cases(c);
    } else {
      for (char32_t d : row) add_with_cases(d);
    }
    if (alternatives.size() == 1) {
      out += escaped(alternatives.front());
    } else {
      out += '(';
      for (std::size_t index = 0; index < alternatives.size(); ++index) {
        if (index > 0) out += '|';
        out += escaped(alternatives[index]);
      }
      out += ')';
    }
    // These are the UTF-8 bytes of U+0300 (CC 80) to U+036F (CD AF), the combining marks. A letter
    // with a row thus also matches when its accent follows as a separate character, such as "e"
    // and then CC 81.
    if (!row.empty()) out += "(\xCC[\x80-\xBF]|\xCD[\x80-\xAF])*";
  }
  return out;
}

}  // namespace search
