#include "ftp/ftp_fs.h"

#include <utility>

#include "base/unicode.h"
#include "ftp/data.h"
#include "ftp/login.h"
#include "ftp/paths.h"
#include "vfs/slash_paths.h"

namespace ftp {
namespace {

base::Error lost() { return base::Error{base::ErrorKind::unreachable, kConnectionLost}; }

base::Result<std::string> checked_path(std::string_view path) {
  if (auto checked = ftp::check_path(path); !checked) return base::fail(checked.error());
  return normalize_slash_path(path);
}

/// The normalized path of an entry that may be changed: never the connection root.
base::Result<std::string> check_changeable_path(std::string_view path) {
  auto normalized = checked_path(path);
  if (normalized && *normalized == "/") {
    return base::fail(base::ErrorKind::invalid_input, "FTP: the connection root cannot be changed or deleted");
  }
  return normalized;
}

bool is_real_folder(const vfs::FileMeta& entry) { return entry.is_dir && !entry.is_symlink; }

/// The body of a download: the data connection, then the final reply on the control connection, which
/// alone decides whether the bytes read were the whole file. Dropping it closes both connections (no ABOR,
/// no QUIT).
class DownloadReader : public vfs::ByteReader {
 public:
  DownloadReader(std::shared_ptr<FtpLocationState> state, protocol::ControlConnection control, protocol::Stream data)
      : state_(std::move(state)), control_(std::move(control)), data_(std::move(data)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (done_ || size == 0) return std::size_t{0};
    if (failure_) return base::fail(*failure_);
    auto count = data_->read_some(buffer, size, protocol::deadline_after(protocol::kIoLimit));
    if (count && *count > 0) return *count;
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
  if (failure.loses_connection()) connected.store(false);
  return failure.error();
}

base::Error FtpFs::noted(const protocol::Failure& failure) const {
  return note_connection_failure(state_->connected, failure);
}

base::Result<protocol::ControlConnection> FtpFs::open_control() const {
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
  auto normalized = checked_path(path);
  if (!normalized) return base::fail(normalized.error());
  auto control = open_control();
  if (!control) return base::fail(control.error());
  auto entries = protocol::list_folder(*control, *normalized);
  if (!entries) return base::fail(noted(entries.error()));
  return std::move(*entries);
}

base::Result<std::optional<std::string>> FtpFs::parent(const std::string& path) {
  auto normalized = checked_path(path);
  if (!normalized) return base::fail(normalized.error());
  return vfs::parent_of(*normalized);
}

base::Result<std::string> FtpFs::resolve(const std::string& path) {
  auto normalized = checked_path(path);
  if (!normalized) return base::fail(normalized.error());
  if (auto found = stat(*normalized); !found) return base::fail(found.error());
  return *normalized;
}

base::Result<std::string> FtpFs::join(const std::string& folder, const std::string& name) const {
  if (name.find('\\') != std::string::npos || !base::is_valid_utf8(name) || base::has_control(name)) {
    return base::fail(base::ErrorKind::invalid_input, "FTP: invalid file name");
  }
  return vfs::join_slash_path(folder, name);
}

std::string FtpFs::display_name(const std::string& path) const {
  return path == "/" ? host() : vfs::default_display_name(path);
}

std::vector<vfs::Crumb> FtpFs::breadcrumbs(const std::string& path) const {
  std::vector<vfs::Crumb> crumbs = vfs::slash_breadcrumbs(path);
  if (!crumbs.empty()) crumbs.front().name = host();
  return crumbs;
}

base::Result<vfs::FileMeta> FtpFs::stat(const std::string& path) {
  auto normalized = checked_path(path);
  if (!normalized) return base::fail(normalized.error());
  if (*normalized == "/") {
    vfs::FileMeta root;
    root.name = host();
    root.path = *normalized;
    root.is_dir = true;
    return root;
  }
  const std::optional<std::string> folder = vfs::parent_of(*normalized);
  if (!folder) return base::fail(base::ErrorKind::invalid_input, "FTP: invalid path");
  auto entries = list_dir(*folder);
  if (!entries) return base::fail(entries.error());
  for (vfs::FileMeta& entry : *entries) {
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

namespace {

/// One command on a server path in a fresh login: MKD, DELE or RMD.
base::Status run_path_command(const FtpFs& location, std::string_view verb, const std::string& path,
                              std::initializer_list<std::uint16_t> accepted) {
  auto control = location.open_control();
  if (!control) return base::fail(control.error());
  auto target = protocol::server_path(control->login_directory, path);
  if (!target) return base::fail(target.error());
  auto reply = protocol::command(*control, verb, *target);
  if (reply) reply = protocol::expect(std::move(*reply), accepted, verb);
  if (!reply) return base::fail(note_connection_failure(location.state()->connected, reply.error()));
  return {};
}

}  // namespace

/// "FTP: destination already exists" when the parent listing of `path` holds it.
base::Status ensure_absent(FtpFs& location, const std::string& path) {
  const std::optional<std::string> folder = vfs::parent_of(path);
  if (!folder) return base::fail(base::ErrorKind::invalid_input, "FTP: invalid destination");
  auto entries = location.list_dir(*folder);
  if (!entries) return base::fail(entries.error());
  for (const vfs::FileMeta& entry : *entries) {
    if (entry.path == path) return base::fail(base::ErrorKind::already_exists, "FTP: destination already exists");
  }
  return {};
}

base::Status FtpFs::create_dir(const std::string& path) {
  auto normalized = check_changeable_path(path);
  if (!normalized) return base::fail(normalized.error());
  if (auto absent = ensure_absent(*this, *normalized); !absent) return absent;
  return run_path_command(*this, "MKD", *normalized, {257});
}

base::Status FtpFs::create_file(const std::string&, const std::optional<std::string>&) {
  return base::fail(unsupported_error());
}

base::Status FtpFs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  auto normalized = check_changeable_path(path);
  if (!normalized) return base::fail(normalized.error());
  auto named = stat(*normalized);
  if (!named) return base::fail(named.error());
  if (is_real_folder(*named) && folders == vfs::FolderDelete::only_if_empty) {
    auto entries = list_dir(*normalized);
    if (!entries) return base::fail(entries.error());
    if (!entries->empty()) return base::fail(base::ErrorKind::not_empty, "FTP: folder is not empty");
  }
  // Depth first, post-order: every entry of a folder goes before the folder's RMD. Each entry is looked up
  // afresh right before it goes, so a link is deleted with DELE and never entered.
  std::vector<std::pair<std::string, bool>> work{{*normalized, false}};
  while (!work.empty()) {
    auto [current, listed] = std::move(work.back());
    work.pop_back();
    if (listed) {
      if (auto removed = run_path_command(*this, "RMD", current, {250}); !removed) return removed;
      continue;
    }
    auto entry = stat(current);
    if (!entry) return base::fail(entry.error());
    if (!is_real_folder(*entry)) {
      if (auto removed = run_path_command(*this, "DELE", current, {250}); !removed) return removed;
      continue;
    }
    auto children = list_dir(current);
    if (!children) return base::fail(children.error());
    work.emplace_back(current, true);
    for (vfs::FileMeta& child : *children) work.emplace_back(std::move(child.path), false);
  }
  return {};
}

base::Status FtpFs::rename(const std::string&, const std::string&) {
  return base::fail(base::ErrorKind::unsupported,
                    "FTP: no-overwrite rename is unavailable; use Copy or Move on a server with exact-name STOU "
                    "support");
}

base::Status FtpFs::copy_within(const std::string&, const std::string&, vfs::OperationControl&) {
  return base::fail(unsupported_error());
}

base::Status FtpFs::move_within(const std::string&, const std::string&, vfs::OperationControl&) {
  return base::fail(unsupported_error());
}

base::Result<std::unique_ptr<vfs::ByteReader>> FtpFs::open_read(const std::string& path) {
  auto control = open_control();
  if (!control) return base::fail(control.error());
  auto target = protocol::server_path(control->login_directory, path);
  if (!target) return base::fail(target.error());
  auto started = protocol::start_transfer(*control, "RETR", *target);
  if (!started) return base::fail(noted(started.error()));
  auto data = protocol::protect_data(*control, std::move(started->first));
  if (!data) return base::fail(noted(data.error()));
  return std::unique_ptr<vfs::ByteReader>(
      std::make_unique<DownloadReader>(state_, std::move(*control), std::move(*data)));
}

base::Result<std::unique_ptr<vfs::ByteWriter>> FtpFs::open_write(const std::string&) {
  return base::fail(unsupported_error());
}

base::Result<std::uint64_t> FtpFs::file_metadata(const std::string& path) {
  auto found = stat(path);
  if (!found) return base::fail(found.error());
  return found->size;
}

std::vector<vfs::Place> FtpFs::places() { return {vfs::Place{"home", host(), "/"}}; }

base::Result<std::shared_ptr<FtpFs>> connect(Credentials credentials, std::shared_ptr<protocol::Connector> connector) {
  auto control = protocol::login(credentials, connector, std::nullopt, nullptr);
  if (!control) return base::fail(control.error().error());
  if (auto entries = protocol::list_folder(*control, "/"); !entries) return base::fail(entries.error().error());
  auto state = std::make_shared<FtpLocationState>();
  state->credentials = std::move(credentials);
  state->login_directory = control->login_directory;
  state->connector = std::move(connector);
  return std::make_shared<FtpFs>(std::move(state));
}

}  // namespace ftp
