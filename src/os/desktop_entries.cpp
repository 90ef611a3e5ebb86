/*
 * Builds and edits key-file text in memory through GLib; nothing here opens a file, so callers
 * pass text in and get new text back. Reading a value and changing one both parse the text afresh
 * with `load`, while a new entry starts from an empty key file once its strings have passed the
 * UTF-8 check. New and changed texts are serialised by `text_of`.
 */
#include "os/desktop_entries.h"

#include <memory>

#include <glib.h>

namespace os {
namespace {

constexpr const char* kEntryGroup = "Desktop Entry";

struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

base::Error invalid(std::string message) { return base::Error{base::ErrorKind::invalid_input, std::move(message)}; }

// Comments are kept so that a user's notes in a shared file survive our change.
base::Result<KeyFile> load(std::string_view text) {
  KeyFile file(g_key_file_new());
  GError* failure = nullptr;
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, &failure)) {
    // The message is copied out first, because g_clear_error frees the GError that owns it.
    std::string message = failure != nullptr ? failure->message : "not a key file";
    g_clear_error(&failure);
    return base::fail(invalid(std::move(message)));
  }
  return file;
}

std::string text_of(GKeyFile* file) {
  gsize length = 0;
  GText data(g_key_file_to_data(file, &length, nullptr));
  return std::string(data.get(), length);
}

}  // namespace

// For example `/opt/a$b 5%` becomes `"/opt/a\$b 5%%"`.
std::string desktop_exec_word(std::string_view program) {
  std::string word = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') word += '\\';
    if (c == '%') word += '%';
    word += c;
  }
  word += '"';
  return word;
}

base::Result<std::string> application_entry_text(const ApplicationEntry& entry) {
  // With an explicit length g_utf8_validate also refuses NUL bytes, so the c_str() calls below
  // cannot cut a string short.
  for (const std::string* text : {&entry.name, &entry.program, &entry.mime_type}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
      return base::fail(invalid("an application entry holds only valid UTF-8"));
    }
  }
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kEntryGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kEntryGroup, "Name", entry.name.c_str());
  // set_string adds the key file's own escaping on top of the Exec quoting, as the Desktop Entry format orders.
  const std::string exec = desktop_exec_word(entry.program) + " %f";
  // One backslash in the program is two after `desktop_exec_word` and four in the file.
  g_key_file_set_string(file.get(), kEntryGroup, "Exec", exec.c_str());
  // MimeType is a list, and ";" ends each of its items.
  g_key_file_set_string(file.get(), kEntryGroup, "MimeType", (entry.mime_type + ";").c_str());
  g_key_file_set_boolean(file.get(), kEntryGroup, "NoDisplay", TRUE);
  return text_of(file.get());
}

base::Result<std::optional<std::string>> key_file_value(std::string_view text, const std::string& group,
                                                        const std::string& key) {
  auto file = load(text);
  if (!file) return base::fail(std::move(file.error()));
  // Unlike get_string, get_value leaves escapes as written, so the result can go back through
  // `key_file_with_value` unchanged.
  GText value(g_key_file_get_value(file->get(), group.c_str(), key.c_str(), nullptr));
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(value.get());
}

base::Result<std::string> key_file_with_value(std::string_view text, const std::string& group,
                                              const std::string& key, const std::optional<std::string>& value) {
  auto file = load(text);
  if (!file) return base::fail(std::move(file.error()));
  if (value) {
    // GLib creates the group when it is missing.
    g_key_file_set_value(file->get(), group.c_str(), key.c_str(), value->c_str());
    return text_of(file->get());
  }
  // A missing group or key is no failure here: the error is not asked for.
  g_key_file_remove_key(file->get(), group.c_str(), key.c_str(), nullptr);
  gsize keys = 0;
  GText comment(g_key_file_get_comment(file->get(), group.c_str(), nullptr, nullptr));
  // Null means the group is missing; a group without keys gives an empty, non-null array.
  char** names = g_key_file_get_keys(file->get(), group.c_str(), &keys, nullptr);
  const bool group_exists = names != nullptr;
  g_strfreev(names);
  const bool has_comment = comment && comment.get()[0] != '\0';
  if (group_exists && keys == 0 && !has_comment) g_key_file_remove_group(file->get(), group.c_str(), nullptr);
  return text_of(file->get());
}

}  // namespace os
