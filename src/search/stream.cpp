#include "search/stream.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "runtime/channel.h"
#include "search/content.h"
#include "search/index_runs.h"
#include "search/matching.h"
#include "vfs/walk.h"

namespace search {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kCancelPoll{40};
constexpr std::chrono::milliseconds kTickPeriod{100};
constexpr std::size_t kNameOnlyConcurrency = 64;
/// Candidates a worker takes from the feed at once, when the feed has them at hand.
constexpr std::size_t kTakenAtOnce = 16;
constexpr std::uint32_t kFileTypeBits = 0170000;
constexpr std::uint32_t kRegularFile = 0100000;

/// One hit as the pipeline yields it; the loop adds its reference.
struct PipelineHit {
  RunEntry entry;
  std::vector<HitLine> lines;
  std::uint64_t more = 0;
  std::int32_t score = 0;
};

/// Hits handed to the search's loop at once.
using HitBatch = std::vector<PipelineHit>;

/// What every candidate of one search shares.
struct Pipeline {
  NameMatcher matcher;
  EntryFilter filter;
  std::optional<ContentMatcher> content;
  std::shared_ptr<SearchRun> run;
  std::shared_ptr<vfs::Vfs> location;
  vfs::LocationLimits limits;
  std::int64_t now_ms = 0;
  /// The search reads every file it takes and its filter judges an entry by name and kind: its walk reads
  /// no more than names and kinds, and each file is described from the file opened (`vfs::WalkedFileReader`).
  bool take_named = false;

  std::atomic<std::uint64_t> budget{0};
  std::atomic<bool> budget_exhausted{false};
  std::atomic<std::uint64_t> content_skipped{0};
  std::atomic<std::uint64_t> searched{0};
  std::atomic<bool> stop{false};

  std::mutex feed_lock;
  std::optional<EntryFeed> feed;
};

bool reserve_budget(Pipeline& pipeline, std::uint64_t size) {
  std::uint64_t remaining = pipeline.budget.load(std::memory_order_acquire);
  while (remaining >= size) {
    if (pipeline.budget.compare_exchange_weak(remaining, remaining - size, std::memory_order_acq_rel)) return true;
  }
  return false;
}

bool is_regular_file(const vfs::FileMeta& entry) {
  // A location that reports no mode, or only permission bits (SFTP), opens the file and refuses it there
  // when it is not a regular file.
  if (!entry.mode) return true;
  const std::uint32_t type = *entry.mode & kFileTypeBits;
  return type == 0 || type == kRegularFile;
}

/// The content part of one candidate: nothing (no hit), or the lines and count.
/// `listings`: the run's walk listings, none while the run has none (an index's run has none at all).
/// `scratch`: the calling worker's buffers.
/// An entry without a mode (one the walk named alone) is described from the file opened, when its reader
/// can tell, before its size is weighed against the limits.
std::optional<FileContentResult> search_file(Pipeline& pipeline, vfs::WalkListings* listings, vfs::FileMeta& entry,
                                             ContentScratch& scratch) {
  const auto skip = [&pipeline]() -> std::optional<FileContentResult> {
    pipeline.content_skipped.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  };
  const auto admitted = [&pipeline](std::uint64_t size) {
    if (size > pipeline.limits.file_content_limit) return false;
    if (reserve_budget(pipeline, size)) return true;
    pipeline.budget_exhausted.store(true, std::memory_order_release);
    return false;
  };
  if (!is_regular_file(entry)) return skip();
  const bool sized = entry.mode.has_value();
  if (sized && !admitted(entry.size)) return skip();
  try {
    // A walked file is read from the folder its walk opened, with no link followed; an index's entries
    // have no walk and are read through the location.
    base::Result<std::unique_ptr<vfs::ByteReader>> reader = std::unique_ptr<vfs::ByteReader>();
    if (listings) reader = listings->open_read_for_walk(entry.path);
    if (reader && !*reader) reader = pipeline.location->open_read(entry.path);
    if (!reader) return skip();
    if (!sized) {
      if (const auto* walked = dynamic_cast<const vfs::WalkedFileReader*>(reader->get())) walked->describe(entry);
      if (!admitted(entry.size)) return skip();
    }
    auto result =
        search_content(**reader, *pipeline.content, pipeline.limits.file_content_limit, pipeline.stop, scratch);
    if (!result || result->binary) return skip();
    if (result->count == 0) return std::nullopt;
    return std::move(*result);
  } catch (const std::exception&) {
    return skip();
  }
}

std::optional<PipelineHit> process(Pipeline& pipeline, vfs::WalkListings* listings, RunEntry entry,
                                   ContentScratch& scratch) {
  if (pipeline.run->from_index()) {
    base::Result<vfs::FileMeta> fresh = base::fail("not read");
    try {
      fresh = pipeline.location->stat(entry.file.path);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!fresh) return std::nullopt;
    entry.file = std::move(*fresh);
    if (entry.file.hidden && !pipeline.run->key().hidden) return std::nullopt;
    if (!pipeline.filter.passes(entry.file)) return std::nullopt;
  }
  const std::int32_t name = name_score(pipeline.matcher, entry.file.name);
  if (!pipeline.content) {
    const std::int32_t score = hit_score(name, entry.file, entry.depth, pipeline.now_ms);
    return PipelineHit{std::move(entry), {}, 0, score};
  }
  if (entry.file.is_dir || entry.file.is_symlink) return std::nullopt;
  std::optional<FileContentResult> found = search_file(pipeline, listings, entry.file, scratch);
  pipeline.searched.fetch_add(1, std::memory_order_relaxed);
  if (!found) return std::nullopt;
  const std::int32_t base = content_base(pipeline.matcher, name, found->count);
  const std::int32_t score = hit_score(base, entry.file, entry.depth, pipeline.now_ms);
  const std::uint64_t more = found->count - found->lines.size();
  return PipelineHit{std::move(entry), std::move(found->lines), more, score};
}

/// One worker of the local path: takes candidates from the shared feed until it ends or the search stops.
/// Its hits go out together while the feed has more at hand (at most one event's worth), so the search's
/// loop is woken once for them, not once for each; they go out before the worker waits for the feed.
void run_worker(const std::shared_ptr<Pipeline>& pipeline, runtime::Sender<HitBatch> sender) {
  const auto stopped = [&] { return pipeline->stop.load(std::memory_order_acquire) || sender.is_receiver_closed(); };
  HitBatch pending;
  std::shared_ptr<vfs::WalkListings> listings;
  ContentScratch scratch;
  const auto hand_over = [&] {
    if (pending.empty()) return true;
    const bool sent = sender.send(std::move(pending));
    pending = {};
    return sent;
  };
  // Candidates are taken a few at a time under the feed's lock, which the workers then take once for
  // those, not once for every file.
  std::vector<RunEntry> taken;
  std::size_t next_taken = 0;
  for (;;) {
    if (next_taken == taken.size()) {
      taken.clear();
      next_taken = 0;
      std::unique_lock lock(pipeline->feed_lock);
      if (!pending.empty() && !pipeline->feed->has_taken()) {
        lock.unlock();
        if (!hand_over()) return;
        continue;
      }
      std::optional<RunEntry> first = pipeline->feed->next(stopped);
      if (!first) {
        lock.unlock();
        hand_over();
        return;
      }
      taken.push_back(std::move(*first));
      while (taken.size() < kTakenAtOnce && pipeline->feed->has_taken()) {
        std::optional<RunEntry> more = pipeline->feed->next(stopped);
        if (!more) break;
        taken.push_back(std::move(*more));
      }
    }
    if (stopped()) {
      hand_over();
      return;
    }
    std::optional<RunEntry> entry = std::move(taken[next_taken++]);
    std::optional<PipelineHit> hit;
    try {
      // Taken once the run has them: every batch of a walk carries the same listings.
      if (!listings) listings = pipeline->run->listings();
      hit = process(*pipeline, listings.get(), std::move(*entry), scratch);
    } catch (const std::exception&) {
      continue;
    }
    if (!hit) continue;
    pending.push_back(std::move(*hit));
    if (pending.size() >= kHitsPerEvent && !hand_over()) return;
  }
}

/// The host path: candidates go to the host's grep, its reports become hits.
void run_host_search(const std::shared_ptr<Pipeline>& pipeline, vfs::HostGrep grep,
                     runtime::Sender<HitBatch> sender, runtime::ElasticPool& pool) {
  auto pending = std::make_shared<std::pair<std::mutex, std::map<std::string, RunEntry>>>();
  auto input = grep.input;
  // The feeding side learns that the search ended from the stop flag, which the search sets at its end.
  const bool feeding = pool.post([pipeline, pending, input] {
    const auto stopped = [&] { return pipeline->stop.load(std::memory_order_acquire); };
    for (;;) {
      std::optional<RunEntry> entry;
      {
        std::lock_guard lock(pipeline->feed_lock);
        entry = pipeline->feed->next(stopped);
      }
      if (!entry) break;
      if (entry->file.is_dir || entry->file.is_symlink) continue;
      const std::string path = entry->file.path;
      {
        std::lock_guard lock(pending->first);
        pending->second.insert_or_assign(path, std::move(*entry));
      }
      if (!input->send(path)) break;
    }
    input->close();
  });
  if (!feeding) input->close();
  try {
    while (auto hit = grep.hits->next()) {
      std::optional<RunEntry> entry;
      {
        std::lock_guard lock(pending->first);
        auto found = pending->second.find(hit->path);
        if (found == pending->second.end()) continue;
        entry = std::move(found->second);
        pending->second.erase(found);
      }
      std::vector<HitLine> lines;
      for (auto& [number, text] : hit->lines) lines.push_back({number, std::move(text)});
      const std::int32_t name = name_score(pipeline->matcher, entry->file.name);
      const std::int32_t score =
          hit_score(content_base(pipeline->matcher, name, hit->count), entry->file, entry->depth, pipeline->now_ms);
      const std::uint64_t more = hit->count > lines.size() ? hit->count - lines.size() : 0;
      HitBatch one;
      one.push_back(PipelineHit{std::move(*entry), std::move(lines), more, score});
      if (!sender.send(std::move(one))) break;
    }
  } catch (const std::exception&) {
    // A host search that breaks ends like one that has nothing more to report.
  }
}

std::chrono::nanoseconds reuse_period(const vfs::LocationLimits& limits) {
  using std::chrono::nanoseconds;
  constexpr std::uint64_t kMostSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (limits.scan_reuse_seconds >= kMostSeconds) return kNeverExpires;
  return std::chrono::seconds(limits.scan_reuse_seconds) +
         nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(limits.scan_reuse_nanoseconds, 999'999'999)));
}

/// The counts of the search's progress, and the state behind "to_search".
class ProgressCounter {
 public:
  ProgressCounter(const Pipeline& pipeline, bool content_on_host) : pipeline_(pipeline), on_host_(content_on_host) {}

  void refresh(SearchProgress& progress) {
    SearchRun& run = *pipeline_.run;
    run.with_state([&](const SearchRun::State& state) {
      progress.walk_done = state.status.has_value();
      progress.scanned = state.scanned;
      progress.unreadable = state.unreadable;
      progress.warnings = state.warnings;
      if (pipeline_.content) {
        std::lock_guard lock(counter_lock_);
        const std::size_t end = run.published().length;
        to_search_ += run.count_entries(cursor_, end, pipeline_.matcher, [this](const RunEntry& entry) {
          return !entry.file.is_dir && !entry.file.is_symlink && pipeline_.filter.passes(entry.file);
        }, pipeline_.take_named);
        cursor_ = std::max(cursor_, end);
        progress.to_search = to_search_;
        progress.searched = std::min(to_search_, searched());
      }
    });
    progress.content_skipped = pipeline_.content_skipped.load(std::memory_order_relaxed);
    progress.on_host = run.listed_on_host() || on_host_;
    if (pipeline_.budget_exhausted.load(std::memory_order_acquire)) {
      progress.warnings.push_back("Stopped searching inside files after reading " +
                                  std::to_string(pipeline_.limits.search_content_budget / 1'048'576) + " MiB");
    }
  }

  void set_host_searched(std::shared_ptr<std::atomic<std::uint64_t>> counter) { host_searched_ = std::move(counter); }

 private:
  std::uint64_t searched() const {
    if (host_searched_) return host_searched_->load(std::memory_order_relaxed);
    return pipeline_.searched.load(std::memory_order_relaxed);
  }

  const Pipeline& pipeline_;
  bool on_host_;
  std::shared_ptr<std::atomic<std::uint64_t>> host_searched_;
  std::mutex counter_lock_;
  std::size_t cursor_ = 0;
  std::uint64_t to_search_ = 0;
};

/// What a search is built from: its pipeline without its run, and what its walk leaves out.
struct PreparedSearch {
  std::shared_ptr<Pipeline> pipeline;
  IgnoreMatchers ignore;
};

/// Checks the query and builds its pipeline: the name test, what is left out, the content test, the
/// location's limits and the entry filter. Fails with the message of the first part the query gets wrong.
base::Result<PreparedSearch> prepare_search(Searches& searches, const SearchRequest& request) {
  const Query& query = request.query;
  if (query.kind != "all" && query.kind != "files" && query.kind != "folders") {
    return base::fail(std::string(kUnknownEntryType));
  }
  if (query.engine != "scan" && query.engine != "index") return base::fail(std::string(kUnknownEngine));
  auto pipeline = std::make_shared<Pipeline>();
  auto matcher = searches.compiled.matcher(request.tagged ? std::string_view() : std::string_view(query.text),
                                          query.mode, query.case_sensitive);
  if (!matcher) return base::fail(std::move(matcher.error()));
  pipeline->matcher = std::move(*matcher);
  auto ignore = searches.compiled.ignore_set(query.ignore, query.case_sensitive);
  if (!ignore) return base::fail(std::move(ignore.error()));
  if (query.content && !query.content->empty()) {
    auto content = build_content_matcher(*query.content, query.case_sensitive);
    if (!content) return base::fail(std::move(content.error()));
    pipeline->content = std::move(*content);
  }
  pipeline->location = request.location;
  pipeline->limits = request.location->limits(request.root);
  pipeline->budget.store(pipeline->limits.search_content_budget);
  pipeline->now_ms = request.now_ms;
  pipeline->filter = EntryFilter{query.kind, query.min_size, query.max_size, query.after, query.before,
                                 extension_suffixes(query.extensions), request.tagged};
  pipeline->take_named = pipeline->content && query.engine == "scan" && !query.min_size && !query.max_size &&
                         !query.after && !query.before && !request.tagged;
  return PreparedSearch{std::move(pipeline), std::move(*ignore)};
}

/// The run the search reads: the tab's own when it serves the query, else a new one, read from the index's
/// snapshot or filled by a walk started on `pool`. Fails with `kNoSnapshot` when the index has none.
base::Result<std::shared_ptr<SearchRun>> obtain_run(Searches& searches, const SearchRequest& request,
                                                    const PreparedSearch& prepared, runtime::ElasticPool& pool) {
  const Query& query = request.query;
  const std::shared_ptr<Pipeline>& pipeline = prepared.pipeline;
  const RunKey key = run_key(request.root, query);
  const bool from_index = query.engine == "index";
  bool created = false;
  std::shared_ptr<SearchRun> replaced;
  std::shared_ptr<SearchRun> run = searches.runs.obtain(request.tab_id, key, request.fresh, [&]() -> std::shared_ptr<SearchRun> {
    if (from_index) {
      if (!request.snapshot) return nullptr;
      return build_index_run(key, request.snapshot, request.location, prepared.ignore, searches.index_tables,
                             searches.clock);
    }
    auto walked = std::make_shared<SearchRun>(key, reuse_period(pipeline->limits), false, searches.clock);
    // The walk reads no more than names and kinds of the entries this search's name test refuses; a
    // search that reuses the run has the entries its own test accepts described when it takes them.
    if (pipeline->take_named) {
      walked->set_walk_names_only();
    } else {
      walked->set_walk_matcher(pipeline->matcher);
    }
    return walked;
  }, created, &replaced);
  if (!run) return base::fail(std::string(kNoSnapshot));
  if (created && !from_index) {
    const std::size_t concurrency = static_cast<std::size_t>(pipeline->limits.walk_concurrency);
    const bool walking = pool.post([ignore = prepared.ignore, run, location = request.location, concurrency, &pool] {
      scan_walk(ignore, run, location, concurrency, pool);
    });
    if (!walking) {
      run->warn(request.root + ": the worker pool is shut down");
      run->finish(kScanComplete);
    }
  }
  // The run replaced, with all its entries, is let go of on the pool: the new search does not wait for it.
  if (replaced) pool.post([old = std::move(replaced)]() mutable { old.reset(); });
  return run;
}

/// Starts what sends the candidates' hits to `hits`: the host's grep when the host can search the
/// contents itself, else local workers on `pool`. Answers the host's count of files searched when the
/// host searches.
std::optional<std::shared_ptr<std::atomic<std::uint64_t>>> start_candidates(
    const std::shared_ptr<Pipeline>& pipeline, const SearchRequest& request, const runtime::Sender<HitBatch>& hits,
    runtime::ElasticPool& pool) {
  const Query& query = request.query;
  std::optional<vfs::HostGrep> host;
  if (query.host_tools && pipeline->content && !pipeline->run->from_index()) {
    host = request.location->remote_grep(request.root, vfs::HostGrepRequest{pattern_to_regex(*query.content,
                                                                                             !query.case_sensitive)});
  }
  if (host) {
    std::shared_ptr<std::atomic<std::uint64_t>> searched = host->searched;
    auto grep = std::make_shared<vfs::HostGrep>(std::move(*host));
    const bool started = pool.post([pipeline, grep, sender = hits, &pool]() mutable {
      run_host_search(pipeline, std::move(*grep), std::move(sender), pool);
    });
    if (!started) grep->input->close();
    return searched;
  }
  std::size_t concurrency = pipeline->content || pipeline->run->from_index()
                                ? static_cast<std::size_t>(pipeline->limits.candidate_concurrency)
                                : kNameOnlyConcurrency;
  // Without input or output per candidate one worker keeps up with the feed; more only contend for it.
  if (!pipeline->content && !pipeline->run->from_index()) concurrency = 1;
  concurrency = std::max<std::size_t>(concurrency, 1);
  for (std::size_t index = 0; index < concurrency; ++index) {
    pool.post([pipeline, sender = hits]() mutable { run_worker(pipeline, std::move(sender)); });
  }
  return std::nullopt;
}

/// Sends the progress with the hits gathered since the last one, and forgets them.
void send_progress(const EmitProgress& emit, SearchProgress& progress) {
  emit(progress);
  progress.hits.clear();
}

/// Records the stream's hits in the search's results and sends them with the counts, at most a tick apart
/// while anything changed and at once when an event's worth is gathered, until the stream ends, the search
/// is cancelled or the limit is reached; the last two set the status.
void deliver_hits(Searches& searches, const SearchRequest& request, runtime::Receiver<HitBatch>& receiver,
                  ProgressCounter& counter, SearchProgress& progress, const EmitProgress& emit) {
  const std::uint64_t limit = effective_limit(request.query.limit);
  std::uint64_t delivered = 0;
  std::uint64_t last_scanned = 0;
  std::uint64_t last_searched = 0;
  auto next_tick = Clock::now();
  for (;;) {
    if (request.control->is_cancelled()) {
      progress.status = kStatusCancelled;
      return;
    }
    auto now = Clock::now();
    if (now >= next_tick) {
      counter.refresh(progress);
      if (!progress.hits.empty() || progress.scanned != last_scanned || progress.searched != last_searched) {
        last_scanned = progress.scanned;
        last_searched = progress.searched;
        send_progress(emit, progress);
      }
      next_tick = now + kTickPeriod;
    }
    const auto wait = std::min<Clock::duration>(kCancelPoll, std::max<Clock::duration>(next_tick - now, {}));
    runtime::Received<HitBatch> received =
        receiver.receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait) + std::chrono::milliseconds(1));
    if (received.status == runtime::ReceiveStatus::closed) return;
    if (received.status == runtime::ReceiveStatus::timed_out) continue;
    for (std::size_t index = 0; index < received.item->size(); ++index) {
      // A cancel is seen before each hit, as when the hits came one by one.
      if (index > 0 && request.control->is_cancelled()) {
        progress.status = kStatusCancelled;
        return;
      }
      PipelineHit& hit = (*received.item)[index];
      std::string reference = hit_reference(request.op_id, delivered);
      searches.results->record_hit(request.tab_id, request.op_id, reference, hit.entry.file);
      progress.hits.push_back(SearchHit{std::move(hit.entry.file), std::move(hit.entry.parent), std::move(reference),
                                        std::move(hit.lines), hit.more, hit.score});
      ++delivered;
      if (delivered >= limit) {
        progress.status = kStatusResultLimit;
        return;
      }
      if (progress.hits.size() >= kHitsPerEvent) {
        counter.refresh(progress);
        send_progress(emit, progress);
      }
    }
  }
}

/// Ends the search: the stream closed, the candidates told to stop, and the last counts sent with the final
/// status (the run's own, or complete, unless the search was cancelled or reached its limit).
void finish_search(Pipeline& pipeline, runtime::Receiver<HitBatch>& receiver, ProgressCounter& counter,
                   SearchProgress& progress, const EmitProgress& emit) {
  receiver.close();
  pipeline.stop.store(true, std::memory_order_release);
  counter.refresh(progress);
  if (progress.status == kStatusRunning) {
    const std::optional<std::string> status = pipeline.run->state().status;
    progress.status = status.value_or(std::string(kStatusComplete));
  }
  send_progress(emit, progress);
}

}  // namespace

base::Result<SearchProgress> run_search(Searches& searches, SearchRequest request, runtime::ElasticPool& pool,
                                        const EmitProgress& emit) {
  auto prepared = prepare_search(searches, request);
  if (!prepared) return base::fail(std::move(prepared.error()));
  auto run = obtain_run(searches, request, *prepared, pool);
  if (!run) return base::fail(std::move(run.error()));
  const std::shared_ptr<Pipeline>& pipeline = prepared->pipeline;
  pipeline->run = *run;
  pipeline->feed.emplace(*run, pipeline->matcher, pipeline->filter, pipeline->take_named);

  searches.results->register_tab(request.tab_id, request.op_id);

  runtime::Channel<HitBatch> channel(kHitsPerEvent);
  const auto host_searched = start_candidates(pipeline, request, channel.sender, pool);
  ProgressCounter counter(*pipeline, host_searched.has_value());
  if (host_searched) counter.set_host_searched(*host_searched);
  channel.sender.close();

  SearchProgress progress;
  progress.op_id = request.op_id;
  progress.tab_id = request.tab_id;
  deliver_hits(searches, request, channel.receiver, counter, progress, emit);
  finish_search(*pipeline, channel.receiver, counter, progress, emit);
  return progress;
}

}  // namespace search
