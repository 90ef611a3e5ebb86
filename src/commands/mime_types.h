#pragma once
/// The MIME type of a file name by its extension, from a fixed table built into the program (generated once
/// from Debian's media-types list by scripts/generate_mime_table.py), so that every machine answers alike.

#include <cstddef>
#include <string_view>

namespace commands {

/// "application/octet-stream": a name without a known extension.
inline constexpr std::string_view kUnknownMimeType = "application/octet-stream";

/// The extension of `name`: the text after its last ".", none (empty) when the name has no "." or its only
/// "." is its first character; "notes." has an empty extension.
std::string_view name_extension(std::string_view name);

/// The first type the table lists for the name's extension, compared without regard to ASCII letter case;
/// "application/octet-stream" for no extension, an empty one, or one the table does not know.
std::string_view mime_type_of_name(std::string_view name);

namespace mime_internal {

/// One extension in lower case and its types, separated by single spaces, the first being the answer.
struct MimeRow {
  std::string_view extension;
  std::string_view types;
};

/// Sorted by extension, byte order.
extern const MimeRow kMimeRows[];
extern const std::size_t kMimeRowCount;

}  // namespace mime_internal

}  // namespace commands
