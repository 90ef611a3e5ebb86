#include "search/runs.h"

#include <utility>

namespace search {
namespace {

constexpr std::chrono::milliseconds kStopPoll{40};

ScanOptions scan_options(const RunKey& key) {
  return ScanOptions{key.root, key.ignore, key.recursive, key.hidden, key.case_sensitive, key.host_tools};
}

}  // namespace

RunKey run_key(const std::string& root, const Query& query) {
  return RunKey{root, query.ignore, query.engine, query.recursive, query.hidden, query.case_sensitive,
                query.host_tools};
}

MonotonicClock steady_clock_now() {
  return [] { return std::chrono::steady_clock::now(); };
}

SearchRun::SearchRun(RunKey key, std::chrono::nanoseconds reuse_period, bool from_index, MonotonicClock clock)
    : key_(std::move(key)),
      options_(scan_options(key_)),
      reuse_period_(reuse_period),
      from_index_(from_index),
      clock_(std::move(clock)) {}

void SearchRun::add_batch(std::vector<ScanCandidate> candidates, std::uint64_t scanned) {
  {
    std::unique_lock lock(entries_lock_);
    entries_.insert(entries_.end(), std::make_move_iterator(candidates.begin()),
                    std::make_move_iterator(candidates.end()));
  }
  {
    std::lock_guard lock(state_lock_);
    state_.scanned += scanned;
  }
  publish(false);
}

void SearchRun::warn(std::string text) {
  std::lock_guard lock(state_lock_);
  ++state_.unreadable;
  if (state_.warnings.size() < kKeptWarnings) state_.warnings.push_back(std::move(text));
}

void SearchRun::add_warnings(std::vector<std::string> texts) {
  std::lock_guard lock(state_lock_);
  for (std::string& text : texts) {
    if (state_.warnings.size() < kKeptWarnings) state_.warnings.push_back(std::move(text));
  }
}

void SearchRun::add_warning(std::string text) {
  std::lock_guard lock(state_lock_);
  if (state_.warnings.size() < kKeptWarnings) state_.warnings.push_back(std::move(text));
}

void SearchRun::finish(std::string_view status) {
  {
    std::lock_guard lock(state_lock_);
    state_.status = std::string(status);
    finished_ = clock_();
  }
  publish(true);
}

void SearchRun::publish(bool done) {
  std::size_t length = 0;
  {
    std::shared_lock lock(entries_lock_);
    length = entries_.size();
  }
  {
    std::lock_guard lock(signal_lock_);
    published_.length = length;
    published_.done = published_.done || done;
    ++published_.version;
  }
  changed_.notify_all();
}

bool SearchRun::reusable_for(const RunKey& key) const {
  if (!(key == key_) || is_stale()) return false;
  std::lock_guard lock(state_lock_);
  if (state_.status == "cancelled") return false;
  if (!finished_) return true;
  return clock_() - *finished_ < reuse_period_;
}

SearchRun::State SearchRun::state() const {
  std::lock_guard lock(state_lock_);
  return state_;
}

void SearchRun::with_state(const std::function<void(const State&)>& read) const {
  std::lock_guard lock(state_lock_);
  read(state_);
}

SearchRun::Published SearchRun::published() const {
  std::lock_guard lock(signal_lock_);
  return published_;
}

SearchRun::Published SearchRun::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(signal_lock_);
  changed_.wait_for(lock, timeout, [&] { return published_.version != seen; });
  return published_;
}

std::vector<RunEntry> SearchRun::copy_entries(std::size_t from, std::size_t to,
                                              const std::function<bool(const RunEntry&)>& keep) const {
  std::vector<RunEntry> copies;
  std::shared_lock lock(entries_lock_);
  to = std::min(to, entries_.size());
  for (std::size_t index = from; index < to; ++index) {
    if (keep(entries_[index])) copies.push_back(entries_[index]);
  }
  return copies;
}

std::uint64_t SearchRun::count_entries(std::size_t from, std::size_t to,
                                       const std::function<bool(const RunEntry&)>& keep) const {
  std::uint64_t count = 0;
  std::shared_lock lock(entries_lock_);
  to = std::min(to, entries_.size());
  for (std::size_t index = from; index < to; ++index) count += keep(entries_[index]) ? 1 : 0;
  return count;
}

std::shared_ptr<SearchRun> RunTable::find_reusable(std::string_view tab_id, const RunKey& key) const {
  std::lock_guard lock(lock_);
  auto found = runs_.find(tab_id);
  if (found == runs_.end() || !found->second->reusable_for(key)) return nullptr;
  return found->second;
}

std::shared_ptr<SearchRun> RunTable::obtain(const std::string& tab_id, const RunKey& key, bool fresh,
                                            const std::function<std::shared_ptr<SearchRun>()>& make, bool& created) {
  created = false;
  if (!fresh) {
    if (auto reused = find_reusable(tab_id, key)) return reused;
  }
  // Built outside the lock: an index run makes location calls for every entry, and stop_search takes this
  // lock on the window's thread.
  std::shared_ptr<SearchRun> run = make();
  std::shared_ptr<SearchRun> replaced;
  {
    std::lock_guard lock(lock_);
    auto found = runs_.find(tab_id);
    if (found != runs_.end()) found->second->mark_stale();
    if (!run) return nullptr;
    if (found != runs_.end()) {
      replaced = std::exchange(found->second, run);
    } else {
      runs_.emplace(tab_id, run);
    }
  }
  created = true;
  return run;
}

void RunTable::remove(std::string_view tab_id) {
  std::shared_ptr<SearchRun> removed;
  {
    std::lock_guard lock(lock_);
    auto found = runs_.find(tab_id);
    if (found == runs_.end()) return;
    removed = std::move(found->second);
    runs_.erase(found);
    removed->mark_stale();
  }
}

void RunTable::remove_all() {
  std::map<std::string, std::shared_ptr<SearchRun>, std::less<>> removed;
  {
    std::lock_guard lock(lock_);
    removed.swap(runs_);
    for (auto& [tab, run] : removed) run->mark_stale();
  }
}

bool find_reusable_run(const RunTable& table, std::string_view tab_id, const std::string& root, const Query& query) {
  return table.find_reusable(tab_id, run_key(root, query)) != nullptr;
}

EntryFeed::EntryFeed(std::shared_ptr<SearchRun> run, const NameMatcher& matcher, const EntryFilter& filter)
    : run_(std::move(run)), matcher_(matcher), filter_(filter) {}

std::optional<RunEntry> EntryFeed::next(const std::function<bool()>& stopped) {
  for (;;) {
    if (taken_index_ < taken_.size()) return std::move(taken_[taken_index_++]);
    taken_.clear();
    taken_index_ = 0;
    if (stopped()) return std::nullopt;
    SearchRun::Published published = run_->published();
    if (published.length > position_) {
      taken_ = run_->copy_entries(position_, published.length, [this](const RunEntry& entry) {
        return name_matches(matcher_, entry.file.name) && filter_.passes(entry.file);
      });
      position_ = published.length;
      continue;
    }
    if (published.done) return std::nullopt;
    run_->wait_for_change(published.version, kStopPoll);
  }
}

}  // namespace search
