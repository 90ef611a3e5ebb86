#pragma once
/// `WebDavFs`: the location of one saved WebDAV collection. Paths are "/"-paths below the collection; "/" is
/// the collection itself, which no changing operation accepts.
///
/// Nothing on the server is replaced or removed unchecked: folders are made with MKCOL, which servers refuse
/// on an existing name; renames and moves send MOVE with "Overwrite: F" after a look at the target (some
/// servers move a file into an existing folder of the target's name instead of refusing it), guarded by
/// "If-Match" when the source has a strong entity tag; uploads go to a hidden ".plovik-upload-" sibling
/// with "If-None-Match: *" and are moved onto their name the same way; copies travel through the program
/// (GET and upload), never as COPY. Nothing is retried, and nothing is cached but the listings one copy run
/// shares (`for_copy_run`).
///
/// One location serves every pane and operation at once; read streams and uploads hold their own copy of
/// the `Server` (sharing its client and `connected` flag), so they finish after the router forgets it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "remote/upload.h"
#include "runtime/pool.h"
#include "vfs/copy_run_reads.h"
#include "vfs/run_listings.h"
#include "vfs/sessions.h"
#include "webdav/connection.h"
#include "webdav/requests.h"

namespace webdav {

class WebDavFs final : public vfs::WebDavSession, public vfs::CopyRunReads {
 public:
  /// Requests, uploads and the copy walk run on `pool`, which must outlive the location and its streams.
  /// `run`: the listings of the one copy run this location serves (`for_copy_run`); none for the location
  /// itself, which asks the server afresh for every operation.
  WebDavFs(Server server, runtime::ElasticPool& pool, std::shared_ptr<vfs::RunListings> run = nullptr)
      : server_(std::move(server)), pool_(pool), run_(std::move(run)) {}

  const Server& server() const { return server_; }

  bool is_open() const override { return server_.connected->load(); }
  std::string address() const override { return server_.connection.endpoint; }

  bool writes_appear_on_shutdown() const override { return true; }
  vfs::Capabilities capabilities(const std::string& path) const override;
  /// MOVE with "Overwrite: F" moves a collection whole and never onto an existing resource.
  bool renames_folders_whole() const override { return true; }
  /// PROPFIND with Depth "1" of the folder's collection address; the folder's own entry removed, the rest in
  /// listing order. "WebDAV: folder not found in server response", "WebDAV: not a folder".
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// The entries of `list_dir` in the server's order, as one batch: the window orders them itself.
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;
  base::Result<std::string> home() override { return std::string("/"); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  /// The normalized path of an item that exists (one stat).
  base::Result<std::string> resolve(const std::string& path) override;
  /// `join_slash_path`, refusing too what no WebDAV path may hold (control characters, bytes that are not
  /// UTF-8) with "WebDAV: invalid path".
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  /// PROPFIND with Depth "0" of the path without a trailing "/"; for a copy run, the entry of the parent's
  /// listing the run shares.
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  /// MKCOL; a server answers an existing name with 405 (or 412), which is `already_exists`.
  base::Status create_dir(const std::string& path) override;
  /// An empty file through the upload, or a copy of `template_path` of this location.
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  std::string unsupported() const override;
  /// One stat tells a folder from a file; a folder that must be empty is listed first ("WebDAV: the folder
  /// is not empty", `not_empty`). DELETE carries no Depth: a collection goes with its content.
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  /// Through the program (`transfer::copy_across`); an existing target is refused before anything is copied.
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  /// GET answered exactly 200; the body is read as it arrives.
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  /// The upload of `upload`; an item already at `path` is refused at once.
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<vfs::TransferWriter> open_write_for_transfer(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  base::Status trash(const std::vector<std::string>& paths) override;
  std::vector<vfs::Place> places() override;

  // vfs::CopyRunReads
  /// A copy of this location that shares the run's listings (`vfs::RunListings`): each folder is listed at
  /// most twice in the run, each item looked up in its folder's listing, and nothing asked once `cancel` is
  /// raised.
  std::shared_ptr<vfs::Vfs> for_copy_run(std::stop_token cancel) override;

 private:
  /// The folder's entries in the order of the server's answer: the run's listing for a copy run.
  base::Result<std::vector<vfs::FileMeta>> read_entries(const std::string& path);
  /// The entries of the normalized `folder`, asked of the server.
  base::Result<std::vector<vfs::FileMeta>> list_from_server(const std::string& folder);
  base::Result<vfs::TransferWriter> start_upload(const std::string& path);

  Server server_;
  runtime::ElasticPool& pool_;
  std::shared_ptr<vfs::RunListings> run_;
};

/// The entry of `path` (PROPFIND with Depth "0"): "WebDAV: folder or file not found in server response"
/// when the answer does not list it.
[[nodiscard]] base::Result<vfs::FileMeta> stat_resource(const Server& server, std::string_view path);

/// Sends a change request (MKCOL, DELETE, MOVE, PUT): any 2xx but 207 succeeds; a 207 fails with "WebDAV:
/// the server reported a partial operation; refresh the folder to inspect the result".
[[nodiscard]] base::Status check_multistatus(const Server& server, RequestBuilder builder);

/// Moves one resource without replacing anything: both paths writable, the target neither the source nor
/// inside it ("WebDAV: cannot move a folder inside itself"), the source stat'ed, an existing target refused
/// with the 412 message before anything is sent, then MOVE with "Destination", "Overwrite: F" and
/// "If-Match" for a strong tag. `stopped`, when given and true just before the MOVE, fails with "cancelled".
[[nodiscard]] base::Status move_resource(const Server& server, std::string_view from, std::string_view to,
                                         const std::function<bool()>& stopped = {});

/// The upload step: PUT of the spooled file to ".plovik-upload-" + 32 hexadecimal digits beside `target`
/// with "If-None-Match: *", then `move_resource` onto `target`; a failed move deletes the temporary
/// resource. A failed PUT names the temporary address it may have left.
[[nodiscard]] base::Status upload(const Server& server, const std::string& target, remote::SpooledUpload spooled);

/// The new location of a saved server: its collection address parsed again, an HTTP client with the
/// program's User-Agent, 15 s to connect, 60 s without a byte moving, no redirects. No network traffic.
/// `place` is where its messages send the person to change the details.
[[nodiscard]] base::Result<std::shared_ptr<WebDavFs>> build_client(
    Credentials credentials, runtime::ElasticPool& pool, DetailsPlaceKind place = DetailsPlaceKind::edit_server);

/// One PROPFIND of the collection: "WebDAV: the address is not a collection (folder)" when it is a file.
[[nodiscard]] base::Status check_collection(WebDavFs& location);

}  // namespace webdav
