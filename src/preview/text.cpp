/*
 * Turns file bytes into text and back, and names a version of them by a digest. Reading resolves a
 * local link first, reads the target through the bounded reader and checks the link again
 * afterwards. The bytes then take one of two ways: the strict decoder gives a text only when it
 * can be written back, while the display decoder replaces bad sequences. The encoder reverses the
 * strict decoder from the format that one recorded. The digest covers raw bytes, so a change of
 * encoding or line breaks alone also counts as a new version.
 */
#include "preview/text.h"

#include <array>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/unicode.h"
#include "location/location.h"
#include "os/files.h"
#include "preview/preview_internal.h"
#include "preview/sources.h"

namespace preview {
namespace preview_internal {

// Hashes the parts as one stream with nothing between them, so "ab", "c" and "a", "bc" give the
// same digest; a caller that needs the boundary passes a separator as a part. Each digest byte
// gives two digits, high half first: 0xAF becomes "af", and 32 bytes become 64 digits.
std::string sha256_hex(std::initializer_list<std::string_view> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  for (std::string_view part : parts) EVP_DigestUpdate(context.get(), part.data(), part.size());
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace preview_internal

namespace {

using preview_internal::sha256_hex;

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// The whole 16-bit units after the two-byte mark; an odd tail byte is left out.
std::vector<char16_t> utf16_units(std::string_view bytes, bool little_endian) {
  std::vector<char16_t> units;
  // Starts after the mark and needs two bytes for each unit, so a bare mark gives no units. FF FE
  // 41 00 gives 0x0041.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second));
  }
  return units;
}

/// UTF-8 of the units; an unpaired surrogate gives none when `strict`, else U+FFFD.
std::optional<std::string> from_utf16(const std::vector<char16_t>& units, bool strict) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // Each half carries ten bits of the code point above 0x10000: D83D DE00 gives 0x3D << 10 =
      // 0xF400, plus 0x200, plus 0x10000, which is U+1F600.
      base::append_utf8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (strict) return std::nullopt;
      base::append_utf8(text, 0xFFFD);
    } else {
      base::append_utf8(text, unit);
    }
  }
  return text;
}

bool has_utf16_mark(std::string_view bytes) {
  return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

bool has_utf8_mark(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

}  // namespace

base::Result<TextSource> read_text_prefix(const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                                          vfs::OperationControl& control, runtime::WorkerPool& pool) {
  auto first = location->stat(path);
  if (!first) return base::fail(std::move(first.error()));
  TextSource source;
  std::optional<std::string> target;
  // The link's own stat is taken before the link is resolved, so a change at any moment after it
  // shows in the check that follows the read. A link with no canonical local target is read under
  // the requested path and gets no link snapshot.
  if (first->is_symlink && !first->is_dir) target = canonical_local_target(path);
  if (target) {
    auto followed = location->stat(*target);
    if (!followed) return base::fail(std::move(followed.error()));
    source.link = operations_support::EntrySnapshot{std::move(*first), std::nullopt};
    source.file = operations_support::EntrySnapshot{std::move(*followed), std::nullopt};
    source.resolved = std::move(*target);
  } else {
    source.file = operations_support::EntrySnapshot{std::move(*first), std::nullopt};
    source.resolved = path;
  }
  MemoryOutput output(source.bytes);
  auto truncated = read_snapshot(location, source.file, source.resolved, kTextLimit, control, pool, output);
  if (!truncated) return base::fail(std::move(truncated.error()));
  source.truncated = *truncated;
  // The read has only verified the target; this checks that the link still leads there.
  if (auto same = verify_text_source(source, location, path, pool); !same) return base::fail(std::move(same.error()));
  return source;
}

std::optional<std::string> canonical_local_target(std::string_view location) {
  const std::optional<std::string_view> path = ::location::local_scheme_path(location);
  if (!path) return std::nullopt;
  auto canonical = os::real_path(std::string(*path));
  if (!canonical || !base::is_valid_utf8(*canonical)) return std::nullopt;
  // After the canonicalisation no component is a link; the kind is read without following anything, so a
  // link swapped in meanwhile shows as a link and gives none.
  auto status = os::stat_at(os::kCurrentFolder, *canonical, os::LinkMode::no_follow);
  if (!status || status->is_dir() || status->is_symlink()) return std::nullopt;
  return ::location::local_location_of(*canonical);
}

base::Status verify_text_source(const TextSource& source, const std::shared_ptr<vfs::Vfs>& location,
                                const std::string& path, runtime::WorkerPool& pool) {
  if (!source.link) return {};
  if (auto same = operations_support::verify_unchanged(*source.link, location, path, pool); !same) return same;
  // A target that has vanished gives none, which also differs from the resolved location and so
  // fails.
  if (canonical_local_target(path) != source.resolved) return base::fail(path + " changed its target");
  return {};
}

std::string text_revision(const TextSource& source, std::string_view bytes) {
  if (!source.link) return sha256_hex({bytes});
  // The zero byte keeps location and content apart, so "a" with "bc" and "ab" with "c" give
  // different digests. Its length is given explicitly, because a view made from the literal alone
  // would end at the zero and be empty. The prefix keeps a followed link's revision distinct from
  // that of a plain file.
  return "link:" + sha256_hex({source.resolved, std::string_view("\0", 1), bytes});
}

std::optional<std::pair<std::string, TextFormat>> decode_text(std::string_view bytes) {
  TextFormat format;
  std::string text;
  if (has_utf16_mark(bytes)) {
    // The mark itself is two bytes, so the parity of the whole length is that of the text.
    if (bytes.size() % 2 != 0) return std::nullopt;
    format.utf16 = true;
    format.marked = bytes[0] == '\xFF';
    auto decoded = from_utf16(utf16_units(bytes, format.marked), /*strict=*/true);
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else {
    format.marked = has_utf8_mark(bytes);
    if (format.marked) bytes.remove_prefix(3);
    if (!base::is_valid_utf8(bytes)) return std::nullopt;
    text = std::string(bytes);
  }
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // One CR LF is enough to set this, and encoding then applies it to every line: "a\r\nb\n" is
  // written back as "a\r\nb\r\n".
  format.crlf = text.find("\r\n") != std::string::npos;
  return std::pair{std::move(text), format};
}

base::Result<std::string> display_text(std::string_view bytes, bool truncated) {
  std::string text;
  if (has_utf16_mark(bytes)) {
    if (!truncated && bytes.size() % 2 != 0) return base::fail(base::ErrorKind::invalid_input, std::string(kIncompleteUtf16));
    std::vector<char16_t> units = utf16_units(bytes, bytes[0] == '\xFF');
    // The other half of a trailing high surrogate may lie past the limit, so it is dropped rather
    // than shown as a bad character.
    if (truncated && !units.empty() && is_high_surrogate(units.back())) units.pop_back();
    // Without strict decoding there is always a text, so the result can be dereferenced unchecked.
    text = *from_utf16(units, /*strict=*/false);
  } else {
    if (has_utf8_mark(bytes)) bytes.remove_prefix(3);
    text = base::to_display_utf8(bytes);
  }
  if (text.find('\0') != std::string::npos) return base::fail(base::ErrorKind::invalid_input, std::string(kBinaryText));
  return text;
}

std::string encode_text(std::string_view text, const TextFormat& format) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of each CR LF, so that the LF alone decides the break and a CR LF never grows a
    // second CR. A CR before anything else is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && format.crlf) lines += '\r';
    lines += text[i];
  }
  if (!format.utf16) return format.marked ? "\xEF\xBB\xBF" + lines : lines;
  // The loop below decodes code point by code point, so ill-formed UTF-8 is repaired first.
  const std::string valid = base::is_valid_utf8(lines) ? std::move(lines) : base::to_display_utf8(lines);
  std::string out = format.marked ? "\xFF\xFE" : "\xFE\xFF";
  auto put = [&](char16_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += format.marked ? low : high;
    out += format.marked ? high : low;
  };
  // The loop has no step of its own: decoding moves the position past each character.
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t code = base::decode_utf8(valid, pos);
    if (code >= 0x10000) {
      // Splits the code point into two units: U+1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      put(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(code));
    }
  }
  return out;
}

}  // namespace preview
