#include "os/desktop_shortcut.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include <glib.h>

#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/full_io.h"
#include "os/rename_no_replace.h"
#include "os/system_path.h"
#include "os/unique_fd.h"
#include "os/whole_file.h"

namespace os {
namespace {

constexpr std::string_view kGroup = "Desktop Entry";
constexpr int kRandomCharacters = 6;
constexpr int kTemporaryAttempts = 100;
/// A shortcut is a few lines; a larger file is not one.
constexpr std::size_t kMaxShortcutBytes = 64 * 1024;

struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

base::Error text_error(std::string message) { return base::Error{base::ErrorKind::other, std::move(message)}; }

/// The failure of a system call with `code`: its own kind, and its text after `context`.
base::Error call_error(int code, std::string_view context = {}) {
  return base::Error{error_kind(code), std::string(context) + file_error_text(code)};
}

/// Six characters from A-Z, a-z and 0-9, drawn from the kernel's random source.
SysResult<std::string> random_characters() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (static_cast<int>(out.size()) < kRandomCharacters) {
    unsigned char bytes[16];
    const ssize_t got = retry_interrupted([&] { return ::getrandom(bytes, sizeof bytes, 0); });
    if (got < 0) return tl::unexpected(errno);
    for (ssize_t i = 0; i < got && static_cast<int>(out.size()) < kRandomCharacters; ++i) {
      // 248 = 4 x 62: larger bytes are dropped so every character is equally likely.
      if (bytes[i] < 248) out.push_back(kAlphabet[bytes[i] % kAlphabet.size()]);
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> link_entry_text(std::string_view name, const std::string& target) {
  GError* failure = nullptr;
  GText uri(g_filename_to_uri(target.c_str(), nullptr, &failure));
  if (!uri) {
    std::string message = failure != nullptr ? failure->message : "cannot make a URI of " + target;
    g_clear_error(&failure);
    return base::fail(text_error(std::move(message)));
  }
  GText shown(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup.data(), "Type", "Link");
  g_key_file_set_string(file.get(), kGroup.data(), "Name", shown.get());
  g_key_file_set_string(file.get(), kGroup.data(), "URL", uri.get());
  gsize length = 0;
  GText data(g_key_file_to_data(file.get(), &length, nullptr));
  return std::string(data.get(), length);
}

base::Status write_link_shortcut(const std::string& shown_target, const std::string& shown_shortcut) {
  // Only an absolute path names the folder that receives the shortcut.
  if (!shown_shortcut.starts_with('/') || shown_shortcut.ends_with('/')) {
    return base::fail(text_error(std::string(kShortcutNoParent)));
  }
  // Paths as the user was shown them: a name that cannot be told from another item's is refused, so a
  // shortcut never leads to an item other than the one shown.
  auto target = system_path(shown_target);
  if (!target) return base::fail(std::move(target.error()));
  auto checked_shortcut = system_path(shown_shortcut);
  if (!checked_shortcut) return base::fail(std::move(checked_shortcut.error()));
  const std::string& shortcut = *checked_shortcut;
  const std::size_t slash = shortcut.rfind('/');
  if (slash == std::string::npos || slash + 1 == shortcut.size()) {
    return base::fail(text_error(std::string(kShortcutNoParent)));
  }
  const std::string folder = slash == 0 ? "/" : shortcut.substr(0, slash);
  std::string name = shortcut.substr(slash + 1);
  std::string shown = name;
  if (shown.ends_with(kShortcutSuffix) && shown.size() > kShortcutSuffix.size()) {
    shown.resize(shown.size() - kShortcutSuffix.size());
  }
  auto text = link_entry_text(shown, *target);
  if (!text) return base::fail(std::move(text.error()));

  // The folder is opened from the root following no link, as every write into a folder the user was shown:
  // one traded for a link since is refused, never written through.
  auto folder_fd = open_folder_from_root(folder);
  if (!folder_fd) {
    if (folder_fd.error() == ELOOP) {
      const std::size_t shown_slash = shown_shortcut.rfind('/');
      return base::fail(replaced_by_link(shown_slash == 0 ? "/" : shown_shortcut.substr(0, shown_slash)));
    }
    return base::fail(call_error(folder_fd.error()));
  }

  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < kTemporaryAttempts && !file.is_open(); ++attempt) {
    auto characters = random_characters();
    if (!characters) return base::fail(call_error(characters.error()));
    temporary = std::string(kShortcutTemporaryPrefix) + *characters + std::string(kShortcutSuffix);
    // The kernel applies the umask to 0666; no executable bit: a link is not a program.
    const int fd = ::openat(folder_fd->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
    if (fd >= 0) {
      file = UniqueFd(fd);
    } else if (errno != EEXIST) {
      return base::fail(call_error(errno));
    }
  }
  if (!file.is_open()) return base::fail(call_error(EEXIST));

  auto remove_temporary = [&] { ::unlinkat(folder_fd->get(), temporary.c_str(), 0); };
  int error = write_all(file.get(), text->data(), text->size());
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  if (error != 0) {
    remove_temporary();
    return base::fail(call_error(error));
  }
  file.reset();
  auto renamed = rename_no_replace_at(folder_fd->get(), temporary, folder_fd->get(), name);
  if (!renamed) {
    remove_temporary();
    return base::fail(call_error(renamed.error(), kShortcutPersistFailed));
  }
  return {};
}

bool has_shortcut_extension(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return g_ascii_strcasecmp(std::string(name.substr(dot + 1)).c_str(), "desktop") == 0;
}

std::optional<std::string> read_link_target(const std::string& path) {
  // The reader never blocks on a FIFO and never takes more than a shortcut's size.
  auto bytes = read_file(path, kMaxShortcutBytes);
  if (!bytes) return std::nullopt;
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), bytes->data(), bytes->size(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  const std::string group(kGroup);
  GText type(g_key_file_get_string(file.get(), group.c_str(), "Type", nullptr));
  if (!type || std::string_view(type.get()) != "Link") return std::nullopt;
  GText url(g_key_file_get_string(file.get(), group.c_str(), "URL", nullptr));
  if (!url || g_ascii_strncasecmp(url.get(), "file:", 5) != 0) return std::nullopt;
  char* host = nullptr;
  GText target(g_filename_from_uri(url.get(), &host, nullptr));
  GText owned_host(host);
  if (!target) return std::nullopt;
  if (owned_host && *owned_host != '\0' && g_ascii_strcasecmp(owned_host.get(), "localhost") != 0) return std::nullopt;
  return std::string(target.get());
}

}  // namespace os
