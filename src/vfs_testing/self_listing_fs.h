#pragma once
/// A location for tests whose folder "/loop" lists itself, as a hostile server may: "/loop" holds one
/// entry, the folder "sub", which is "/loop" again, and so on down ("/loop/sub/sub/..."), without end. The
/// root "/" holds "/loop". Nothing can be written; every folder reads as empty of anything but "sub".
///
/// With `identities`, every loop folder tells the same identity (`folder_identity`, from its version tag),
/// as a server that names its folders does; without, it tells none, as most servers do. Listings of folders
/// deeper than a depth may be held until `release` (or the location's end), to stand for a slow server.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vfs/vfs.h"

namespace vfs_testing {

class SelfListingFs final : public vfs::Vfs {
 public:
  static constexpr const char* kLoop = "/loop";

  explicit SelfListingFs(bool identities) : identities_(identities) {}
  ~SelfListingFs() override { release(); }

  // --- test set-up, outside the interface

  /// Holds every listing of a loop folder deeper than `depth` levels below "/loop" until `release`.
  void hold_below(std::size_t depth);
  /// Lets every held listing go on, and every later one run at once.
  void release();
  /// The listings waiting now.
  std::size_t held() const;
  /// The listings answered or begun so far.
  std::size_t listings() const;

  // --- the location interface

  bool writes_appear_on_shutdown() const override { return false; }
  vfs::Capabilities capabilities(const std::string&) const override { return {}; }
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  std::optional<std::string> folder_identity(const vfs::FileMeta& folder) const override;
  base::Result<std::string> home() override { return std::string("/"); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override { return path; }
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  base::Status create_dir(const std::string&) override { return base::fail(unsupported_error()); }
  base::Status create_file(const std::string&, const std::optional<std::string>&) override {
    return base::fail(unsupported_error());
  }
  base::Status delete_entry(const std::string&, vfs::FolderDelete) override { return base::fail(unsupported_error()); }
  base::Status rename(const std::string&, const std::string&) override { return base::fail(unsupported_error()); }
  base::Status copy_within(const std::string&, const std::string&, vfs::OperationControl&) override {
    return base::fail(unsupported_error());
  }
  base::Status move_within(const std::string&, const std::string&, vfs::OperationControl&) override {
    return base::fail(unsupported_error());
  }
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string&) override {
    return base::fail(unsupported_error());
  }
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  std::vector<vfs::Place> places() override { return {}; }

 private:
  /// The levels of a loop folder below "/loop" (0 for "/loop" itself), none for any other path.
  static std::optional<std::size_t> loop_depth(const std::string& path);
  vfs::FileMeta folder_meta(const std::string& path) const;

  const bool identities_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::optional<std::size_t> hold_below_;
  std::size_t held_ = 0;
  std::size_t listings_ = 0;
};

}  // namespace vfs_testing
