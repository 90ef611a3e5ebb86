// The byte streams of local files: a reader over an existing regular file, a writer over a file created new.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "localfs/local_fs.h"
#include "localfs/entries.h"
#include "localfs/local_copy.h"
#include "localfs/local_fs_internal.h"
#include "operations_support/staging.h"
#include "os/file_errors.h"
#include "os/item_changes.h"
#include "vfs/descriptor_writer.h"
#include "vfs/walk.h"

namespace localfs {

using detail::path_error;
using detail::system_path;

namespace {

class FileReader final : public vfs::ByteReader {
 public:
  explicit FileReader(os::UniqueFd fd) : fd_(std::move(fd)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    auto got = os::read_some(fd_.get(), buffer, size);
    if (!got) return base::fail(os::error_kind(got.error()), os::file_error_text(got.error()));
    return *got;
  }

 private:
  os::UniqueFd fd_;
};

/// A walked file's reader: it reads the file up to the size it had when opened and stops there without
/// asking again, so a file read whole in one read takes no second read to learn its end. A file that
/// tells no size (0, as the kernel's own files do) is read until the system says it ends. It holds the
/// folder the file was opened from, so the item at its name there can be looked at again by that name alone.
class WalkFileReader final : public vfs::WalkedFileReader {
 public:
  WalkFileReader(os::FileToRead file, std::shared_ptr<const os::UniqueFd> folder, std::string name)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        fd_(std::move(file.fd)),
        left_(file.size),
        sized_(file.size > 0),
        size_(file.size),
        mode_(file.mode),
        modified_(file.modified),
        device_(file.device),
        inode_(file.inode) {}

  void describe(vfs::FileMeta& entry) const override {
    entry.is_dir = false;
    entry.is_symlink = false;
    entry.size = size_;
    entry.modified = millis_since_epoch(modified_);
    entry.mode = mode_;
    entry.version_tag = identity_text(device_, inode_);
  }

  base::Status describe_at_name(vfs::FileMeta& entry) const override {
    auto now = os::stat_at(folder_->get(), name_, os::LinkMode::no_follow);
    if (!now) return base::fail(os::error_kind(now.error()), os::file_error_text(now.error()));
    const EntryFacts facts = entry_facts(*now, std::nullopt, std::nullopt);
    entry.is_dir = facts.is_dir;
    entry.is_symlink = facts.is_symlink;
    entry.size = facts.is_dir ? 0 : facts.size;
    entry.modified = millis_since_epoch(facts.modified);
    entry.mode = facts.mode;
    entry.child_count.reset();
    entry.version_tag = identity_text(facts.device, facts.inode);
    return {};
  }

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (sized_) {
      if (left_ == 0) return std::size_t{0};
      size = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    }
    auto got = os::read_blocking(fd_.get(), buffer, size);
    if (!got) return base::fail(os::error_kind(got.error()), os::file_error_text(got.error()));
    if (sized_) left_ = *got == 0 ? 0 : left_ - *got;
    return *got;
  }

 private:
  const std::shared_ptr<const os::UniqueFd> folder_;
  const std::string name_;
  os::UniqueFd fd_;
  std::uint64_t left_;
  bool sized_;
  const std::uint64_t size_;
  const std::uint32_t mode_;
  const os::Timestamp modified_;
  const std::uint64_t device_;
  const std::uint64_t inode_;
};

}  // namespace

namespace detail {

std::unique_ptr<vfs::ByteReader> file_reader(os::UniqueFd fd) { return std::make_unique<FileReader>(std::move(fd)); }

std::unique_ptr<vfs::ByteReader> walk_file_reader(os::FileToRead file, std::shared_ptr<const os::UniqueFd> folder,
                                                  std::string name) {
  return std::make_unique<WalkFileReader>(std::move(file), std::move(folder), std::move(name));
}

}  // namespace detail

namespace {

/// The regular file at `path` opened for reading; anything else is never opened.
base::Result<os::UniqueFd> open_regular(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  auto fd = os::open_regular_file(*system);
  if (!fd) {
    if (fd.error() == os::kNotRegularFile) {
      return base::fail(base::ErrorKind::invalid_input, "cannot open " + path + ": not a regular file");
    }
    return base::fail(path_error(fd.error(), "cannot open", path));
  }
  return std::move(*fd);
}

/// A save's new file, staged beneath the replaced file's folder as it was held when the save began, and
/// the replaced file opened there then: the new file takes the old one's place only while its name holds
/// that very file.
class LocalReplacement final : public vfs::FileReplacement {
 public:
  LocalReplacement(operations_support::Staging staging, os::UniqueFd original, const os::FileStatus& status, std::string name,
                   std::string shown)
      : staging_(std::move(staging)),
        reader_(std::move(original)),
        status_(status),
        name_(std::move(name)),
        shown_(std::move(shown)) {}

  vfs::ByteReader& original() override { return reader_; }

  base::Status set_mode(std::uint32_t mode) override {
    // The owner first: a change of owner clears the set-id bits the mode then puts back. Only a privileged
    // process may give a file away, so a refusal keeps the saving user as the owner, as any editor would.
    if (::fchown(staging_.item(), status_.uid, status_.gid) != 0 && errno != EPERM) {
      return base::fail(path_error(errno, "cannot save", shown_));
    }
    if (auto moded = os::carry_mode_fd(staging_.item(), mode); !moded) {
      return base::fail(path_error(moded.error(), "cannot save", shown_));
    }
    return {};
  }

  base::Status replace() override {
    auto replaced = staging_.publish_replacing(name_, {status_.device(), status_.inode});
    if (!replaced) return base::fail(std::move(replaced.error()));
    // The new text is in place; a copy of the old one that could not be removed is a hidden item of the
    // save's scheme, which the next start removes.
    return {};
  }

 private:
  operations_support::Staging staging_;
  FileReader reader_;
  os::FileStatus status_;
  std::string name_;
  std::string shown_;
};

}  // namespace

base::Result<std::unique_ptr<vfs::ByteReader>> LocalFs::open_read(const std::string& path) {
  auto fd = open_regular(path);
  if (!fd) return base::fail(fd.error());
  return std::unique_ptr<vfs::ByteReader>(std::make_unique<FileReader>(std::move(*fd)));
}

base::Result<vfs::TransferReader> LocalFs::open_read_for_transfer(const std::string& path) {
  auto fd = open_regular(path);
  if (!fd) return base::fail(fd.error());
  auto opened = os::stat_fd(fd->get());
  if (!opened) return base::fail(path_error(opened.error(), "cannot open", path));
  return vfs::TransferReader{std::make_unique<FileReader>(std::move(*fd)), nullptr, file_identity(*opened)};
}

base::Result<std::unique_ptr<vfs::ByteWriter>> LocalFs::open_write(const std::string& path) {
  auto system = system_path(path);
  if (!system) return base::fail(system.error());
  // Created new in its folder opened from the root: anything at the name, a dangling link included, is
  // refused and never followed, and so is a link on the folder's path.
  auto parent = detail::open_target_parent(*system);
  if (!parent) return base::fail(path_error(parent.error(), "cannot create", path));
  auto fd = os::create_new_file_at(parent->first.get(), parent->second, 0666);
  if (!fd) return base::fail(path_error(fd.error(), "cannot create", path));
  return vfs::descriptor_writer(fd->release());
}

base::Result<std::unique_ptr<vfs::FileReplacement>> LocalFs::replace_file(const std::string& target) {
  auto system = system_path(target);
  if (!system) return base::fail(system.error());
  auto parts = detail::split_parent(*system);
  if (!parts || parts->second == "." || parts->second == "..") {
    return base::fail(path_error(EINVAL, "cannot save", target));
  }
  // The folder is held once, by the path the user chose (links on the way followed, as they were when the
  // file was read); the file is opened and the new one staged and placed beneath that descriptor only.
  auto folder = os::hold_folder(parts->first);
  if (!folder) return base::fail(path_error(folder.error(), "cannot save", target));
  auto original = os::open_file_nofollow_at(folder->get(), parts->second);
  if (!original) {
    if (original.error() == ELOOP || original.error() == os::kNotRegularFile) {
      return base::fail(base::ErrorKind::other, operations_support::replaced_since_opened(target));
    }
    return base::fail(path_error(original.error(), "cannot save", target));
  }
  auto status = os::stat_fd(original->get());
  if (!status) return base::fail(path_error(status.error(), "cannot save", target));
  auto staging = operations_support::Staging::create(folder->get(), parts->first, operations_support::kSavePrefix,
                                             operations_support::StagedKind::file, nullptr);
  if (!staging) return base::fail(std::move(staging.error()));
  const int content = ::fcntl(staging->item(), F_DUPFD_CLOEXEC, 0);
  if (content < 0) return base::fail(path_error(errno, "cannot save", target));
  auto replacement = std::make_unique<LocalReplacement>(std::move(*staging), std::move(*original), *status,
                                                        std::move(parts->second), target);
  replacement->content = vfs::descriptor_writer(content);
  return std::unique_ptr<vfs::FileReplacement>(std::move(replacement));
}

}  // namespace localfs
