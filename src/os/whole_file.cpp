#include "os/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "os/full_io.h"
#include "os/rename_no_replace.h"
#include "os/temporary_names.h"
#include "os/unique_fd.h"
#include "os/unix_socket.h"

namespace os {
namespace {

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
  int fd() const { return fd_.get(); }
  /// Closes the file and reports close's own failure (a late write error on some file systems): 0 or errno.
  int close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
  void commit() { committed_ = true; }

 private:
  int folder_;
  std::string name_;
  UniqueFd fd_;
  bool committed_ = false;
};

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

/// Removes from the open `folder` the temporaries of writers that are gone. Returns how many it removed.
std::size_t remove_abandoned_in(int folder) {
  UniqueFd listing_fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd.is_open()) return 0;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return 0;
  (void)listing_fd.release();
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(listing)) {
    const auto owner = temporary_name_owner(entry->d_name, kWholeFileTemporaryPrefix);
    // This process's own names may be writes in progress on other threads.
    if (!owner || *owner == process_id() || process_is_running(*owner)) continue;
    struct stat status {};
    if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      abandoned.emplace_back(entry->d_name);
    }
  }
  std::size_t removed = 0;
  for (const std::string& name : abandoned) {
    if (::unlinkat(::dirfd(listing), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

/// Sweeps `folder` the first time this process writes into it, so a temporary left by a killed writer is
/// gone once a later run writes there again, at the cost of one listing per folder and run.
void sweep_once(const std::string& folder_path, int folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder_path).second) return;
  }
  remove_abandoned_in(folder);
}

tl::unexpected<AtomicWriteFailure> failed(int error, std::string temporary_path = {}) {
  return tl::unexpected(AtomicWriteFailure{error, std::move(temporary_path)});
}

}  // namespace

tl::expected<void, AtomicWriteFailure> write_file_atomically(const std::string& folder_path,
                                                             const std::string& name, std::string_view bytes,
                                                             AtomicWriteMode mode) {
  UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open() && errno == ENOENT) {
    if (const int error = create_folders(folder_path); error != 0) return failed(error);
    folder.reset(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!folder.is_open()) return failed(errno);

  sweep_once(folder_path, folder.get());

  // O_EXCL never opens an existing file, nor follows a symbolic link planted under the name.
  std::optional<TemporaryFile> temporary;
  for (int attempt = 0; !temporary; ++attempt) {
    std::string name_of_temporary = temporary_name(kWholeFileTemporaryPrefix);
    const int fd =
        ::openat(folder.get(), name_of_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temporary.emplace(folder.get(), std::move(name_of_temporary), fd);
    } else if (errno != EEXIST || attempt >= 100) {
      return failed(errno);
    }
  }

  if (const int error = write_all(temporary->fd(), bytes.data(), bytes.size()); error != 0) {
    return failed(error, (folder_path == "/" ? "" : folder_path) + "/" + temporary->name());
  }
  if (::fsync(temporary->fd()) != 0) return failed(errno);
  if (const int error = temporary->close(); error != 0) return failed(error);

  const char* from = temporary->name().c_str();
  if (mode == AtomicWriteMode::replace) {
    if (::renameat(folder.get(), from, folder.get(), name.c_str()) != 0) return failed(errno);
    temporary->commit();
  } else if (auto renamed = rename_no_replace_at(folder.get(), temporary->name(), folder.get(), name); renamed) {
    temporary->commit();
  } else if (renamed.error() == EEXIST) {
    return {};
  } else {
    return failed(renamed.error());
  }
  // The new name is durable only once the folder's own entry list is on disk.
  ::fsync(folder.get());
  return {};
}

std::size_t remove_abandoned_temporaries(const std::string& folder_path) {
  UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder.is_open() ? remove_abandoned_in(folder.get()) : 0;
}

SysResult<std::string> read_file(const std::string& path, std::size_t max_bytes, FinalLink link) {
  const int no_follow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
  if (!file.is_open()) return tl::unexpected(errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return tl::unexpected(errno);
  if (S_ISDIR(status.st_mode)) return tl::unexpected(EISDIR);
  if (!S_ISREG(status.st_mode)) return tl::unexpected(EINVAL);
  // Sized once from the status, with room past the end, so the read that finds the end needs no growth
  // and a caller that parses the text in place with a few bytes of padding need not copy it. A file whose
  // status tells 0 bytes (the pseudo files of /proc and /sys), or that grew since, is read on into room
  // doubled as it fills; no more than one byte past the limit is ever read, which tells a file too large.
  constexpr std::size_t kRoomPastEnd = 4096;
  constexpr std::size_t kFirstRoom = 65536;
  const std::size_t most = max_bytes == kAnySize ? kAnySize : max_bytes + 1;
  const auto told = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
  if (told > max_bytes) return tl::unexpected(EFBIG);
  std::string bytes;
  bytes.resize(std::min(told == 0 ? kFirstRoom : told + kRoomPastEnd, most));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(std::min(std::max(filled * 2, kFirstRoom), most));
    const ssize_t n =
        retry_interrupted([&] { return ::read(file.get(), bytes.data() + filled, bytes.size() - filled); });
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) {
      bytes.resize(filled);
      return bytes;
    }
    filled += static_cast<std::size_t>(n);
    if (filled > max_bytes) return tl::unexpected(EFBIG);
  }
}

}  // namespace os
