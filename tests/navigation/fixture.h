#pragma once
// A router over an in-memory local disk whose streamed listings can be held batch by batch, a back end with
// a state of two panes, and a channel that records (or refuses) what it is sent.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "navigation/tabs.h"
#include "router/router.h"
#include "session/new_tab.h"
#include "state/backend.h"
#include "support/waiting.h"
#include "vfs_testing/mem_fs.h"

namespace navigation_testing {

/// Passes everything to a MemFs, except streamed listings, which come in batches of `batch_size` entries and,
/// while held, wait for a release of each batch; failures can be set per path; watched folders are recorded.
class GatedFs final : public vfs_testing::MemoryBackedFs {
 public:
  void set_batch_size(std::size_t size) { batch_size_ = size; }
  /// From now on each batch waits for its own `release_batch`.
  void hold_batches() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release_batch(std::size_t count = 1) {
    std::lock_guard lock(mutex_);
    released_ += count;
    changed_.notify_all();
  }
  /// Ends holding for good, so every waiting stream goes on.
  void release_all() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  /// Waits until `count` batch requests have been made in all; false when they were not made in time.
  bool wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing_support::kWaitLimit, [&] { return requests_ >= count; });
  }
  /// Streams of `path` give exactly `batches`, each passing the gate, instead of the memory listing.
  void script_listing(const std::string& path, std::vector<vfs::ListingBatch> batches) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(batches);
  }
  /// Streams end by sending the first entry again with a child count in a batch marked as repeating rows, as a
  /// second pass over folders does.
  void resend_first_entry() {
    std::lock_guard lock(mutex_);
    resend_first_ = true;
  }
  void fail_listing(const std::string& path, base::Error error) {
    std::lock_guard lock(mutex_);
    failures_[path] = std::move(error);
  }
  std::vector<std::vector<std::string>> watched() const {
    std::lock_guard lock(mutex_);
    return watched_;
  }
  /// Where the names and paths of the entries of the batch handed out last are stored (the text of each that
  /// is too long to be kept inside the string itself). Until the stream is asked for its next batch, the run
  /// that took it holds them all, so no other string can be at these places.
  std::set<const char*> last_streamed_texts() const {
    std::lock_guard lock(mutex_);
    return streamed_texts_;
  }

  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override {
    if (auto failure = failure_of(path)) return base::fail(*failure);
    return memory->list_dir(path);
  }
  base::Result<vfs::ListingStream> list_dir_stream(const std::string& path) override;
  base::Result<std::string> home() override { return std::string("/home/u"); }
  void watch_folders(const std::vector<std::string>& folders) override {
    std::lock_guard lock(mutex_);
    watched_.push_back(folders);
  }

 private:
  class Stream;

  std::optional<base::Error> failure_of(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(path);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
  }
  void note_streamed(const vfs::ListingBatch& batch) {
    std::lock_guard lock(mutex_);
    streamed_texts_.clear();
    for (const vfs::FileMeta& entry : batch.entries) {
      for (const std::string* text : {&entry.name, &entry.path}) {
        if (text->size() > std::string().capacity()) streamed_texts_.insert(text->data());
      }
    }
  }
  /// Counts one batch request and waits, while held, for its release.
  void pass_gate() {
    std::unique_lock lock(mutex_);
    ++requests_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_ || released_ > 0; });
    if (held_) --released_;
  }

  std::size_t batch_size_ = 2;
  bool resend_first_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t released_ = 0;
  std::size_t requests_ = 0;
  std::map<std::string, base::Error> failures_;
  std::map<std::string, std::vector<vfs::ListingBatch>> scripts_;
  std::vector<std::vector<std::string>> watched_;
  std::set<const char*> streamed_texts_;
};

class GatedFs::Stream final : public vfs::ItemStream<vfs::ListingItem> {
 public:
  /// With `last_repeats`, the last batch is marked as repeating rows, as a second pass with child counts is.
  Stream(GatedFs& owner, std::vector<vfs::FileMeta> entries, bool last_repeats = false)
      : owner_(owner), entries_(std::move(entries)), last_repeats_(last_repeats) {}
  Stream(GatedFs& owner, std::vector<vfs::ListingBatch> script) : owner_(owner), script_(std::move(script)) {}
  std::optional<vfs::ListingItem> next() override {
    if (done_ || (script_ && next_ == script_->size())) return std::nullopt;
    owner_.pass_gate();
    if (script_) {
      vfs::ListingBatch batch = (*script_)[next_++];
      owner_.note_streamed(batch);
      return vfs::ListingItem(std::move(batch));
    }
    vfs::ListingBatch batch;
    const std::size_t end = std::min(entries_.size(), next_ + owner_.batch_size_);
    batch.entries.assign(entries_.begin() + static_cast<std::ptrdiff_t>(next_),
                         entries_.begin() + static_cast<std::ptrdiff_t>(end));
    next_ = end;
    batch.complete = next_ == entries_.size();
    batch.repeats = last_repeats_ && batch.complete;
    done_ = batch.complete;
    owner_.note_streamed(batch);
    return vfs::ListingItem(std::move(batch));
  }

 private:
  GatedFs& owner_;
  std::vector<vfs::FileMeta> entries_;
  std::optional<std::vector<vfs::ListingBatch>> script_;
  bool last_repeats_ = false;
  std::size_t next_ = 0;
  bool done_ = false;
};

inline base::Result<vfs::ListingStream> GatedFs::list_dir_stream(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = scripts_.find(path); found != scripts_.end()) {
      return vfs::ListingStream(std::make_unique<Stream>(*this, found->second));
    }
  }
  auto entries = list_dir(path);
  if (!entries) return base::fail(entries.error());
  bool resend = false;
  {
    std::lock_guard lock(mutex_);
    resend = resend_first_;
  }
  if (resend && !entries->empty()) {
    vfs::FileMeta again = entries->front();
    again.child_count = 1;
    entries->push_back(std::move(again));
  }
  return vfs::ListingStream(std::make_unique<Stream>(*this, std::move(*entries), resend && !entries->empty()));
}

/// Records every message; refuses them all once `failing` is set.
struct RecordingChannel {
  std::mutex mutex;
  std::vector<nlohmann::json> messages;
  std::vector<std::string> raw;
  bool failing = false;

  base::Status send_json(std::string text) {
    std::lock_guard lock(mutex);
    if (failing) return base::fail(base::ErrorKind::other, "the page has reloaded");
    messages.push_back(nlohmann::json::parse(text));
    raw.push_back(std::move(text));
    return {};
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    return raw;
  }
  std::vector<nlohmann::json> taken() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

class NavigationTest : public ::testing::Test {
 protected:
  NavigationTest() {
    fs->memory->put_folder("/home/u");
    router::RouterParts parts;
    parts.local = fs;
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }
  ~NavigationTest() override { fs->release_all(); }

  /// Installs a state whose left pane shows `left` and right pane `right`, one tab each, revision 1.
  void install_state(const std::string& left = "local:///home/u", const std::string& right = "local:///home/u") {
    state::UiState ui;
    ui.revision = 1;
    ui.left_pane.insert_tab(0, session::new_tab_state(*backend, left, {}), 1);
    ui.right_pane.insert_tab(0, session::new_tab_state(*backend, right, {}), 1);
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui = std::move(ui);
  }
  state::UiState ui() {
    std::lock_guard lock(backend->navigation_mutex);
    return *backend->ui;
  }
  state::TabState tab(const std::string& id) { return *navigation::tab_snapshot(*backend, id); }

  std::shared_ptr<GatedFs> fs = std::make_shared<GatedFs>();
  std::shared_ptr<state::Backend> backend;
};

}  // namespace navigation_testing
