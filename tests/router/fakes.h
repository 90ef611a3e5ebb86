#pragma once
// Fake backends for router tests: each passes the location interface through to an in-memory location and
// adds what the router reads of its kind (settable alive, open or signed-in flags, connection fields) and
// counters of the calls the tests look at.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devicefs/device_names.h"
#include "router/connect.h"
#include "router/sessions.h"
#include "support/waiting.h"
#include "vfs/device_location.h"
#include "vfs/forwarding_fs.h"
#include "vfs/recycle_bin_fs.h"
#include "vfs_testing/mem_fs.h"

namespace router_testing {

/// Passes every operation to `memory`, an in-memory location, counts the operations by name, records
/// trashed paths instead of trashing them, and has no places.
template <class Base>
class Forwarding : public vfs::BasicForwardingFs<Base> {
 public:
  Forwarding() : Forwarding(std::make_shared<vfs_testing::MemFs>()) {}

  const std::shared_ptr<vfs_testing::MemFs> memory;

  int calls(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
  }

  /// The backend's own places (empty unless a test sets them).
  std::vector<vfs::Place> own_places;
  std::vector<vfs::Place> places() override { return own_places; }
  base::Status trash(const std::vector<std::string>& paths) override {
    count("trash");
    std::lock_guard lock(mutex_);
    trashed_.insert(trashed_.end(), paths.begin(), paths.end());
    return {};
  }
  std::vector<std::string> trashed() const {
    std::lock_guard lock(mutex_);
    return trashed_;
  }

 protected:
  base::Status admit(std::string_view operation, const std::string&) const override {
    count(std::string(operation));
    return {};
  }

  void count(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    ++calls_[operation];
  }

  mutable std::mutex mutex_;
  mutable std::map<std::string, int> calls_;
  std::vector<std::string> trashed_;

 private:
  explicit Forwarding(std::shared_ptr<vfs_testing::MemFs> tree)
      : vfs::BasicForwardingFs<Base>(tree), memory(std::move(tree)) {}
};

/// The local disk: volumes, places, a home folder, the desktop trash and change watching are set by tests.
class FakeLocal final : public Forwarding<vfs::Vfs> {
 public:
  std::vector<vfs::Volume> volume_rows;
  std::vector<vfs::Place> place_rows;
  std::vector<std::string> restored;
  std::optional<base::Error> restore_failure;
  std::optional<std::vector<std::string>> watched;
  std::map<std::string, std::vector<std::string>> changes;

  base::Result<std::string> home() override { return std::string("/home/u"); }
  /// "~" and "~/x" name the home folder "/home/u", as on the local disk.
  base::Result<std::string> resolve(const std::string& path) override {
    if (path == "~" || path.starts_with("~/")) return Forwarding::resolve("/home/u" + path.substr(1));
    return Forwarding::resolve(path);
  }
  std::vector<vfs::Volume> volumes() override { return volume_rows; }
  std::vector<vfs::Place> places() override { return place_rows; }
  /// A copy's reader that tells the opened file's identity, as the local disk's does.
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override {
    auto stream = open_read(path);
    if (!stream) return base::fail(std::move(stream.error()));
    return vfs::TransferReader{std::move(*stream), nullptr, "opened:" + path};
  }
  base::Status restore_from_trash(const std::vector<std::string>& paths) override {
    count("restore_from_trash");
    restored.insert(restored.end(), paths.begin(), paths.end());
    if (restore_failure) return base::fail(*restore_failure);
    return {};
  }
  base::Result<vfs::TrashRecovery> trash_recoverable(const std::string& path) override {
    return vfs::TrashRecovery{path, vfs::RecycleItem{"/trash/files/x", "x", "/a", 1}};
  }
  /// Each path through the one above, as every location derives it.
  vfs::TrashOutcome trash_recoverable_many(const std::vector<std::string>& paths) override {
    return vfs::Vfs::trash_recoverable_many(paths);
  }
  void watch_folders(const std::vector<std::string>& folders) override { watched = folders; }
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override {
    auto found = changes.find(folder);
    if (found == changes.end()) return std::nullopt;
    return found->second;
  }
};

/// The trash location with its own names and trail; it holds no items, and restores are recorded.
class FakeRecycleBin final : public vfs::RecycleBinFs {
 public:
  std::vector<std::string> restored;
  base::Status restore_from_trash(const std::vector<std::string>& paths) override {
    restored.insert(restored.end(), paths.begin(), paths.end());
    return {};
  }
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string&) override {
    return std::vector<vfs::FileMeta>{};
  }
  base::Result<std::string> home() override { return std::string("/"); }
  /// None for the trash itself, the trash for every item.
  base::Result<std::optional<std::string>> parent(const std::string& path) override {
    if (path == "/") return std::optional<std::string>();
    return std::optional<std::string>("/");
  }
  base::Result<std::string> resolve(const std::string& path) override { return path.empty() ? "/" : path; }
  base::Result<std::string> free_name(const std::string&, const std::string& name) override { return name; }
  bool exists(const std::string& path) override { return path == "/"; }
  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    return base::fail(base::ErrorKind::not_found, path + " is not in the Recycle Bin");
  }
  base::Result<vfs::ItemDetails> details(const std::string&) override { return vfs::ItemDetails{}; }
  vfs::FolderSize walk(const std::string&, runtime::WorkerPool&, std::stop_token) override { return {}; }
  base::Status delete_entry(const std::string&, vfs::FolderDelete) override { return {}; }
  base::Result<std::uint64_t> file_metadata(const std::string&) override { return std::uint64_t{0}; }
  base::Result<std::string> read_link(const std::string&) override { return std::string(); }
  base::Status empty_trash() override { return {}; }
  std::vector<vfs::Place> places() override { return {}; }
  std::vector<vfs::Volume> volumes() override { return {}; }
  std::optional<vfs::SpaceUsage> space_usage(const std::string&) override { return std::nullopt; }
};

/// A candidate input that records what it receives.
class RecordingSink final : public vfs::ItemSink<std::string> {
 public:
  std::vector<std::string> received;
  bool closed = false;
  bool send(std::string item) override {
    if (closed) return false;
    received.push_back(std::move(item));
    return true;
  }
  void close() override { closed = true; }
};

/// A stream over fixed items.
template <class T>
class ListStream final : public vfs::ItemStream<T> {
 public:
  explicit ListStream(std::vector<T> items) : items_(std::move(items)) {}
  std::optional<T> next() override {
    if (index_ == items_.size()) return std::nullopt;
    return items_[index_++];
  }

 private:
  std::vector<T> items_;
  std::size_t index_ = 0;
};

class FakeSsh final : public Forwarding<vfs::SshSession> {
 public:
  std::atomic<bool> alive{true};
  std::string login_folder = "/home/me";
  std::shared_ptr<RecordingSink> grep_input = std::make_shared<RecordingSink>();
  std::string grep_root;
  bool is_alive() const override { return alive.load(); }
  base::Result<std::string> home() override { return login_folder; }
  /// "~" and "~/x" name the login folder, as on an SSH host.
  base::Result<std::string> resolve(const std::string& path) override {
    if (path == "~" || path.starts_with("~/")) return Forwarding::resolve(login_folder + path.substr(1));
    return Forwarding::resolve(path);
  }
  std::optional<vfs::HostGrep> remote_grep(const std::string& root, const vfs::HostGrepRequest&) override {
    grep_root = root;
    vfs::HostGrep grep;
    grep.input = grep_input;
    grep.hits = std::make_unique<ListStream<vfs::HostGrepHit>>(
        std::vector<vfs::HostGrepHit>{vfs::HostGrepHit{"~/notes.txt", {{1, "hit"}}, 1}});
    grep.searched = std::make_shared<std::atomic<std::uint64_t>>(0);
    return grep;
  }
};

class FakeDrive final : public Forwarding<vfs::DriveSession> {
 public:
  std::atomic<bool> signed_in{true};
  bool is_signed_in() const override { return signed_in.load(); }
};

class FakeS3 final : public Forwarding<vfs::S3Session> {
 public:
  FakeS3(std::string endpoint, std::string bucket, std::string key_prefix)
      : endpoint_(std::move(endpoint)), bucket_(std::move(bucket)), key_prefix_(std::move(key_prefix)) {}
  std::atomic<bool> open{true};
  bool is_open() const override { return open.load(); }
  std::string endpoint() const override { return endpoint_; }
  std::string bucket() const override { return bucket_; }
  base::Result<std::string> object_key(const std::string& path) const override {
    if (path.empty() || path.front() != '/') return base::fail(base::ErrorKind::invalid_input, "bad key");
    return key_prefix_ + path.substr(1);
  }
  /// A folder is a key prefix: its path ends in "/".
  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    auto meta = memory->stat(path);
    if (meta && meta->is_dir && meta->path.back() != '/') meta->path.push_back('/');
    return meta;
  }

 private:
  std::string endpoint_, bucket_, key_prefix_;
};

class FakeWebDav final : public Forwarding<vfs::WebDavSession> {
 public:
  std::atomic<bool> open{true};
  std::string url = "https://dav.example.org:8443/remote.php/";
  bool is_open() const override { return open.load(); }
  std::string address() const override { return url; }
};

class FakeFtp final : public Forwarding<vfs::FtpSession> {
 public:
  explicit FakeFtp(std::string base) : base_(std::move(base)) {}
  std::atomic<bool> open{true};
  bool is_open() const override { return open.load(); }
  std::string host() const override { return "ftp.example.org"; }
  std::uint16_t port() const override { return 21; }
  std::string user() const override { return "anna"; }
  std::string base_folder() const override { return base_; }
  base::Result<std::string> check_path(const std::string& path) const override {
    if (path.empty() || path.front() != '/') {
      return base::fail(base::ErrorKind::invalid_input,
                        "FTP: enter an absolute slash-separated path without control characters");
    }
    return path;
  }

 private:
  std::string base_;
};

/// Portable devices: names and trails from a device name map.
class FakeDevices final : public Forwarding<vfs::DeviceLocation> {
 public:
  devicefs::DeviceNames names;
  vfs::FileMeta add_top_level(const vfs::DeviceItem& item) override {
    return devicefs::device_entry_from_item(names, devicefs::device_item_info(item), std::nullopt);
  }
  std::vector<vfs::Crumb> breadcrumbs(const std::string& path) const override { return names.trail(path); }
  /// From the trail above, as every location derives it.
  std::optional<std::string> breadcrumb_parent(const std::string& path) const override {
    return vfs::Vfs::breadcrumb_parent(path);
  }
  /// The parent recorded in the name map; none at a device's top level and for items the map does not know.
  base::Result<std::optional<std::string>> parent(const std::string& path) override {
    const auto entry = names.lookup(path);
    return entry ? entry->parent : std::nullopt;
  }
  base::Result<std::string> file_name(const std::string& path) const override {
    return devicefs::device_file_name(names, path);
  }
  std::string display_name(const std::string& path) const override {
    return devicefs::device_display_name(names, path);
  }
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override {
    return devicefs::device_join(folder, name);
  }
};

/// A gate that connect steps can be held at: `hold()` makes the next steps wait until `open()`.
class Gate {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  /// Called by a step: counts itself as arrived, then waits while the gate is held.
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
  }
  /// False when fewer than `count` steps arrived in time.
  bool wait_for_arrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing_support::kWaitLimit, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int arrived_ = 0;
};

/// Connectors that count their calls, hand out fake sessions, fail on request and record every step in
/// one log ("connect s3:<id>", "close <host>", ...).
class FakeConnectors final : public vfs::ServerConnectors {
 public:
  Gate gate;
  std::optional<base::Error> connect_failure;
  std::optional<vfs::DriveClientCredentials> drive_client;
  std::map<std::string, std::string> drive_tokens;
  std::optional<base::Error> drive_check_failure;

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int connects() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const std::string& line : log_) count += line.starts_with("connect ");
    return count;
  }

  base::Result<vfs::SshHostEntry> find_ssh_host(const std::string& host) override {
    return vfs::SshHostEntry{host, host, 22, "me", std::nullopt};
  }
  base::Result<std::shared_ptr<vfs::SshSession>> connect_ssh(const vfs::SshHostEntry& entry,
                                                                std::stop_token) override {
    if (auto refused = step("connect " + entry.alias); !refused) return base::fail(refused.error());
    auto session = std::make_shared<FakeSsh>();
    session->login_folder = "/home/" + entry.alias;
    return std::shared_ptr<vfs::SshSession>(session);
  }
  void close_ssh(std::shared_ptr<vfs::SshSession> session) override {
    auto* fake = static_cast<FakeSsh*>(session.get());
    record("close " + fake->login_folder);
  }
  base::Result<std::shared_ptr<vfs::S3Session>> connect_s3(const std::string& target, std::stop_token) override {
    if (auto refused = step("connect " + target); !refused) return base::fail(refused.error());
    return std::shared_ptr<vfs::S3Session>(std::make_shared<FakeS3>("https://s3.example.org", target, ""));
  }
  base::Result<std::shared_ptr<vfs::WebDavSession>> connect_webdav(const std::string& target,
                                                                      std::stop_token) override {
    if (auto refused = step("connect " + target); !refused) return base::fail(refused.error());
    return std::shared_ptr<vfs::WebDavSession>(std::make_shared<FakeWebDav>());
  }
  base::Result<std::shared_ptr<vfs::FtpSession>> connect_ftp(const std::string& target, std::stop_token) override {
    if (auto refused = step("connect " + target); !refused) return base::fail(refused.error());
    return std::shared_ptr<vfs::FtpSession>(std::make_shared<FakeFtp>("/"));
  }
  std::optional<vfs::DriveClientCredentials> drive_client_credentials() override { return drive_client; }
  base::Result<std::optional<std::string>> load_drive_refresh_token(const std::string& account) override {
    auto found = drive_tokens.find(account);
    if (found == drive_tokens.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  base::Result<std::shared_ptr<vfs::DriveSession>> open_drive(const vfs::DriveClientCredentials&,
                                                                 const std::string& token,
                                                                 const std::string& account) override {
    if (auto refused = step("connect gdrive:" + account + " with " + token); !refused) {
      return base::fail(refused.error());
    }
    return std::shared_ptr<vfs::DriveSession>(std::make_shared<FakeDrive>());
  }
  base::Status check_drive(vfs::DriveSession&, std::stop_token) override {
    if (drive_check_failure) return base::fail(*drive_check_failure);
    return {};
  }

 private:
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  base::Status step(std::string line) {
    record(std::move(line));
    gate.pass();
    if (connect_failure) return base::fail(*connect_failure);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace router_testing
