#pragma once
/// Search runs: the shared, growing list of candidate entries below one root, produced once (by a live walk
/// or from a saved snapshot) and read by every search of a tab that asks for the same entries while the run
/// is fresh. Each tab has at most one run, kept in the run table. A run holds each entry in full only where
/// some search may show it: the walk describes the entries whose names the search that started it wants,
/// and a snapshot's entries are tested and built once a search's name test accepts them; whatever a later
/// search wants besides is described or built when it takes it, so every search sees its entries in full.
///
/// Locks: a run's entries behind a reader-writer lock, its state behind a mutex of its own, and a version
/// counter with a condition variable that wakes every reader after each append and after the finish. No
/// holder of one takes another, except the search's refresh (state, then its own counter, then entries).
/// The run table's lock is held only to look up, mark stale and swap in; nothing is built under it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "search/matching.h"
#include "search/query.h"
#include "search/scan_walk.h"

namespace search {

/// What must be equal for a run to serve another search.
struct RunKey {
  std::string root;
  std::vector<std::string> ignore;
  std::string engine;
  bool recursive = true;
  bool hidden = false;
  bool case_sensitive = false;
  bool host_tools = true;

  friend bool operator==(const RunKey&, const RunKey&) = default;
};

RunKey run_key(const std::string& root, const Query& query);

/// One candidate: the item, the folder holding it, and the folders between the root and it.
using RunEntry = ScanCandidate;

/// The monotonic clock of the runs; tests inject their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
MonotonicClock steady_clock_now();

/// A run never expires by time with this reuse period (index runs).
inline constexpr std::chrono::nanoseconds kNeverExpires = std::chrono::nanoseconds::max();

inline constexpr std::size_t kKeptWarnings = 10;

/// Entries a run holds unbuilt: each is tested and built only once a search's name test has accepted its
/// name, so a search pays for the entries it may hit, not for every entry (an index run's snapshot). Never
/// changes; read by several searches at once.
class UnbuiltEntries {
 public:
  virtual ~UnbuiltEntries() = default;
  virtual std::size_t size() const = 0;
  /// The name entry `index` carries once built.
  virtual std::string_view name(std::size_t index) const = 0;
  /// Whether `names` accepts the name of entry `index`, as `name_matches` answers for it.
  virtual bool name_accepted(const NameMatcher& names, std::size_t index) const { return name_matches(names, name(index)); }
  /// Entry `index` as the run holds it; none when the run leaves it out.
  virtual std::optional<RunEntry> build(std::size_t index) const = 0;
};

/// A walk run's entries, kept in the batches they were appended in: a batch is taken over whole and no
/// entry is moved again as the run grows.
class RunEntries {
 public:
  std::size_t size() const { return size_; }
  void append(std::vector<RunEntry> batch);
  RunEntry& operator[](std::size_t index);
  const RunEntry& operator[](std::size_t index) const { return const_cast<RunEntries&>(*this)[index]; }
  /// Calls `visit(index, entry)` for the entries of [from, to) in order.
  template <class Visit>
  void each(std::size_t from, std::size_t to, Visit&& visit) const {
    if (from >= to) return;
    std::size_t batch = batch_of(from);
    std::size_t at = from - starts_[batch];
    for (std::size_t index = from; index < to; ++index) {
      while (at == batches_[batch].size()) {
        ++batch;
        at = 0;
      }
      visit(index, batches_[batch][at++]);
    }
  }

 private:
  std::size_t batch_of(std::size_t index) const;

  std::vector<std::vector<RunEntry>> batches_;
  std::vector<std::size_t> starts_;  ///< the index of each batch's first entry
  std::size_t size_ = 0;
};

class SearchRun final : public ScanShared {
 public:
  SearchRun(RunKey key, std::chrono::nanoseconds reuse_period, bool from_index, MonotonicClock clock);

  const RunKey& key() const { return key_; }
  bool from_index() const { return from_index_; }

  // What the walk writes into.
  const ScanOptions& options() const override { return options_; }
  bool is_stopped() const override { return is_stale(); }
  void add_batch(std::vector<ScanCandidate> candidates, std::uint64_t scanned) override;
  vfs::WalkListings::NameTest described_names() const override { return described_names_; }
  void add_named_batches(std::vector<NamedBatch> batches, std::uint64_t scanned,
                         const std::shared_ptr<vfs::WalkListings>& listings) override;
  /// The walk describes in full the entries whose names `matcher` accepts (with no patterns: every entry);
  /// set before the walk starts. An entry left undescribed is described, by listing its folder again with
  /// the walk's listings, once a search's name test accepts it; a search with this very matcher knows the
  /// undescribed names refused and tests them no more.
  void set_walk_matcher(const NameMatcher& matcher);
  /// The walk describes no file or folder whose listing tells its kind: the search that starts it reads
  /// each file it takes and learns the rest from the open file (a content search whose filter judges an
  /// entry by its name and kind). Set before the walk starts, in place of `set_walk_matcher`.
  void set_walk_names_only();
  /// The listings of the walk that filled the run; none for a run of the index or of a host search.
  std::shared_ptr<vfs::WalkListings> listings() const {
    std::shared_lock lock(entries_lock_);
    return listings_;
  }
  void warn(std::string text) override;
  void add_warnings(std::vector<std::string> texts) override;
  void set_listed_on_host() override { listed_on_host_.store(true, std::memory_order_release); }
  void finish(std::string_view status) override;

  /// Appends in order, adds `scanned` to the scanned count, then wakes every reader.
  void append(std::vector<RunEntry> entries, std::uint64_t scanned) { add_batch(std::move(entries), scanned); }
  /// Makes `entries` the run's entries, each counted at its place as the entries appended are, adds
  /// `scanned` to the scanned count, then wakes every reader. Called at most once, before anything is
  /// appended.
  void append_unbuilt(std::shared_ptr<const UnbuiltEntries> entries, std::uint64_t scanned);
  /// Adds a warning while fewer than 10 are kept.
  void add_warning(std::string text);

  bool listed_on_host() const { return listed_on_host_.load(std::memory_order_acquire); }
  void mark_stale() { stale_.store(true, std::memory_order_release); }
  bool is_stale() const { return stale_.load(std::memory_order_acquire); }

  /// Same key, not stale, not ended "cancelled", and still producing or finished less than the reuse period
  /// ago.
  bool reusable_for(const RunKey& key) const;

  struct State {
    std::vector<std::string> warnings;
    std::uint64_t scanned = 0;
    std::uint64_t unreadable = 0;
    std::optional<std::string> status;
  };
  State state() const;

  /// Runs `read` with the state locked (the first lock of the search's refresh).
  void with_state(const std::function<void(const State&)>& read) const;

  /// The number of entries published and whether the producer has finished.
  struct Published {
    std::size_t length = 0;
    bool done = false;
    std::uint64_t version = 0;
  };
  Published published() const;
  /// Waits until the version differs from `seen` or `timeout` passes; gives what is published then.
  Published wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  /// Copies of the entries in [from, to) whose name `names` accepts and that `keep` then accepts. The name
  /// is tested first: an unbuilt entry is built, and an entry the walk left undescribed is described (outside
  /// the entries' lock; one that is gone or can no longer be read is left out), only once its name is
  /// accepted, so `keep` always sees an entry in full. With `take_named` an entry the walk left undescribed
  /// is handed on as it is, with its name, path, hidden flag and kind alone and no mode: the taker judges it
  /// by these and learns the rest itself.
  std::vector<RunEntry> copy_entries(std::size_t from, std::size_t to, const NameMatcher& names,
                                     const std::function<bool(const RunEntry&)>& keep, bool take_named = false);
  /// How many entries in [from, to) `copy_entries` would copy.
  std::uint64_t count_entries(std::size_t from, std::size_t to, const NameMatcher& names,
                              const std::function<bool(const RunEntry&)>& keep, bool take_named = false);

 private:
  void publish(bool done);

  const RunKey key_;
  const ScanOptions options_;
  const std::chrono::nanoseconds reuse_period_;
  const bool from_index_;
  const MonotonicClock clock_;
  std::atomic<bool> listed_on_host_{false};
  std::atomic<bool> stale_{false};

  enum class Description : std::uint8_t { full, name_only, gone };

  /// Hands `take` each entry of [from, to) whose name `names` accepts and that `keep` then accepts, in order
  /// and in full (the one walk under `copy_entries` and `count_entries`): a built entry as a temporary, a
  /// stored one as it is stored, under the entries' lock.
  template <class Take>
  void each_match(std::size_t from, std::size_t to, const NameMatcher& names,
                  const std::function<bool(const RunEntry&)>& keep, bool take_named, Take&& take);
  /// Describes the entries at `indices` (each left undescribed by the walk when asked) by listing their
  /// folders again; one that is gone or can no longer be read is marked gone. What is learnt is kept.
  void describe(const std::vector<std::size_t>& indices);

  vfs::WalkListings::NameTest described_names_;
  /// The patterns of the matcher behind `described_names_`.
  std::vector<Pattern> walk_patterns_;

  mutable std::shared_mutex entries_lock_;
  RunEntries entries_;
  std::shared_ptr<const UnbuiltEntries> unbuilt_;
  /// Per entry once any came undescribed, else empty (every entry in full).
  std::vector<Description> descriptions_;
  std::shared_ptr<vfs::WalkListings> listings_;

  mutable std::mutex state_lock_;
  State state_;
  std::optional<std::chrono::steady_clock::time_point> finished_;

  mutable std::mutex signal_lock_;
  mutable std::condition_variable changed_;
  Published published_;
};

/// The runs of all tabs, one per tab.
class RunTable {
 public:
  /// The tab's run when it is reusable for `key`; changes nothing.
  std::shared_ptr<SearchRun> find_reusable(std::string_view tab_id, const RunKey& key) const;

  /// The tab's run when `fresh` is false and it is reusable for `key`; otherwise the old run (if any) is
  /// marked stale and `make` builds the new one, outside the lock, which is put in its place. When `make`
  /// gives null (an index search without a snapshot), the stale old run stays in the table and null is
  /// given. `created` tells whether `make` ran and its run went in.
  /// `replaced`, when given, receives the run taken out of the table, so that the caller lets go of it (and
  /// of its entries) once its new run is under way.
  std::shared_ptr<SearchRun> obtain(const std::string& tab_id, const RunKey& key, bool fresh,
                                    const std::function<std::shared_ptr<SearchRun>()>& make, bool& created,
                                    std::shared_ptr<SearchRun>* replaced = nullptr);

  /// Takes the tab's run out and marks it stale; nothing when it has none.
  void remove(std::string_view tab_id);
  /// Takes every run out and marks each stale.
  void remove_all();

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<SearchRun>, std::less<>> runs_;
};

bool find_reusable_run(const RunTable& table, std::string_view tab_id, const std::string& root, const Query& query);

/// The entries of a run that pass the name test and the filter, from the first to the end of the run.
class EntryFeed {
 public:
  /// With `take_named`, entries the walk left undescribed come as they are (`SearchRun::copy_entries`).
  EntryFeed(std::shared_ptr<SearchRun> run, const NameMatcher& matcher, const EntryFilter& filter,
            bool take_named = false);

  /// The next candidate; none when the run has finished and every entry was taken, or once `stopped`
  /// answers true (tested at least every 40 ms while waiting).
  std::optional<RunEntry> next(const std::function<bool()>& stopped);
  /// True when `next` has a candidate at hand, taken from the run already: it answers without waiting.
  bool has_taken() const { return taken_index_ < taken_.size(); }

 private:
  std::shared_ptr<SearchRun> run_;
  const NameMatcher& matcher_;
  const EntryFilter& filter_;
  const bool take_named_;
  std::size_t position_ = 0;
  std::vector<RunEntry> taken_;
  std::size_t taken_index_ = 0;
};

}  // namespace search
