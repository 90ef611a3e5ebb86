// The local location under the shared conformance suite. Creating, writing, deleting and linking are not
// offered by the local location yet; the suite's cases need them to set up their folders, so this target
// does those few steps with plain file calls and the suite exercises everything the location does offer
// (listings, streams, stat, names, free names, links, measures, capabilities). The steps reach the disk as
// the location does, through the look-alike check of shown names.

#include <filesystem>
#include <fstream>

#include "localfs/local_fs.h"
#include "os/system_path.h"
#include "support/temp_dir.h"
#include "vfs/conformance_suite.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;

class FileWriter final : public vfs::ByteWriter {
 public:
  explicit FileWriter(const std::string& path) : out_(path, std::ios::binary) {}
  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    out_.write(data, static_cast<std::streamsize>(size));
    return size;
  }
  base::Status flush() override {
    out_.flush();
    return {};
  }
  base::Status shutdown() override {
    out_.close();
    return {};
  }

 private:
  std::ofstream out_;
};

class FileReader final : public vfs::ByteReader {
 public:
  explicit FileReader(const std::string& path) : in_(path, std::ios::binary) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    in_.read(buffer, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

/// `LocalFs` with the suite's set-up steps done by the test.
class LocalFsWithTestWrites final : public vfs::Vfs {
 public:
  LocalFsWithTestWrites() : local_(std::make_shared<LocalFs>(runtime::blocking_pool())) {}

  bool kind_flag() const override { return local_->kind_flag(); }
  vfs::Capabilities capabilities(const std::string& p) const override { return local_->capabilities(p); }
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& p) override { return local_->list_dir(p); }
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& p) override {
    return local_->list_dir_stream(p);
  }
  base::Result<std::vector<vfs::FileMeta>> list_dir_for_walk(const std::string& p) override {
    return local_->list_dir_for_walk(p);
  }
  base::Result<std::string> home() override { return local_->home(); }
  base::Result<std::optional<std::string>> parent(const std::string& p) override { return local_->parent(p); }
  base::Result<std::string> resolve(const std::string& p) override { return local_->resolve(p); }
  base::Result<std::string> join(const std::string& f, const std::string& n) const override {
    return local_->join(f, n);
  }
  base::Result<vfs::UsageListing> list_dir_with_usage(const std::string& p) override {
    return local_->list_dir_with_usage(p);
  }
  vfs::LocationLimits limits(const std::string& p) const override { return local_->limits(p); }
  base::Result<std::string> file_name(const std::string& p) const override { return local_->file_name(p); }
  std::string display_name(const std::string& p) const override { return local_->display_name(p); }
  std::vector<vfs::Crumb> breadcrumbs(const std::string& p) const override { return local_->breadcrumbs(p); }
  bool is_same_or_inside(const std::string& p, const std::string& c) const override {
    return local_->is_same_or_inside(p, c);
  }
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& p) override { return local_->try_stat(p); }
  base::Result<vfs::ItemDetails> details(const std::string& p) override { return local_->details(p); }
  base::Status save_replace(const std::string& r, const std::string& t) override { return local_->save_replace(r, t); }
  std::vector<vfs::Volume> volumes() override { return local_->volumes(); }
  std::optional<vfs::SpaceUsage> space_usage(const std::string& p) override { return local_->space_usage(p); }
  void watch_folders(const std::vector<std::string>& f) override { local_->watch_folders(f); }
  std::optional<std::vector<std::string>> take_changes(const std::string& f) override {
    return local_->take_changes(f);
  }
  void clear_changes(const std::string& f) override { local_->clear_changes(f); }
  base::Result<std::vector<vfs::FileMeta>> list_names(const std::string& p) override { return local_->list_names(p); }
  bool exists(const std::string& p) override { return local_->exists(p); }
  base::Result<vfs::FileMeta> stat(const std::string& p) override { return local_->stat(p); }
  vfs::FolderSize walk(const std::string& p, std::stop_token cancel) override { return local_->walk(p, cancel); }
  base::Result<std::uint64_t> file_metadata(const std::string& p) override { return local_->file_metadata(p); }
  base::Result<std::string> read_link(const std::string& p) override { return local_->read_link(p); }
  base::Status set_permissions(const std::string& p, std::uint32_t m) override {
    return local_->set_permissions(p, m);
  }
  bool can_create_symlinks(const std::string& p) const override { return local_->can_create_symlinks(p); }
  std::vector<vfs::Place> places() override { return local_->places(); }
  bool path_is_known(const std::string& p) const override { return local_->path_is_known(p); }
  base::Result<vfs::TrashRecovery> trash_recoverable(const std::string& p) override {
    return local_->trash_recoverable(p);
  }
  vfs::TrashOutcome trash_recoverable_many(const std::vector<std::string>& p) override {
    return local_->trash_recoverable_many(p);
  }
  base::Status restore_trashed(const vfs::TrashRecovery& r) override { return local_->restore_trashed(r); }
  bool skip_in_walks(const std::string& p) const override { return local_->skip_in_walks(p); }
  std::optional<std::string> breadcrumb_parent(const std::string& p) const override {
    return local_->breadcrumb_parent(p);
  }
  std::string unsupported() const override { return local_->unsupported(); }
  base::Status trash(const std::vector<std::string>& p) override { return local_->trash(p); }
  base::Status restore_from_trash(const std::vector<std::string>& p) override { return local_->restore_from_trash(p); }
  base::Status empty_trash() override { return local_->empty_trash(); }

  // --- set-up steps done by the test
  base::Status create_dir(const std::string& p) override {
    if (auto checked = os::check_shown_names(p); !checked) return checked;
    std::error_code error;
    if (fs::exists(fs::symlink_status(p))) return base::fail(base::ErrorKind::already_exists, "exists");
    if (!fs::create_directory(p, error)) return base::fail(base::ErrorKind::not_found, error.message());
    return {};
  }
  base::Status create_file(const std::string& p, const std::optional<std::string>&) override {
    return local_->create_file(p, std::nullopt);
  }
  base::Status delete_entry(const std::string& p, bool recursive) override {
    if (auto checked = os::check_shown_names(p); !checked) return checked;
    std::error_code error;
    if (recursive) {
      fs::remove_all(p, error);
    } else if (!fs::remove(p, error)) {
      return base::fail(base::ErrorKind::not_empty, error.message());
    }
    return {};
  }
  base::Status rename(const std::string& f, const std::string& t) override { return local_->rename(f, t); }
  base::Status copy_within(const std::string& f, const std::string& t, vfs::OperationControl& c) override {
    return local_->copy_within(f, t, c);
  }
  base::Status move_within(const std::string& f, const std::string& t, vfs::OperationControl& c) override {
    return local_->move_within(f, t, c);
  }
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& p) override {
    if (auto checked = os::check_shown_names(p); !checked) return base::fail(checked.error());
    return std::unique_ptr<vfs::ByteReader>(std::make_unique<FileReader>(p));
  }
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& p) override {
    if (auto checked = os::check_shown_names(p); !checked) return base::fail(checked.error());
    return std::unique_ptr<vfs::ByteWriter>(std::make_unique<FileWriter>(p));
  }
  base::Status create_symlink(const std::string& target, const std::string& p) override {
    if (auto checked = os::check_shown_names(p); !checked) return checked;
    fs::create_symlink(target, p);
    return {};
  }

 private:
  std::shared_ptr<LocalFs> local_;
};

vfs_testing::ConformanceSetup open_local() {
  auto folder = std::make_shared<testing_support::TempDir>();
  return {std::make_shared<LocalFsWithTestWrites>(), folder->str(), folder};
}

}  // namespace
}  // namespace localfs

namespace vfs_testing {

// Documented exceptions: cases that check the contract of an operation the local location does not build
// yet (it answers unsupported), where this target's own set-up steps would stand in for it and the case
// would test those steps instead of the location.
INSTANTIATE_TEST_SUITE_P(
    LocalFs, ConformanceTest,
    ::testing::Values(ConformanceTarget{
        "local",
        localfs::open_local,
        {
            // rename, copy_within, move_within, open_write and open_read
            "NothingIsEverOverwritten",
            "AMissingSourceFailsAlike",
            "RenameCopyAndMoveCarryTheWholeTree",
            // create_symlink, create_file with a template, copy_entries, open_write_for_transfer
            "AnExistingTargetStaysByteIdentical",
            // open_write_for_transfer and the writer it hands out
            "AFailedTransferWriteLeavesNothing",
            // open_write_for_transfer and open_read_for_transfer
            "TransferStreamsCarryTheBytes",
            // copy_entries and create_file with a template
            "AMissingSourceCreatesNothing",
            // remove_moved_sources deletes through delete_entry
            "MoveSourcesAreRemovedOnlyAsAsked",
        },
        {}}),
    conformance_target_name);

}  // namespace vfs_testing
