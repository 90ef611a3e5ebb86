#pragma once
/// Application entries and the desktop's key files (mimeapps.list), read and written through GLib's key-file
/// parser, so every file this program writes reads back the way other desktop programs read it.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

/// What an application entry names: its shown name, the program it starts (an absolute path, passed as one
/// word whatever bytes it holds) and the one content type it opens.
struct ApplicationEntry {
  std::string name;
  std::string program;
  std::string mime_type;
};

/// `program` as one quoted word of an Exec line: in double quotes, with `"`, `` ` ``, `$` and `\` escaped by a
/// backslash and `%` doubled, so a file manager runs exactly that program and expands no field code inside it.
std::string desktop_exec_word(std::string_view program);

/// The text of a hidden entry of type Application: "Name", "Exec" (`desktop_exec_word` of the program and
/// the field code "%f", one local file or folder), "MimeType" and "NoDisplay=true", written by GLib's
/// key-file writer, which adds its own escaping of backslashes and line breaks. A name or program that is
/// not valid UTF-8 is refused.
base::Result<std::string> application_entry_text(const ApplicationEntry& entry);

/// The raw value of `key` in `group` of the key-file `text`; none when the group or the key is missing. A
/// text that is not a key file fails with GLib's description.
base::Result<std::optional<std::string>> key_file_value(std::string_view text, const std::string& group,
                                                        const std::string& key);

/// `text` with the raw value of `key` in `group` set to `value`, or removed when `value` is none; a group left
/// without keys and comments is removed too. Comments and every other group and key stay as they were. A text
/// that is not a key file fails with GLib's description and is not changed.
base::Result<std::string> key_file_with_value(std::string_view text, const std::string& group,
                                              const std::string& key, const std::optional<std::string>& value);

}  // namespace os
