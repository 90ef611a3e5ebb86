#pragma once
/// The text view of a file and its content revision. A revision names exactly the bytes that were shown, so
/// that a save made on an old view is refused instead of overwriting a newer version; a local link is
/// followed to its target and watched itself, so that a save cannot land on another target than the one
/// shown.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "operations_support/snapshot.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace preview {

/// What the text view reads of a file, and the most a save may write after encoding.
inline constexpr std::uint64_t kTextLimit = 262'144;

inline constexpr std::string_view kIncompleteUtf16 = "Text contains an incomplete UTF-16 character";
inline constexpr std::string_view kBinaryText = "Binary content cannot be shown as text";

struct TextSource {
  /// The file whose bytes were read: the link's target when a link was followed.
  operations_support::EntrySnapshot file;
  /// Only when a local link was followed: the link itself, taken before it was followed.
  std::optional<operations_support::EntrySnapshot> link;
  /// The location read: "local://" and the canonical target after a followed link, else the requested one.
  std::string resolved;
  /// The first bytes of the file, at most `kTextLimit`.
  std::string bytes;
  bool truncated = false;
};

/// The form of a text that can be written back as it was read.
struct TextFormat {
  bool utf16 = false;  ///< the bytes begin with a UTF-16 mark
  bool marked = false; ///< UTF-16: little-endian (FF FE); UTF-8: the bytes begin with EF BB BF
  bool crlf = false;   ///< the text holds at least one CR LF

  friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

/// Reads the first `kTextLimit` bytes of `path`, following a local link to its canonical target. Fails with
/// the location's stat, read or snapshot message, "cancelled", or "{path} changed its target" when the
/// followed link was re-pointed during the read.
[[nodiscard]] base::Result<TextSource> read_text_prefix(const std::shared_ptr<vfs::Vfs>& location,
                                                        const std::string& path, vfs::OperationControl& control,
                                                        runtime::WorkerPool& pool);

/// "local://" + the canonical path of a "local://" location whose target is an existing item that is no
/// folder; none for every other location, a missing target, or a path that is not valid UTF-8.
std::optional<std::string> canonical_local_target(std::string_view location);

/// Succeeds when `source` followed no link, or when the link at `path` is unchanged and still leads to
/// `source.resolved`; else the location's message or "{path} changed its target".
[[nodiscard]] base::Status verify_text_source(const TextSource& source, const std::shared_ptr<vfs::Vfs>& location,
                                              const std::string& path, runtime::WorkerPool& pool);

/// The lowercase hexadecimal SHA-256 of `bytes`; after a followed link "link:" and the digest of
/// `source.resolved`, one zero byte and `bytes`.
std::string text_revision(const TextSource& source, std::string_view bytes);

/// Strict decoding: UTF-16 after its mark (an odd length or an unpaired surrogate gives none) or UTF-8 after
/// an optional mark (ill-formed UTF-8 gives none); a text holding U+0000 gives none.
std::optional<std::pair<std::string, TextFormat>> decode_text(std::string_view bytes);

/// The text shown for `bytes`, where every bad sequence shows as U+FFFD and a character cut by the limit of
/// a `truncated` read shows no partial unit. Fails with "Text contains an incomplete UTF-16 character" for a
/// whole UTF-16 file of odd length, and with "Binary content cannot be shown as text" for U+0000.
[[nodiscard]] base::Result<std::string> display_text(std::string_view bytes, bool truncated);

/// The bytes of `text` in `format`: line breaks all CR LF or all LF (a lone CR stays), UTF-16 with its
/// mark in its byte order, or UTF-8 with the mark when `format.marked`.
std::string encode_text(std::string_view text, const TextFormat& format);

}  // namespace preview
