#include "search/scan_walk.h"

#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "runtime/channel.h"
#include "runtime/parallel_map.h"
#include "vfs/walk.h"

namespace search {
namespace {

constexpr std::chrono::milliseconds kStopPoll{40};

/// One folder's listing, made into candidates on the listing's thread: those of its entries that pass the
/// entry filter, whether each is described, and the count of every entry the listing held.
struct FinishedListing {
  std::string folder;
  std::uint64_t depth = 0;
  base::Status listed_ok;
  std::vector<ScanCandidate> candidates;
  std::vector<bool> described;
  std::uint64_t listed = 0;
};

/// Lists the folder of `finished` (by name when `describe` is set) into its candidates.
void list_candidates(vfs::WalkListings& listings, const vfs::WalkListings::NameTest& describe, bool show_hidden,
                     const IgnoreMatchers& ignore, FinishedListing& finished) {
  base::Result<vfs::NameListing> listing = base::fail("listing failed");
  if (describe) {
    listing = listings.list_names_for_walk(finished.folder, describe);
  } else if (auto entries = listings.list_for_walk(finished.folder)) {
    listing = vfs::NameListing{std::move(*entries), {}};
    listing->described.assign(listing->entries.size(), true);
  } else {
    listing = base::fail(std::move(entries.error()));
  }
  if (!listing) {
    finished.listed_ok = base::fail(std::move(listing.error()));
    return;
  }
  finished.listed = listing->entries.size();
  finished.candidates.reserve(listing->entries.size());
  finished.described.reserve(listing->entries.size());
  for (std::size_t index = 0; index < listing->entries.size(); ++index) {
    vfs::FileMeta& entry = listing->entries[index];
    if (!passes_entry_filter(entry, show_hidden, ignore)) continue;
    finished.candidates.push_back(ScanCandidate{std::move(entry), finished.folder, finished.depth});
    finished.described.push_back(listing->described[index]);
  }
}

/// Waits for the next item of `receiver`, testing the stop flag first on every wake (at least every 40 ms).
/// None when stopped or when the stream has ended; `ended` tells which.
template <class T>
std::optional<T> receive_unless_stopped(runtime::Receiver<T>& receiver, const ScanShared& shared, bool& ended) {
  ended = false;
  for (;;) {
    if (shared.is_stopped()) return std::nullopt;
    runtime::Received<T> received = receiver.receive_for(kStopPoll);
    if (received.status == runtime::ReceiveStatus::item) return std::move(received.item);
    if (received.status == runtime::ReceiveStatus::closed) {
      ended = true;
      return std::nullopt;
    }
  }
}

/// A host candidate as it becomes a candidate: a link is replaced by what it points to, and dropped when
/// that cannot be read, also when the read throws.
std::optional<ScanCandidate> followed_link(vfs::Vfs& location, const ScanCandidate& candidate) {
  if (!candidate.file.is_symlink) return candidate;
  try {
    auto target = location.stat(candidate.file.path);
    if (!target) return std::nullopt;
    ScanCandidate replaced = candidate;
    replaced.file = std::move(*target);
    return replaced;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

enum class HostOutcome { finished, fall_back };

/// Relays a host search. Gives the status to finish with, or `fall_back` when the walk must run instead.
std::pair<HostOutcome, std::string_view> relay_host_search(vfs::HostSearchStream stream, const IgnoreMatchers& ignore,
                                                           ScanShared& shared, vfs::Vfs& location,
                                                           runtime::ElasticPool& pool) {
  // The stream blocks in `next`, so a pump job reads it into a channel that the relay can wait on with a
  // time-out. Abandoned, the pump's next hand-over fails and it ends, dropping the stream.
  runtime::Channel<vfs::HostSearchItem> channel(1);
  auto source = std::shared_ptr<vfs::ItemStream<vfs::HostSearchItem>>(std::move(stream));
  const bool pumping = pool.post([source, sender = std::move(channel.sender)]() mutable {
    try {
      while (auto item = source->next()) {
        if (!sender.send(std::move(*item))) return;
      }
    } catch (const std::exception&) {
      // A failing host search ends like one that has nothing more to say.
    }
  });
  const ScanOptions& options = shared.options();
  if (!pumping) {
    shared.warn(options.root + ": cannot read the host search: the worker pool is shut down");
    return {HostOutcome::finished, kScanComplete};
  }

  bool any_batch = false;
  std::uint64_t scanned = 0;
  std::vector<std::string> diagnostics;
  for (;;) {
    bool ended = false;
    std::optional<vfs::HostSearchItem> item = receive_unless_stopped(channel.receiver, shared, ended);
    if (!item && !ended) return {HostOutcome::finished, kScanCancelled};
    if (!item || item->kind == vfs::HostSearchItem::Kind::end) {
      if (!any_batch && !diagnostics.empty()) return {HostOutcome::fall_back, {}};
      std::vector<std::string> kept;
      for (std::string& line : diagnostics) {
        if (kept.size() == kKeptHostDiagnostics) break;
        if (line.starts_with("find:")) kept.push_back(std::move(line));
      }
      if (!kept.empty()) shared.add_warnings(std::move(kept));
      return {HostOutcome::finished, kScanComplete};
    }
    switch (item->kind) {
      case vfs::HostSearchItem::Kind::warning: shared.warn(std::move(item->text)); break;
      case vfs::HostSearchItem::Kind::diagnostic: diagnostics.push_back(std::move(item->text)); break;
      case vfs::HostSearchItem::Kind::batch: {
        if (!any_batch) shared.set_listed_on_host();
        any_batch = true;
        const std::uint64_t count = item->candidates.size();
        std::vector<ScanCandidate> passing;
        for (ScanCandidate& candidate : item->candidates) {
          if (passes_entry_filter(candidate.file, options.hidden, ignore)) passing.push_back(std::move(candidate));
        }
        base::Result<std::vector<std::optional<ScanCandidate>>> resolved;
        try {
          resolved = runtime::parallel_map(pool, passing, kLinkStatsAtOnce, [&location](const ScanCandidate& candidate) {
            return followed_link(location, candidate);
          });
        } catch (const std::logic_error&) {
          // The pool refused the link reads: the search cannot go on, and says why.
          shared.warn(options.root + ": cannot read the links found: the worker pool is shut down");
          return {HostOutcome::finished, kScanComplete};
        } catch (const std::exception& error) {
          shared.warn(options.root + ": cannot read the links found: " + error.what());
          return {HostOutcome::finished, kScanComplete};
        }
        std::vector<ScanCandidate> batch;
        if (resolved) {
          for (std::optional<ScanCandidate>& candidate : *resolved) {
            if (candidate) batch.push_back(std::move(*candidate));
          }
        }
        shared.add_batch(std::move(batch), count);
        scanned += count;
        if (scanned > kScanLimit) return {HostOutcome::finished, kScanLimitReached};
        break;
      }
      case vfs::HostSearchItem::Kind::end: break;
    }
  }
}

std::string_view walk(const IgnoreMatchers& ignore, ScanShared& shared, const std::shared_ptr<vfs::Vfs>& location,
                      std::size_t concurrency, runtime::ElasticPool& pool) {
  const ScanOptions& options = shared.options();
  if (concurrency == 0) concurrency = 1;
  // Room for every running listing's result, so a finishing listing never waits for the walk.
  runtime::Channel<FinishedListing> channel(concurrency);
  std::deque<std::pair<std::string, std::uint64_t>> pending{{options.root, 0}};
  std::unordered_set<std::string> visited{options.root};
  vfs::walk::EnteredFolders entered(*location);
  // One walk's listings: a folder traded for a link after it was listed is refused, never searched.
  const std::shared_ptr<vfs::WalkListings> listings = vfs::walk::walk_listings(location, options.root);
  const vfs::WalkListings::NameTest describe = shared.described_names();
  // One copy for every listing, which may outlive the walk.
  const auto kept_ignore = std::make_shared<const IgnoreMatchers>(ignore);
  std::size_t running = 0;
  std::uint64_t scanned = 0;

  for (;;) {
    while (running < concurrency && !pending.empty()) {
      auto [folder, depth] = std::move(pending.front());
      pending.pop_front();
      // Owned by the listing: an abandoned one finishes after the walk has returned.
      const bool started = pool.post([listings, kept_ignore, hidden = options.hidden, describe,
                                      sender = channel.sender, folder, depth]() mutable {
        FinishedListing finished{folder, depth};
        try {
          list_candidates(*listings, describe, hidden, *kept_ignore, finished);
        } catch (const std::exception& error) {
          finished.listed_ok = base::fail(std::string("listing failed: ") + error.what());
        }
        sender.send(std::move(finished));
      });
      if (!started) {
        shared.warn(folder + ": the worker pool is shut down");
        continue;
      }
      ++running;
    }
    if (running == 0) return shared.is_stopped() ? kScanCancelled : kScanComplete;
    bool ended = false;
    std::optional<FinishedListing> finished = receive_unless_stopped(channel.receiver, shared, ended);
    if (!finished || shared.is_stopped()) return kScanCancelled;
    // The listings that finished meanwhile go with it, in the order they finished: the run and its readers
    // are woken once for them, not once for each folder.
    std::vector<NamedBatch> batches;
    std::uint64_t batch_count = 0;
    const auto hand_over = [&] {
      // Every batch carries the walk's listings: the run reads the candidates' files through them.
      if (!batches.empty()) shared.add_named_batches(std::move(batches), batch_count, listings);
    };
    for (;;) {
      --running;
      if (!finished->listed_ok) {
        shared.warn(finished->folder + ": " + finished->listed_ok.error().message);
      } else {
        std::optional<base::Error> bound;
        for (const ScanCandidate& candidate : finished->candidates) {
          const vfs::FileMeta& entry = candidate.file;
          if (options.recursive && entry.is_dir && !entry.is_symlink && !location->skip_in_walks(entry.path) &&
              visited.insert(entry.path).second) {
            if (auto admitted = entered.enter(entry); !admitted) {
              bound = std::move(admitted.error());
              break;
            }
            pending.emplace_back(entry.path, finished->depth + 1);
          }
        }
        batches.push_back(NamedBatch{std::move(finished->candidates), std::move(finished->described)});
        batch_count += finished->listed;
        scanned += finished->listed;
        if (bound) {
          // The listing's candidates still count; the reason the search ends goes with them.
          hand_over();
          shared.add_warnings({std::move(bound->message)});
          return kScanLimitReached;
        }
        if (scanned > kScanLimit) {
          hand_over();
          return kScanLimitReached;
        }
      }
      runtime::Received<FinishedListing> more =
          channel.receiver.receive_for(std::chrono::steady_clock::duration::zero());
      // A stop is seen before each listing, as when they came one by one.
      if (more.status != runtime::ReceiveStatus::item || shared.is_stopped()) break;
      finished = std::move(more.item);
    }
    hand_over();
    if (shared.is_stopped()) return kScanCancelled;
  }
}

}  // namespace

void ScanShared::add_named_batches(std::vector<NamedBatch> batches, std::uint64_t scanned,
                                   const std::shared_ptr<vfs::WalkListings>&) {
  for (std::size_t index = 0; index < batches.size(); ++index) {
    add_batch(std::move(batches[index].candidates), index + 1 == batches.size() ? scanned : 0);
  }
}

bool passes_entry_filter(const vfs::FileMeta& entry, bool show_hidden, const IgnoreMatchers& ignore) {
  if (entry.hidden && !show_hidden) return false;
  return !ignore.matches(entry.name);
}

void scan_walk(const IgnoreMatchers& ignore, const std::shared_ptr<ScanShared>& shared,
               const std::shared_ptr<vfs::Vfs>& location, std::size_t concurrency, runtime::ElasticPool& pool) {
  const ScanOptions& options = shared->options();
  if (options.host_tools) {
    vfs::HostSearchOptions host{options.ignore, options.recursive, options.hidden, !options.case_sensitive};
    if (vfs::HostSearchStream stream = location->remote_find(options.root, host)) {
      auto [outcome, status] = relay_host_search(std::move(stream), ignore, *shared, *location, pool);
      if (outcome == HostOutcome::finished) {
        shared->finish(status);
        return;
      }
    }
  }
  shared->finish(walk(ignore, *shared, location, concurrency, pool));
}

}  // namespace search
