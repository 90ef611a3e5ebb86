/*
 * Serves the file-system interface for an FTP server by turning an operation into a short login
 * that does one listing or one transfer. Paths are checked and normalized first. Lookups have no
 * command of their own: `stat` searches the parent folder's listing, and the path resolving, the
 * size query and the second look at a 550 reply all build on it. Failures of a running location
 * pass through `noted` or `noted_at`, which clear the connected flag in the shared state when the
 * connection is lost, and `open_control` tests that flag before it logs in. `connect` creates that
 * state, and downloads and uploads hold it so that they can outlive the object that started them.
 */
#include "ftp/ftp_fs.h"

#include <utility>

#include "base/unicode.h"
#include "ftp/data.h"
#include "ftp/login.h"
#include "ftp/paths.h"
#include "ftp/upload.h"
#include "transfer/write_journal.h"
#include "vfs/listing_order.h"
#include "vfs/names.h"
#include "vfs/slash_paths.h"

namespace ftp {
namespace {

base::Error lost() { return base::Error{base::ErrorKind::unreachable, kConnectionLost}; }

// The raw text is checked before it is normalized, so a path that breaks the rules is refused and
// not quietly repaired. Callers compare and look up with the normalized result, never with their
// argument.
base::Result<std::string> checked_path(std::string_view path) {
  if (auto checked = ftp::check_path(path); !checked) return base::fail(checked.error());
  return normalize_slash_path(path);
}

/// The body of a download: the data connection, then the final reply on the control connection, which
/// alone decides whether the bytes read were the whole file. Dropping it closes both connections (no ABOR,
/// no QUIT).
class DownloadReader : public vfs::ByteReader {
 public:
  // Takes over both connections. The shared state is held as well, so the connected flag stays
  // valid even if the `FtpFs` that opened the download is gone.
  DownloadReader(std::shared_ptr<FtpLocationState> state, protocol::ControlConnection control, protocol::Stream data)
      : state_(std::move(state)), control_(std::move(control)), data_(std::move(data)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    // A request for zero bytes must return before the connection is touched, since a zero count
    // from `read_some` is taken below as the end of the data. After the confirmed end, further
    // reads keep answering 0.
    if (done_ || size == 0) return std::size_t{0};
    // A failure is final and is repeated to later reads. Without this line a read after a refused
    // final reply would go through `data_`, which is empty by then.
    if (failure_) return base::fail(*failure_);
    // The deadline is set anew for each call, so it bounds one wait for data and not the length of
    // the whole download.
    auto count = data_->read_some(buffer, size, protocol::deadline_after(protocol::kIoLimit));
    if (count && *count > 0) return *count;
    // A count of zero says only that the data connection ended, which a broken-off transfer can
    // cause too. The caller gets its 0 only after the final reply is good: a 10-byte file read
    // through a 4-byte buffer may give 4, 4, 2, and then 0 or an error depending on that reply.
    if (count) {
      protocol::close_data(*data_);
      data_.reset();
      auto finished = protocol::finish_transfer(control_);
      if (finished) {
        done_ = true;
        return std::size_t{0};
      }
      failure_ = note_connection_failure(state_->connected, finished.error());
    } else {
      failure_ = note_connection_failure(state_->connected, count.error());
    }
    return base::fail(*failure_);
  }

 private:
  std::shared_ptr<FtpLocationState> state_;
  protocol::ControlConnection control_;
  std::optional<protocol::Stream> data_;
  bool done_ = false;
  std::optional<base::Error> failure_;
};

}  // namespace

base::Error note_connection_failure(std::atomic<bool>& connected, const protocol::Failure& failure) {
  // The flag only ever goes from true to false here, so threads that fail at the same time can
  // store it in any order with the same outcome.
  if (failure.loses_connection()) connected.store(false);
  return failure.error();
}

base::Error FtpFs::noted(const protocol::Failure& failure) const {
  return note_connection_failure(state_->connected, failure);
}

base::Error FtpFs::noted_at(const protocol::Failure& failure, const std::string& path, bool needs_folder) {
  // The loss rule is applied first, so the flag is already right before the lookup below tries
  // another login.
  base::Error error = noted(failure);
  if (failure.kind != protocol::FailureKind::reply || failure.code != 550) return error;
  // A 550 reads alike for a missing entry, a refused one and a bad name; the parent's listing tells them
  // apart: nothing of the kind needed under the name there means the entry is missing.
  auto found = try_stat(path);
  // If the lookup itself fails, the first error stands unchanged; otherwise only the kind changes
  // and the message stays. The lookup may climb: when "/a" is missing, listing "/a/b" gets 550,
  // then listing "/a" gets 550, then "/" shows no "a", and not_found travels back down. It ends at
  // "/", which `stat` answers without a listing.
  if (found && (!*found || (needs_folder && !(*found)->is_dir))) error.kind = base::ErrorKind::not_found;
  return error;
}

base::Result<protocol::ControlConnection> FtpFs::open_control() const {
  // This stops operations that begin after the loss. One that is already past this test goes on
  // and meets the failure on its own connection.
  if (!state_->connected.load()) return base::fail(lost());
  auto control = protocol::login(state_->credentials, state_->connector, state_->login_directory, nullptr);
  if (!control) return base::fail(noted(control.error()));
  return std::move(*control);
}

base::Result<std::string> FtpFs::check_path(const std::string& path) const { return checked_path(path); }

vfs::Capabilities FtpFs::capabilities(const std::string&) const {
  vfs::Capabilities capabilities;
  capabilities.write = true;
  capabilities.preview = true;
  capabilities.rename = false;
  return capabilities;
}

base::Result<std::vector<vfs::FileMeta>> FtpFs::list_dir(const std::string& path) {
  auto entries = read_entries(path);
  if (entries) vfs::sort_listing(*entries);
  return entries;
}

base::Result<vfs::ListingStream> FtpFs::list_dir_stream(const std::string& path) {
  auto entries = read_entries(path);
  if (!entries) return base::fail(std::move(entries.error()));
  return vfs::single_batch_stream(vfs::ListingBatch{std::move(*entries), /*complete=*/true});
}

base::Result<std::vector<vfs::FileMeta>> FtpFs::read_entries(const std::string& path) {
  auto normalized = checked_path(path);
  if (!normalized) return base::fail(normalized.error());
  // Within a copy run the listing is kept under the normalized path, so two spellings that
  // normalize alike share it. The callback asks the server when the run needs a listing.
  if (run_) {
    return run_->entries(*normalized, [this, folder = *normalized] { return list_from_server(folder); });
  }
  return list_from_server(*normalized);
}

base::Result<std::vector<vfs::FileMeta>> FtpFs::list_from_server(const std::string& normalized) {
  auto control = open_control();
  if (!control) return base::fail(control.error());
  auto listed = protocol::list_folder(*control, normalized);
  if (!listed) return base::fail(noted_at(listed.error(), normalized, /*needs_folder=*/true));
  if (listed->hidden_may_be_missing) state_->hidden_may_be_missing.store(true);
  // Every listing, and every entry looked up through one, tells which files an upload left part-way.
  if (std::shared_ptr<transfer::UploadJournal> uploads = transfer::upload_journal()) {
    // The journal is asked by prefix plus path, which keeps equal paths on two servers apart.
    // Folders and symbolic links are ruled out before the journal is asked.
    const std::string prefix = root_prefix(state_->credentials.connection);
    for (vfs::FileMeta& entry : listed->entries) {
      entry.incomplete_upload = !entry.is_dir && !entry.is_symlink && uploads->stopped_at(prefix + entry.path);
    }
  }
  return std::move(listed->entries);
}

vfs::FolderSize FtpFs::walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) {
  vfs::FolderSize size = vfs::Vfs::walk(root, pool, std::move(cancel));
  // The flag is read after the walk, because a listing made during the walk may be the one that
  // sets it.
  if (state_->hidden_may_be_missing.load()) size.partial = true;
  return size;
}

base::Result<std::optional<std::string>> FtpFs::parent(const std::string& path) {
  auto normalized = checked_path(path);
  if (!normalized) return base::fail(normalized.error());
  return vfs::parent_of(*normalized);
}

base::Result<std::string> FtpFs::resolve(const std::string& path) {
  auto normalized = checked_path(path);
  if (!normalized) return base::fail(normalized.error());
  // The lookup proves that something is there, at the price of listing the parent folder. "/"
  // resolves without any network use.
  if (auto found = stat(*normalized); !found) return base::fail(found.error());
  return *normalized;
}

base::Result<std::string> FtpFs::join(const std::string& folder, const std::string& name) const {
  if (name.find('\\') != std::string::npos || !base::is_valid_utf8(name) || base::has_control(name)) {
    return base::fail(base::ErrorKind::invalid_input, "FTP: invalid file name");
  }
  // The limit counts bytes, not letters: 127 two-byte letters make 254 bytes and pass, 128 make
  // 256 and are refused.
  if (name.size() > 255) return base::fail(base::ErrorKind::invalid_input, std::string(vfs::kNameLongerThan255Bytes));
  return vfs::join_slash_path(folder, name);
}

std::string FtpFs::display_name(const std::string& path) const {
  return path == "/" ? host() : vfs::default_display_name(path);
}

std::vector<vfs::Crumb> FtpFs::breadcrumbs(const std::string& path) const {
  std::vector<vfs::Crumb> crumbs = vfs::slash_breadcrumbs(path);
  // The first crumb is the root, which has no name of its own, so it shows the host as
  // `display_name` does for "/".
  if (!crumbs.empty()) crumbs.front().name = host();
  return crumbs;
}

base::Result<vfs::FileMeta> FtpFs::stat(const std::string& path) {
  auto normalized = checked_path(path);
  if (!normalized) return base::fail(normalized.error());
  // The root has no parent whose listing could show it, so its entry is made up here. Success for
  // "/" therefore says nothing about whether the server can be reached.
  if (*normalized == "/") {
    vfs::FileMeta root;
    root.name = host();
    root.path = *normalized;
    root.is_dir = true;
    return root;
  }
  const std::optional<std::string> folder = vfs::parent_of(*normalized);
  if (!folder) return base::fail(base::ErrorKind::invalid_input, "FTP: invalid path");
  // Outside a copy run this logs in and lists the whole parent folder for a single entry, so
  // calling `stat` in a loop over one folder is costly.
  auto entries = list_dir(*folder);
  if (!entries) return base::fail(entries.error());
  for (vfs::FileMeta& entry : *entries) {
    // This exact comparison works because both sides are normalized: the listing parser builds an
    // entry's path from the normalized folder and the name.
    if (entry.path == *normalized) return std::move(entry);
  }
  return base::fail(base::ErrorKind::not_found, "FTP: file or folder not found");
}

base::Result<std::optional<vfs::FileMeta>> FtpFs::try_stat(const std::string& path) {
  auto found = stat(path);
  if (found) return std::optional<vfs::FileMeta>(std::move(*found));
  if (found.error().kind == base::ErrorKind::not_found) return std::optional<vfs::FileMeta>();
  return base::fail(found.error());
}

std::shared_ptr<vfs::Vfs> FtpFs::for_copy_run(std::stop_token cancel) {
  // The copy shares the state, and with it the connected flag and the record of uploads; only the
  // listings belong to the run.
  return std::make_shared<FtpFs>(state_, std::make_shared<vfs::RunListings>(std::move(cancel)));
}

base::Result<std::unique_ptr<vfs::ByteReader>> FtpFs::open_read(const std::string& path) {
  if (run_) {
    // What the run listed of the file's folder is from before this download: the check after it lists again.
    if (auto normalized = checked_path(path)) run_->note_download(vfs::parent_of(*normalized).value_or("/"));
  }
  auto control = open_control();
  if (!control) return base::fail(control.error());
  // The path is resolved against the directory this very login reported, since the command runs on
  // this connection.
  auto target = protocol::server_path(control->login_directory, path);
  if (!target) return base::fail(target.error());
  auto started = protocol::start_transfer(*control, "RETR", *target);
  if (!started) return base::fail(noted_at(started.error(), path, /*needs_folder=*/false));
  // From here on the server has accepted the path, so a failure is not about the entry and needs
  // no second look through `noted_at`.
  auto data = protocol::protect_data(*control, std::move(started->first));
  if (!data) return base::fail(noted(data.error()));
  return std::unique_ptr<vfs::ByteReader>(
      std::make_unique<DownloadReader>(state_, std::move(*control), std::move(*data)));
}

base::Result<std::unique_ptr<vfs::ByteWriter>> FtpFs::open_write(const std::string& path) {
  auto writer = open_write_for_transfer(path);
  if (!writer) return base::fail(writer.error());
  return std::move(writer->stream);
}

base::Result<vfs::TransferWriter> FtpFs::open_write_for_transfer(const std::string& path) {
  auto normalized = check_changeable_path(path);
  if (!normalized) return base::fail(normalized.error());
  // Refused at once when the name is taken, before a byte is spooled; the upload checks again before STOU.
  if (auto absent = ensure_absent(*this, *normalized); !absent) return base::fail(absent.error());
  // The upload runs on a copy of the location, which shares the connected flag and the connector.
  return remote::spawn_upload(*state_->pool, remote::UploadOptions{},
                              [state = state_, target = *normalized](remote::SpooledUpload upload) {
                                // The task captures the state and the target but not `this`, so
                                // the `FtpFs` that opened the writer may be destroyed before the
                                // upload runs. This location is built without a run, so its check
                                // for a taken name asks the server afresh and is not answered from
                                // listings the run kept.
                                FtpFs location(state);
                                return upload_stou(location, target, std::move(upload));
                              });
}

base::Result<std::uint64_t> FtpFs::file_metadata(const std::string& path) {
  auto found = stat(path);
  if (!found) return base::fail(found.error());
  return found->size;
}

std::vector<vfs::Place> FtpFs::places() { return {vfs::Place{"home", host(), "/"}}; }

base::Result<std::shared_ptr<FtpFs>> connect(Credentials credentials, std::shared_ptr<protocol::Connector> connector,
                                             runtime::ElasticPool& pool) {
  auto control = protocol::login(credentials, connector, std::nullopt, nullptr);
  if (!control) return base::fail(control.error().error());
  auto listed = protocol::list_folder(*control, "/");
  // No location exists yet, so there is no flag to clear and the plain error is returned.
  if (!listed) return base::fail(listed.error().error());
  auto state = std::make_shared<FtpLocationState>();
  state->hidden_may_be_missing.store(listed->hidden_may_be_missing);
  // The credentials may be moved only now, after the login has used them. The login directory
  // found by this first login is the one later logins are given.
  state->credentials = std::move(credentials);
  state->login_directory = control->login_directory;
  state->connector = std::move(connector);
  state->pool = &pool;
  return std::make_shared<FtpFs>(std::move(state));
}

}  // namespace ftp
