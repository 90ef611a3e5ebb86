#include "store/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {
namespace {

std::string error_text(int error) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns either `buffer` or a static text.
  return strerror_r(error, buffer, sizeof buffer);
}

base::ErrorKind kind_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return base::ErrorKind::not_found;
    case EACCES:
    case EPERM:
    case EROFS: return base::ErrorKind::permission;
    case EEXIST: return base::ErrorKind::already_exists;
    case ENOTEMPTY: return base::ErrorKind::not_empty;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case ENAMETOOLONG: return base::ErrorKind::limit;
    case EIO:
    case ENOTCONN:
    case ETIMEDOUT:
    case ESTALE: return base::ErrorKind::unreachable;
    default: return base::ErrorKind::other;
  }
}

base::Error save_error(const std::string& target, int error, std::string_view detail = {}) {
  std::string message = "cannot save " + target + ": " + error_text(error);
  if (!detail.empty()) message.append(detail);
  return base::Error{kind_of(error), std::move(message)};
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// Closes the descriptor and reports close's own failure (a late write error on some file systems).
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_;
};

/// The temporary sibling of the target. Until `commit`, destroying it removes the file, so a failed or
/// abandoned write never leaves it behind.
class TemporaryFile {
 public:
  TemporaryFile(int folder, std::string name, int fd) : folder_(folder), name_(std::move(name)), fd_(fd) {}
  ~TemporaryFile() {
    fd_.reset();
    if (!committed_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& name() const { return name_; }
  FileDescriptor& fd() { return fd_; }
  void commit() { committed_ = true; }

 private:
  int folder_;
  std::string name_;
  FileDescriptor fd_;
  bool committed_ = false;
};

/// Splits an absolute target that has a parent into its parent folder and its last name. Trailing slashes
/// stay with the name, so the rename refuses them as the system does.
std::pair<std::string, std::string> split_parent(const std::string& target) {
  const std::size_t slash = target.rfind('/', target.find_last_not_of('/'));
  std::string parent = target.substr(0, slash);
  const std::size_t parent_end = parent.find_last_not_of('/');
  parent.resize(parent_end == std::string::npos ? 0 : parent_end + 1);
  if (parent.empty()) parent = "/";
  return {std::move(parent), target.substr(slash + 1)};
}

/// Creates `folder` and its missing ancestors with mode 0700 (less the umask). Returns 0 or an errno value.
int create_folders(const std::string& folder) {
  std::size_t pos = 0;
  while (pos < folder.size()) {
    const std::size_t next = folder.find('/', pos + 1);
    const std::string prefix = folder.substr(0, next);
    pos = next == std::string::npos ? folder.size() : next;
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

/// ".tmp" followed by six random letters and digits. Returns 0 or an errno value.
int random_temporary_name(std::string& name) {
  unsigned char bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    got += static_cast<std::size_t>(n);
  }
  name = ".tmp";
  for (unsigned char byte : bytes) name.push_back(kNameCharacters[byte % (sizeof kNameCharacters - 1)]);
  return 0;
}

/// Writes all of `bytes`, continuing after short writes. Returns 0 or an errno value.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

/// The nlohmann message without its internal "[json.exception.<name>.<id>] " prefix.
std::string json_error_text(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (const std::size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

base::Status write_atomic(const std::string& target, std::string_view bytes, WriteMode mode) {
  if (target.find_first_not_of('/') == std::string::npos) {
    return base::fail(base::ErrorKind::invalid_input, "configuration file has no parent");
  }
  // A relative path, a bare name included, would resolve against the process's current folder and name
  // some other file than the caller meant.
  if (!target.starts_with('/')) {
    return base::fail(base::ErrorKind::invalid_input, "cannot save " + target + ": not an absolute path");
  }
  const auto [parent, name] = split_parent(target);

  FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open() && errno == ENOENT) {
    if (const int error = create_folders(parent); error != 0) return base::fail(save_error(target, error));
    folder.reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!folder.is_open()) return base::fail(save_error(target, errno));

  // O_EXCL never opens an existing file, nor follows a symbolic link planted under the drawn name.
  std::optional<TemporaryFile> temporary;
  for (int attempt = 0; !temporary; ++attempt) {
    std::string temporary_name;
    if (const int error = random_temporary_name(temporary_name); error != 0) {
      return base::fail(save_error(target, error));
    }
    const int fd =
        ::openat(folder.get(), temporary_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temporary.emplace(folder.get(), std::move(temporary_name), fd);
    } else if (errno != EEXIST || attempt >= 100) {
      return base::fail(save_error(target, errno));
    }
  }

  if (const int error = write_all(temporary->fd().get(), bytes); error != 0) {
    const std::string temporary_path = (parent == "/" ? "" : parent) + "/" + temporary->name();
    return base::fail(save_error(target, error, ", writing " + temporary_path));
  }
  if (::fsync(temporary->fd().get()) != 0) return base::fail(save_error(target, errno));
  if (temporary->fd().close() != 0) return base::fail(save_error(target, errno));

  const char* from = temporary->name().c_str();
  if (mode == WriteMode::replace) {
    if (::renameat(folder.get(), from, folder.get(), name.c_str()) != 0) {
      return base::fail(save_error(target, errno));
    }
    temporary->commit();
    return {};
  }

  // Create-if-absent: an existing target (a dangling symbolic link included) wins, and the call succeeds;
  // the temporary file is removed on the way out.
  if (::renameat2(folder.get(), from, folder.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
    temporary->commit();
    return {};
  }
  if (errno == EEXIST) return {};
  if (errno != EINVAL) return base::fail(save_error(target, errno));
  // File systems without RENAME_NOREPLACE: a hard link is just as exclusive; the temporary name is then
  // removed by the guard.
  if (::linkat(folder.get(), from, folder.get(), name.c_str(), 0) != 0 && errno != EEXIST) {
    return base::fail(save_error(target, errno));
  }
  return {};
}

std::string pretty_json(const nlohmann::json& value) {
  std::string text = value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

base::Status write_json_atomic(const std::string& target, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return base::fail(base::ErrorKind::invalid_input, json_error_text(error));
  }
  text.push_back('\n');
  return write_atomic(target, text, WriteMode::replace);
}

base::Result<std::optional<nlohmann::json>> read_json_file(const std::string& path) {
  if (!path.starts_with('/')) {
    return base::fail(base::ErrorKind::invalid_input, "cannot read " + path + ": not an absolute path");
  }
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) {
    // A missing file, or a missing folder on its path, means there is no file.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<nlohmann::json>();
    return base::fail(kind_of(errno), "cannot read " + path + ": " + error_text(errno));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A folder opens but cannot be read: EISDIR.
      return base::fail(kind_of(errno), "cannot read " + path + ": " + error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }

  // The parser would skip a byte-order mark silently; the program's files never carry one.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return base::fail(base::ErrorKind::invalid_input,
                      path + ": parse error at line 1, column 1: a byte-order mark is not allowed");
  }
  try {
    // One value only: trailing text, an empty file and ill-formed UTF-8 are parse errors. Of two equal keys
    // in one object the later wins.
    return std::optional<nlohmann::json>(nlohmann::json::parse(bytes));
  } catch (const nlohmann::json::exception& error) {
    return base::fail(base::ErrorKind::invalid_input, path + ": " + json_error_text(error));
  }
}

void migrate_legacy_settings(nlohmann::json& settings) {
  if (!settings.is_object()) return;
  if (const auto grouped = settings.find("searchGrouped"); grouped != settings.end()) {
    const bool was_false = grouped->is_boolean() && !grouped->get<bool>();
    settings.erase(grouped);
    if (was_false && !settings.contains("searchLayout")) settings["searchLayout"] = "flat";
  }
  settings.erase("sidebarView");
}

}  // namespace store
