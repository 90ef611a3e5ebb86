/*
 * A fake location whose folder tree never ends, built by computing each answer from the path text
 * instead of storing any tree. `loop_depth` decides which paths exist, and `list_dir`, `stat` and
 * `folder_meta` all rest on it. The mutex guards only the hold depth and the two counters, so a
 * test thread can read them or call `release` while other threads wait inside `list_dir`.
 */
#include "vfs_testing/self_listing_fs.h"

#include <string_view>

namespace vfs_testing {
namespace {

base::Error missing(const std::string& path) { return {base::ErrorKind::not_found, path + " does not exist"}; }

}  // namespace

void SelfListingFs::hold_below(std::size_t depth) {
  std::lock_guard lock(mutex_);
  hold_below_ = depth;
}

void SelfListingFs::release() {
  {
    std::lock_guard lock(mutex_);
    hold_below_.reset();
  }
  released_.notify_all();
}

std::size_t SelfListingFs::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t SelfListingFs::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

// Strips the prefix, then counts whole "/sub" pieces until nothing is left. "/loop/sub/sub/" loses
// its last slash, then "/loop", and the remaining "/sub/sub" gives 2. "/loop/subway" leaves "way"
// after one piece, so it is no loop folder.
std::optional<std::size_t> SelfListingFs::loop_depth(const std::string& path) {
  std::string_view rest(path);
  while (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
  if (!rest.starts_with(kLoop)) return std::nullopt;
  rest.remove_prefix(std::string_view(kLoop).size());
  std::size_t depth = 0;
  for (; !rest.empty(); ++depth) {
    if (!rest.starts_with("/sub")) return std::nullopt;
    rest.remove_prefix(4);
  }
  return depth;
}

vfs::FileMeta SelfListingFs::folder_meta(const std::string& path) const {
  vfs::FileMeta meta;
  const std::size_t slash = path.rfind('/');
  meta.name = path == "/" ? std::string("/") : path.substr(slash + 1);
  meta.path = path;
  meta.is_dir = true;
  meta.modified = 1'700'000'000'000;
  meta.mode = 040755;
  // Only loop folders carry the tag; "/" stays without an identity even when `identities_` is set.
  if (identities_ && loop_depth(path)) meta.version_tag = "the loop folder";
  return meta;
}

base::Result<std::vector<vfs::FileMeta>> SelfListingFs::list_dir(const std::string& path) {
  if (path == "/") return std::vector<vfs::FileMeta>{folder_meta(kLoop)};
  const std::optional<std::size_t> depth = loop_depth(path);
  if (!depth) return base::fail(missing(path));
  {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so a held listing already shows in `listings`.
    ++listings_;
    if (hold_below_ && *depth > *hold_below_) {
      ++held_;
      // Waiting gives up the mutex, which lets `release` and `held` in. The predicate also ends
      // the wait when the hold depth has been raised to this depth or beyond.
      released_.wait(lock, [&] { return !hold_below_ || *depth <= *hold_below_; });
      --held_;
    }
  }
  std::string folder = path;
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  return std::vector<vfs::FileMeta>{folder_meta(folder + "/sub")};
}

std::optional<std::string> SelfListingFs::folder_identity(const vfs::FileMeta& folder) const {
  return folder.version_tag;
}

base::Result<std::optional<std::string>> SelfListingFs::parent(const std::string& path) {
  if (path == "/") return std::optional<std::string>();
  const std::size_t slash = path.rfind('/');
  return std::optional<std::string>(slash == 0 ? std::string("/") : path.substr(0, slash));
}

base::Result<vfs::FileMeta> SelfListingFs::stat(const std::string& path) {
  if (path == "/" || loop_depth(path)) return folder_meta(path);
  return base::fail(missing(path));
}

base::Result<std::unique_ptr<vfs::ByteReader>> SelfListingFs::open_read(const std::string& path) {
  return base::fail(missing(path));
}

base::Result<std::uint64_t> SelfListingFs::file_metadata(const std::string& path) { return base::fail(missing(path)); }

}  // namespace vfs_testing
