// The local location under the shared conformance suite. Creating, writing, deleting and linking are not
// offered by the local location yet; the suite's cases need them to set up their folders, so this target
// does those few steps with plain file calls and the suite exercises everything the location does offer
// (listings, streams, stat, names, free names, links, measures, capabilities).

#include <filesystem>
#include <fstream>

#include "localfs/local_fs.h"
#include "vfs/forwarding_fs.h"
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
class LocalFsWithTestWrites final : public vfs::ForwardingFs {
 public:
  LocalFsWithTestWrites() : vfs::ForwardingFs(std::make_shared<LocalFs>(runtime::blocking_pool())) {}

  // --- set-up steps done by the test, and the default clean-up that deletes through them
  base::Status cleanup_output(const std::string& p) override { return vfs::Vfs::cleanup_output(p); }
  base::Status create_dir(const std::string& p) override {
    std::error_code error;
    if (fs::exists(fs::symlink_status(p))) return base::fail(base::ErrorKind::already_exists, "exists");
    if (!fs::create_directory(p, error)) return base::fail(base::ErrorKind::not_found, error.message());
    return {};
  }
  base::Status delete_entry(const std::string& p, vfs::FolderDelete folders) override {
    std::error_code error;
    if (folders == vfs::FolderDelete::with_contents) {
      fs::remove_all(p, error);
    } else if (!fs::remove(p, error)) {
      return base::fail(base::ErrorKind::not_empty, error.message());
    }
    return {};
  }
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& p) override {
    return std::unique_ptr<vfs::ByteReader>(std::make_unique<FileReader>(p));
  }
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& p) override {
    return std::unique_ptr<vfs::ByteWriter>(std::make_unique<FileWriter>(p));
  }
  base::Status create_symlink(const std::string& target, const std::string& p) override {
    fs::create_symlink(target, p);
    return {};
  }
};

vfs_testing::ConformanceSetup open_local() {
  auto folder = std::make_shared<testing_support::TempDir>();
  return {std::make_shared<LocalFsWithTestWrites>(), folder->str(), folder};
}

}  // namespace
}  // namespace localfs

namespace vfs_testing {

// The excused cases check the contract of an operation the local location does not offer yet (it
// answers unsupported), where this target's own set-up steps would stand in for it and the case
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
