#pragma once
/// The location of one S3 bucket, seen through the connection's key prefix as a folder tree.
///
/// Folders are key prefixes: one exists while a key begins with it, as a common prefix or as a zero-length
/// marker object whose key ends in "/". Paths begin with "/"; a path ending in "/" names a folder, and "/a"
/// names the object a when it exists and the folder a/ otherwise. Nothing is overwritten or removed
/// unchecked: writes are conditional on the key being free ("If-None-Match: *"), deletes on the object's
/// strong ETag ("If-Match"), and the clean-up of a failed copy removes only objects this location wrote
/// itself (`written_etags`). There is no server-side copy: copies read and write anew through the program.
/// A folder delete is not atomic: it stops at the first object that changed and reports objects added
/// meanwhile instead of deleting them.
///
/// Threads: every operation issues its requests one after another on the caller's thread; one location
/// serves many callers at once; `connected` and `written_etags` are shared by every copy of the bucket.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/pool.h"
#include "s3/requests.h"
#include "vfs/copy_run_reads.h"
#include "vfs/run_listings.h"
#include "vfs/sessions.h"

namespace s3 {

/// One page of one key under the connection root, delimited: proves endpoint, bucket, region and keys.
[[nodiscard]] base::Status check_connection(const Bucket& bucket);

class S3Fs : public vfs::S3Session, public vfs::CopyRunReads {
 public:
  /// Requests and uploads run on `pool`, which outlives the location. `run`: the listings of the one copy
  /// run this location serves (`for_copy_run`); none for the location itself, which asks the bucket afresh
  /// for every operation.
  S3Fs(Bucket bucket, runtime::ElasticPool& pool, std::shared_ptr<vfs::RunListings> run = nullptr)
      : bucket_(std::move(bucket)), pool_(pool), run_(std::move(run)) {}

  const Bucket& bucket_access() const { return bucket_; }

  bool writes_appear_on_shutdown() const override { return true; }
  vfs::Capabilities capabilities(const std::string& path) const override;
  base::Status cleanup_output(const std::string& path) override;
  /// The object at `path`, or every object under the folder `path`, each with its strong ETag and size.
  base::Result<std::vector<vfs::SourceSnapshot>> snapshot_sources(const std::string& path) override;
  base::Status remove_moved_sources(const std::string& path, vfs::FolderDelete folders,
                                    const std::vector<vfs::SourceSnapshot>& snapshots) override;

  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// The entries of `list_dir` in the order they were gathered, as one batch: the window orders them itself.
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;

  base::Result<std::string> home() override { return std::string("/"); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override;
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  base::Result<std::string> file_name(const std::string& path) const override;
  std::vector<vfs::Crumb> breadcrumbs(const std::string& path) const override;
  bool is_same_or_inside(const std::string& path, const std::string& container) const override;

  /// HEAD of the object, else a one-key listing of the folder; for a copy run, the entry of the parent's
  /// listing the run shares (the object before a folder of the same name).
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& path) override;

  base::Status create_dir(const std::string& path) override;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  std::string unsupported() const override { return "S3 does not support this operation"; }
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;

  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<vfs::TransferWriter> open_write_for_transfer(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;

  base::Status trash(const std::vector<std::string>& paths) override;
  std::vector<vfs::Place> places() override;

  bool is_open() const override { return bucket_.connected->load(); }
  std::string endpoint() const override { return bucket_.connection.endpoint; }
  std::string bucket() const override { return bucket_.connection.bucket; }
  base::Result<std::string> object_key(const std::string& path) const override;

  // vfs::CopyRunReads
  /// A copy of this location that shares the run's listings (`vfs::RunListings`): each folder is listed at
  /// most twice in the run, each item looked up in its folder's listing, and nothing asked once `cancel` is
  /// raised.
  std::shared_ptr<vfs::Vfs> for_copy_run(std::stop_token cancel) override;

 private:
  /// The folder's entries by name (byte order), a folder before an object of the same name: the run's
  /// listing for a copy run.
  base::Result<std::vector<vfs::FileMeta>> read_entries(const std::string& path);
  /// The entries of the folder `folder` (in folder form), asked of the bucket.
  base::Result<std::vector<vfs::FileMeta>> list_from_server(const std::string& folder);
  /// `stat` of a path other than "/" by its parent's listing in the run.
  base::Result<vfs::FileMeta> stat_in_run(const std::string& path);
  base::Status delete_folder(const std::string& folder);
  base::Status copy_folder(const std::string& from, const std::string& to, vfs::OperationControl& control);
  base::Status copy_object(const std::string& from, const std::string& to, vfs::OperationControl& control);

  Bucket bucket_;
  runtime::ElasticPool& pool_;
  std::shared_ptr<vfs::RunListings> run_;
};

/// The location of saved `credentials`: a new client on `pool`, proven with `check_connection`, whose
/// failure is the result.
[[nodiscard]] base::Result<std::shared_ptr<S3Fs>> open_location(const Credentials& credentials,
                                                                runtime::ElasticPool& pool);

/// The folder form of a path: every trailing "/" removed, one appended ("/" stays "/").
std::string folder_form(std::string_view path);

}  // namespace s3
