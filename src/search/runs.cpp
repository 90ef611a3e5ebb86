/*
 * Keeps the entries one walk or index produced, so that several searches can match them with
 * different names and filters. A producer stores entries under entries_lock_, updates the counters
 * under state_lock_, then publishes length and version under signal_lock_ to wake readers.
 * EntryFeed follows these publications and pulls matches through copy_entries and each_match,
 * which also describes entries the walk left with a name only. RunTable holds one run per tab and
 * marks it stale when it is replaced or removed.
 */
#include "search/runs.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

namespace search {
namespace {

constexpr std::chrono::milliseconds kStopPoll{40};
/// The most run entries one take of a feed matches.
constexpr std::size_t kFeedShare = 4096;

// The engine is left out: it tells runs apart but is no option of the scan.
ScanOptions scan_options(const RunKey& key) {
  return ScanOptions{key.root, key.ignore, key.recursive, key.hidden, key.case_sensitive, key.host_tools};
}

}  // namespace

// The name matcher is no part of the key, since each_match is given one per call; a search for
// another name can therefore reuse the run.
RunKey run_key(const std::string& root, const Query& query) {
  return RunKey{root, query.ignore, query.engine, query.recursive, query.hidden, query.case_sensitive,
                query.host_tools};
}

MonotonicClock steady_clock_now() {
  return [] { return std::chrono::steady_clock::now(); };
}

// options_ is built from key_ because `key` has been moved from by then, so key_ must stay
// declared before options_.
SearchRun::SearchRun(RunKey key, std::chrono::nanoseconds reuse_period, bool from_index, MonotonicClock clock)
    : key_(std::move(key)),
      options_(scan_options(key_)),
      reuse_period_(reuse_period),
      from_index_(from_index),
      clock_(std::move(clock)) {}

// starts_ holds the index of each batch's first entry: batches of 3 and 2 give starts 0 and 3 and
// a size of 5. Skipping empty batches keeps the starts strictly increasing.
void RunEntries::append(std::vector<RunEntry> batch) {
  if (batch.empty()) return;
  starts_.push_back(size_);
  size_ += batch.size();
  batches_.push_back(std::move(batch));
}

// Finds the first start beyond `index` and steps back one: with starts 0 and 3, index 2 gives
// batch 0 and index 3 gives batch 1. The index must be below size_; without any batch the
// subtraction would wrap.
std::size_t RunEntries::batch_of(std::size_t index) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
}

RunEntry& RunEntries::operator[](std::size_t index) {
  const std::size_t batch = batch_of(index);
  return batches_[batch][index - starts_[batch]];
}

// The patterns are kept for each_match, which compares them as pointers: only a search holding the
// same compiled objects counts as having this matcher. The test captures its own copy of the
// matcher, so the patterns live as long as it does.
void SearchRun::set_walk_matcher(const NameMatcher& matcher) {
  walk_patterns_ = matcher.patterns;
  if (matcher.patterns.empty()) {
    described_names_ = {};
    return;
  }
  described_names_ = [matcher](std::string_view name) { return name_matches(matcher, name); };
}

// The patterns must be cleared: names go undescribed here without any matcher refusing them, so
// each_match may not skip them as refused.
void SearchRun::set_walk_names_only() {
  walk_patterns_.clear();
  described_names_ = [](std::string_view) { return false; };
}

void SearchRun::add_batch(std::vector<ScanCandidate> candidates, std::uint64_t scanned) {
  {
    std::unique_lock lock(entries_lock_);
    // An empty descriptions_ means every entry is in full; once in use it needs one item per
    // entry, so it grows with the batch.
    if (!descriptions_.empty()) descriptions_.resize(entries_.size() + candidates.size(), Description::full);
    entries_.append(std::move(candidates));
  }
  {
    std::lock_guard lock(state_lock_);
    state_.scanned += scanned;
  }
  publish(false);
}

// Counts the item as unreadable even when the list of warnings is full; add_warning and
// add_warnings leave that count alone.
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

// Status and end time are set before `done` is published, so a reader that sees `done` finds the
// final state.
void SearchRun::finish(std::string_view status) {
  {
    std::lock_guard lock(state_lock_);
    state_.status = std::string(status);
    finished_ = clock_();
  }
  publish(true);
}

// The two locks are taken in turn, never nested. `done` stays set once given, and the version
// rises even at an unchanged length, so waiting readers notice a finish that adds no entries.
void SearchRun::publish(bool done) {
  std::size_t length = 0;
  {
    std::shared_lock lock(entries_lock_);
    length = unbuilt_ ? unbuilt_->size() : entries_.size();
  }
  {
    std::lock_guard lock(signal_lock_);
    published_.length = length;
    published_.done = published_.done || done;
    ++published_.version;
  }
  changed_.notify_all();
}

// A run still going may be shared whatever its age; a finished one only while less than
// reuse_period_ has passed since its end.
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

// Spares the copy that state() makes, but a slow callback holds up the walk's counters and
// warnings.
void SearchRun::with_state(const std::function<void(const State&)>& read) const {
  std::lock_guard lock(state_lock_);
  read(state_);
}

SearchRun::Published SearchRun::published() const {
  std::lock_guard lock(signal_lock_);
  return published_;
}

// Returns at once when the version already differs from `seen`, so a publication made just before
// the call is not missed.
SearchRun::Published SearchRun::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(signal_lock_);
  changed_.wait_for(lock, timeout, [&] { return published_.version != seen; });
  return published_;
}

// From here on the run is read from unbuilt_ alone; publish and each_match no longer look at
// entries_.
void SearchRun::append_unbuilt(std::shared_ptr<const UnbuiltEntries> entries, std::uint64_t scanned) {
  {
    std::unique_lock lock(entries_lock_);
    unbuilt_ = std::move(entries);
  }
  {
    std::lock_guard lock(state_lock_);
    state_.scanned += scanned;
  }
  publish(false);
}

void SearchRun::add_named_batches(std::vector<NamedBatch> batches, std::uint64_t scanned,
                                  const std::shared_ptr<vfs::WalkListings>& listings) {
  {
    std::unique_lock lock(entries_lock_);
    if (!listings_) listings_ = listings;
    for (NamedBatch& batch : batches) {
      const std::vector<bool>& described = batch.described;
      const bool all_described = std::find(described.begin(), described.end(), false) == described.end();
      // Descriptions are kept per entry only once some entry came undescribed.
      if (!all_described || !descriptions_.empty()) {
        // Entries stored before the first undescribed one are filled in as full. With 100 entries
        // kept and a batch of 2 whose second is undescribed, the list ends at 102 items, the last
        // name_only.
        descriptions_.resize(entries_.size(), Description::full);
        for (std::size_t index = 0; index < batch.candidates.size(); ++index) {
          descriptions_.push_back(index < described.size() && !described[index] ? Description::name_only
                                                                                 : Description::full);
        }
      }
      entries_.append(std::move(batch.candidates));
    }
  }
  {
    std::lock_guard lock(state_lock_);
    state_.scanned += scanned;
  }
  publish(false);
}

// Hands `take` the entries from `from` up to but not including `to` that pass both tests, in run
// order. `keep` and `take` run under the shared entries_lock_, so they must not add to the run.
// With `take_named`, an entry may pass with its name alone instead of being described first.
template <class Take>
void SearchRun::each_match(std::size_t from, std::size_t to, const NameMatcher& names,
                           const std::function<bool(const RunEntry&)>& keep, bool take_named, Take&& take) {
  std::shared_lock lock(entries_lock_);
  if (unbuilt_) {
    to = std::min(to, unbuilt_->size());
    for (std::size_t index = from; index < to; ++index) {
      // The name is tested first, so a refused entry is never built.
      if (!unbuilt_->name_accepted(names, index)) continue;
      std::optional<RunEntry> built = unbuilt_->build(index);
      if (built && keep(*built)) take(std::move(*built));
    }
    return;
  }
  to = std::min(to, entries_.size());
  // The walk left undescribed only names its own matcher refused: a search with that matcher skips them.
  const bool walk_refused = !walk_patterns_.empty() && names.patterns == walk_patterns_;
  // An entry the walk left undescribed is described, outside the lock, only once its name is accepted; then
  // every accepted entry of the range is in full or gone, and the one pass below sees them in order.
  if (!descriptions_.empty() && !walk_refused && !take_named) {
    std::vector<std::size_t> undescribed;
    entries_.each(from, to, [&](std::size_t index, const RunEntry& entry) {
      if (descriptions_[index] == Description::name_only && name_matches(names, entry.file.name)) {
        undescribed.push_back(index);
      }
    });
    if (!undescribed.empty()) {
      // describe takes this lock exclusively, so it must be given up first. The indices stay valid
      // meanwhile because new entries go to the end.
      lock.unlock();
      describe(undescribed);
      lock.lock();
    }
  }
  const bool all_described = descriptions_.empty();
  entries_.each(from, to, [&](std::size_t index, const RunEntry& entry) {
    if (!all_described && descriptions_[index] != Description::full) {
      if (descriptions_[index] == Description::gone || walk_refused || !take_named) return;
    }
    if (name_matches(names, entry.file.name) && keep(entry)) take(entry);
  });
}

// Notes what is wanted under the shared lock, lists folders with no lock held, then stores under
// the exclusive lock. Each index ends as full or gone; entries whose folder cannot be listed
// become gone.
void SearchRun::describe(const std::vector<std::size_t>& indices) {
  std::vector<std::optional<vfs::FileMeta>> described(indices.size());
  // The wanted entries by the folder that listed them: each folder is listed once more, describing only
  // those. The walk's listings never leave its tree, as when the folder was first listed.
  std::map<std::string, std::map<std::string, std::size_t, std::less<>>> wanted;
  std::shared_ptr<vfs::WalkListings> listings;
  {
    std::shared_lock lock(entries_lock_);
    listings = listings_;
    for (std::size_t at = 0; at < indices.size(); ++at) {
      const RunEntry& entry = entries_[indices[at]];
      if (descriptions_[indices[at]] == Description::full) {
        described[at] = entry.file;
      } else if (descriptions_[indices[at]] == Description::name_only) {
        wanted[entry.parent].emplace(entry.file.name, at);
      }
    }
  }
  for (auto& [folder, names] : wanted) {
    base::Result<vfs::NameListing> listing = base::fail("listing failed");
    try {
      if (listings) {
        listing = listings->list_names_for_walk(folder, [&names](std::string_view name) { return names.contains(name); });
      }
    } catch (const std::exception&) {
      // A folder that can no longer be read holds nothing to show.
    }
    if (!listing) continue;
    for (std::size_t index = 0; index < listing->entries.size(); ++index) {
      if (!listing->described[index]) continue;
      auto name = names.find(listing->entries[index].name);
      if (name != names.end()) described[name->second] = std::move(listing->entries[index]);
    }
  }
  std::unique_lock lock(entries_lock_);
  for (std::size_t at = 0; at < indices.size(); ++at) {
    // Another search may have settled this entry while the lock was free; its outcome stands.
    if (descriptions_[indices[at]] != Description::name_only) continue;
    if (described[at]) {
      entries_[indices[at]].file = *described[at];
      descriptions_[indices[at]] = Description::full;
    } else {
      descriptions_[indices[at]] = Description::gone;
    }
  }
}

std::vector<RunEntry> SearchRun::copy_entries(std::size_t from, std::size_t to, const NameMatcher& names,
                                              const std::function<bool(const RunEntry&)>& keep, bool take_named) {
  std::vector<RunEntry> found;
  each_match(from, to, names, keep, take_named,
             [&found](auto&& entry) { found.push_back(std::forward<decltype(entry)>(entry)); });
  return found;
}

std::uint64_t SearchRun::count_entries(std::size_t from, std::size_t to, const NameMatcher& names,
                                       const std::function<bool(const RunEntry&)>& keep, bool take_named) {
  std::uint64_t count = 0;
  each_match(from, to, names, keep, take_named, [&count](const RunEntry&) { ++count; });
  return count;
}

// Takes the run's state_lock_ inside the table's lock, so code holding state_lock_ must not call
// into the table.
std::shared_ptr<SearchRun> RunTable::find_reusable(std::string_view tab_id, const RunKey& key) const {
  std::lock_guard lock(lock_);
  auto found = runs_.find(tab_id);
  if (found == runs_.end() || !found->second->reusable_for(key)) return nullptr;
  return found->second;
}

// Two calls for one tab may both build a run; the later one to store its run marks the other
// stale. `replaced_out` is written only when a new run is stored.
std::shared_ptr<SearchRun> RunTable::obtain(const std::string& tab_id, const RunKey& key, bool fresh,
                                            const std::function<std::shared_ptr<SearchRun>()>& make, bool& created,
                                            std::shared_ptr<SearchRun>* replaced_out) {
  created = false;
  if (!fresh) {
    if (auto reused = find_reusable(tab_id, key)) return reused;
  }
  // Built outside the lock: an index run makes location calls for every entry, and stop_search takes this
  // lock on the window's thread.
  std::shared_ptr<SearchRun> run = make();
  // Declared outside the locked block, so that a run losing its last owner here is destroyed after
  // the table is unlocked.
  std::shared_ptr<SearchRun> replaced;
  {
    std::lock_guard lock(lock_);
    auto found = runs_.find(tab_id);
    // Done even when `make` gave no run: the old one then stays in the table, but find_reusable
    // refuses it.
    if (found != runs_.end()) found->second->mark_stale();
    if (!run) return nullptr;
    if (found != runs_.end()) {
      replaced = std::exchange(found->second, run);
    } else {
      runs_.emplace(tab_id, run);
    }
  }
  created = true;
  if (replaced_out != nullptr) *replaced_out = std::move(replaced);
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
  // Swapped out whole, so the runs are marked under the lock but released after it.
  std::map<std::string, std::shared_ptr<SearchRun>, std::less<>> removed;
  {
    std::lock_guard lock(lock_);
    removed.swap(runs_);
    for (auto& [tab, run] : removed) run->mark_stale();
  }
}

// The answer holds for the moment only; obtain checks again for itself.
bool find_reusable_run(const RunTable& table, std::string_view tab_id, const std::string& root, const Query& query) {
  return table.find_reusable(tab_id, run_key(root, query)) != nullptr;
}

EntryFeed::EntryFeed(std::shared_ptr<SearchRun> run, const NameMatcher& matcher, const EntryFilter& filter,
                     bool take_named)
    : run_(std::move(run)), matcher_(matcher), filter_(filter), take_named_(take_named) {}

// Entries already taken are handed out before `stopped` is asked. Nothing is locked here for the
// feed's own position, so callers sharing a feed must take turns.
std::optional<RunEntry> EntryFeed::next(const std::function<bool()>& stopped) {
  for (;;) {
    if (taken_index_ < taken_.size()) return std::move(taken_[taken_index_++]);
    taken_.clear();
    taken_index_ = 0;
    if (stopped()) return std::nullopt;
    SearchRun::Published published = run_->published();
    // Tested before `done`, so the last entries are delivered before the end is reported. With
    // 10,000 entries published at once, the shares end at 4096, 8192 and 10,000.
    if (published.length > position_) {
      // At most a share of the run at a time: the taker matches it under the feed's lock while the other
      // workers go on with what was taken before, so a run published whole at once (an index's) is not
      // matched entirely before any of its hits is worked on.
      const std::size_t to = std::min(published.length, position_ + kFeedShare);
      taken_ = run_->copy_entries(position_, to, matcher_,
                                  [this](const RunEntry& entry) { return filter_.passes(entry.file); }, take_named_);
      // Moves on even when nothing in the share matched, else the same share would be matched
      // again forever.
      position_ = to;
      continue;
    }
    if (published.done) return std::nullopt;
    // The timeout lets the loop ask `stopped` again while the run is quiet.
    run_->wait_for_change(published.version, kStopPoll);
  }
}

}  // namespace search
