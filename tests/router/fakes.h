#pragma once
// Fake backends for router tests: each passes the location interface through to an in-memory location and
// adds what the router reads of its kind (settable alive, open or signed-in flags, connection fields) and
// counters of the calls the tests look at.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devicefs/device_names.h"
#include "router/device_location.h"
#include "router/sessions.h"
#include "vfs_testing/mem_fs.h"

namespace router_testing {

/// Passes every required operation to `memory`, an in-memory location, and counts the calls by slot name.
template <class Base>
class Forwarding : public Base {
 public:
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();

  int calls(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
  }

  bool kind_flag() const override { return false; }
  vfs::Capabilities capabilities(const std::string& path) const override { return memory->capabilities(path); }
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override {
    count("list_dir");
    return memory->list_dir(path);
  }
  base::Result<std::string> home() override { return memory->home(); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override { return memory->parent(path); }
  base::Result<std::string> resolve(const std::string& path) override {
    count("resolve");
    return memory->resolve(path);
  }
  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    count("stat");
    return memory->stat(path);
  }
  base::Status create_dir(const std::string& path) override { return memory->create_dir(path); }
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override {
    count("create_file");
    return memory->create_file(path, template_path);
  }
  base::Status delete_entry(const std::string& path, bool recursive) override {
    return memory->delete_entry(path, recursive);
  }
  base::Status rename(const std::string& from, const std::string& to) override {
    count("rename");
    return memory->rename(from, to);
  }
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override {
    count("copy_within");
    return memory->copy_within(from, to, control);
  }
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override {
    count("move_within");
    return memory->move_within(from, to, control);
  }
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override {
    return memory->open_read(path);
  }
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override {
    return memory->open_write(path);
  }
  base::Result<std::uint64_t> file_metadata(const std::string& path) override { return memory->file_metadata(path); }
  std::vector<vfs::Place> places() override { return {}; }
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
  void count(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    ++calls_[operation];
  }

  mutable std::mutex mutex_;
  mutable std::map<std::string, int> calls_;
  std::vector<std::string> trashed_;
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
  std::vector<vfs::Volume> volumes() override { return volume_rows; }
  std::vector<vfs::Place> places() override { return place_rows; }
  base::Status restore_from_trash(const std::vector<std::string>& paths) override {
    count("restore_from_trash");
    restored.insert(restored.end(), paths.begin(), paths.end());
    if (restore_failure) return base::fail(*restore_failure);
    return {};
  }
  base::Result<vfs::TrashRecovery> trash_recoverable(const std::string& path) override {
    return vfs::TrashRecovery{path, vfs::RecycleItem{"/trash/files/x", "x", "/a", 1}};
  }
  void watch_folders(const std::vector<std::string>& folders) override { watched = folders; }
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override {
    auto found = changes.find(folder);
    if (found == changes.end()) return std::nullopt;
    return found->second;
  }
};

/// The trash location: restores are recorded.
class FakeRecycleBin final : public Forwarding<vfs::Vfs> {
 public:
  std::vector<std::string> restored;
  base::Status restore_from_trash(const std::vector<std::string>& paths) override {
    restored.insert(restored.end(), paths.begin(), paths.end());
    return {};
  }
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

class FakeSsh final : public Forwarding<router::SshSession> {
 public:
  std::atomic<bool> alive{true};
  std::string login_folder = "/home/me";
  std::shared_ptr<RecordingSink> grep_input = std::make_shared<RecordingSink>();
  std::string grep_root;
  bool is_alive() const override { return alive.load(); }
  base::Result<std::string> home() override { return login_folder; }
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

class FakeDrive final : public Forwarding<router::DriveSession> {
 public:
  std::atomic<bool> signed_in{true};
  bool is_signed_in() const override { return signed_in.load(); }
};

class FakeS3 final : public Forwarding<router::S3Session> {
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

class FakeWebDav final : public Forwarding<router::WebDavSession> {
 public:
  std::atomic<bool> open{true};
  std::string url = "https://dav.example.org:8443/remote.php/";
  bool is_open() const override { return open.load(); }
  std::string address() const override { return url; }
};

class FakeFtp final : public Forwarding<router::FtpSession> {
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
class FakeDevices final : public Forwarding<router::DeviceLocation> {
 public:
  devicefs::DeviceNames names;
  vfs::FileMeta add_top_level(const router::DeviceItem& item) override {
    return devicefs::device_entry_from_item(names, item, std::nullopt);
  }
  std::vector<vfs::Crumb> breadcrumbs(const std::string& path) const override { return names.trail(path); }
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

}  // namespace router_testing
