#include "navigation/listing.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_write.h"
#include "base/unicode.h"
#include "location/location.h"
#include "router/connect.h"
#include "router/location_errors.h"
#include "router/router.h"
#include "router/typed_location.h"
#include "runtime/race.h"

namespace navigation {
namespace {

/// How the first applied batch moves the tab's history.
enum class HistoryMove : std::uint8_t { push, back, forward, none };

/// The failure a tab or a listing shows for a location's error; the message is never changed. A failure on
/// a server location names its service and keeps the kind its system call gave, or the kind the service's
/// rules give it; on any other location it keeps the kind its error gave, without a service.
failure::Failure location_failure(const router::Router& router, const std::string& location, base::Error error) {
  return router::location_error_failure(router, location, std::move(error));
}

/// Waits until `token` is raised; nothing else ends the wait.
void wait_for_stop(const std::stop_token& token) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait(lock, token, [] { return false; });
}

/// What one run holds while it streams.
struct Run {
  state::Backend& backend;
  runtime::ElasticPool& pool;
  std::string tab_id;
  state::ListingTicket ticket;
  std::stop_token token;
  HistoryMove history = HistoryMove::none;
  ListingSender& sender;
  bool applied = false;
};

struct Completed {
  state::TabState tab;
};
/// Another run owns the tab since before the stream was opened.
struct Superseded {
  state::TabState tab;
};
/// The token was raised while the stream was being opened.
struct CancelledAtOpen {};
/// The location failed; `in_stream` when the failure came after the stream was open.
struct Failed {
  base::Error error;
  bool in_stream = false;
};
/// The tab is in neither pane any more.
struct TabGone {
  failure::Failure failure;
};
using StreamOutcome = std::variant<Completed, Superseded, CancelledAtOpen, Failed, TabGone>;

/// Marks the tab after a failure that followed applied batches of this run: when the tab still shows this
/// run's location and is loading, it stops loading and shows the failure, and the channel hears of it.
void mark_failed_listing(Run& run, const failure::Failure& failure) {
  if (!run.applied) return;
  std::lock_guard lock(run.backend.navigation_mutex);
  if (!run.backend.ui) return;
  auto tab = find_any_tab(*run.backend.ui, run.tab_id);
  if (!tab) return;
  state::TabState& shown = **tab;
  if (shown.listed_seq != run.ticket.seq || !shown.loading) return;
  const std::uint64_t revision = ++run.backend.ui->revision;
  shown.revision = revision;
  shown.loading = false;
  shown.unavailable = failure;
  // Sent under the lock so that no newer update of the tab can overtake it; sends never wait.
  run.sender.send(state::ListingUpdate{{}, std::nullopt, failure, revision, /*complete=*/true, {}});
}

/// The history move of a run's first batch, which points the tab from its location to `location`. A step
/// keeps the list it adds to at its most recent 50 entries.
void move_history(state::TabState& tab, HistoryMove move, const std::string& location) {
  switch (move) {
    case HistoryMove::push:
      if (location != tab.current_path && !tab.awaiting_connect) tab.push_history();
      break;
    case HistoryMove::back:
      if (!tab.back.empty()) tab.back.pop_back();
      tab.forward.push_back(tab.current_path);
      state::trim_history(tab.forward);
      break;
    case HistoryMove::forward:
      if (!tab.forward.empty()) tab.forward.pop_back();
      tab.back.push_back(tab.current_path);
      state::trim_history(tab.back);
      break;
    case HistoryMove::none:
      break;
  }
}

/// Where the entries of a batch that repeats go among the rows one run added to its tab, which are the tab's
/// whole list (a run's first batch starts it empty). Rows are never merged by path: names that are not
/// valid UTF-8 are shown alike, so one path may stand for several rows. A repeat takes the first row of its
/// path that no repeat took before, so the n-th repeat of a path replaces the n-th row of that path; a
/// repeat of nothing sent before is kept as a row of its own rather than lost.
///
/// Nothing is kept per row until a batch that repeats arrives: then an index of the rows by path (row
/// numbers in one open-addressed table, read through the rows themselves) is built, and extended over the
/// rows added since at each later one.
class RunRows {
 public:
  /// The rows of one repeat batch's entries.
  struct Placement {
    std::vector<std::uint64_t> rows;  ///< of every entry, in batch order; empty when none replaces a row
    std::vector<std::size_t> taken;   ///< the earlier rows this batch replaces
    std::size_t rows_before = 0;      ///< the rows there were
  };

  /// Places `entries` against `rows`, the run's rows as they are now, and notes the rows they take. A
  /// placement that is not applied to exactly these rows must be taken back with `undo`.
  Placement place(const state::EntryList& rows, const std::vector<vfs::FileMeta>& entries) {
    Placement placement;
    placement.rows_before = rows.size();
    extend_index(rows);
    taken_.resize(rows.size(), false);
    std::vector<std::pair<std::string_view, std::size_t>> added;  // new rows of this batch, in order
    bool replaced = false;
    placement.rows.reserve(entries.size());
    for (const vfs::FileMeta& entry : entries) {
      std::optional<std::size_t> row = first_untaken(rows, entry.path);
      for (auto it = added.begin(); !row && it != added.end(); ++it) {
        if (it->first == entry.path && !taken_[it->second]) row = it->second;
      }
      if (row) {
        taken_[*row] = true;
        if (*row < rows.size()) placement.taken.push_back(*row);
        placement.rows.push_back(*row);
        replaced = true;
        continue;
      }
      const std::size_t at = rows.size() + added.size();
      added.emplace_back(entry.path, at);
      taken_.push_back(false);
      placement.rows.push_back(at);
    }
    // The page is told where each entry goes only when one replaces a row; otherwise all are new rows.
    if (!replaced) placement.rows.clear();
    return placement;
  }

  /// Takes back a placement that was not applied.
  void undo(const Placement& placement) {
    for (std::size_t row : placement.taken) taken_[row] = false;
    taken_.resize(placement.rows_before);
  }

  /// Forgets the index: the rows changed under it.
  void reset_index() {
    slots_.clear();
    indexed_ = 0;
  }

 private:
  static std::size_t hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

  void extend_index(const state::EntryList& rows) {
    if (indexed_ > rows.size()) reset_index();
    if (rows.size() * 2 > slots_.size()) {
      std::size_t capacity = 64;
      while (capacity < rows.size() * 2) capacity *= 2;
      slots_.assign(capacity, 0);
      indexed_ = 0;
    }
    const std::size_t mask = slots_.size() - 1;
    auto add = [&](const vfs::FileMeta& row) {
      std::size_t slot = hash(row.path) & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<std::uint32_t>(++indexed_);
    };
    // In row order, so that the rows of one path meet a look-up in row order too; a whole index is built
    // walking the rows, an extension finds its first new row.
    if (indexed_ == 0) {
      for (const vfs::FileMeta& row : rows) add(row);
    } else {
      while (indexed_ < rows.size()) add(rows[indexed_]);
    }
  }

  std::optional<std::size_t> first_untaken(const state::EntryList& rows, const std::string& path) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash(path) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const std::size_t row = slots_[slot] - 1;
      if (!taken_[row] && rows[row].path == path) return row;
    }
    return std::nullopt;
  }

  std::vector<std::uint32_t> slots_;  // row + 1 of each indexed row; 0: empty
  std::size_t indexed_ = 0;           // rows [0, indexed_) are in the index
  std::vector<bool> taken_;           // rows a repeat replaced
};

/// Adds a batch's entries to the run's rows and answers the entries for the batch's message. A batch that
/// replaces no row becomes one chunk of the rows whole, which the message shares: nothing is copied. A
/// batch that replaces rows goes to the message as it came and each row takes its entry by assignment
/// into the row, whose strings already have the room (a repeat names the same entry again).
state::EntryList add_rows(state::EntryList& rows, std::vector<vfs::FileMeta> entries,
                          const std::vector<std::uint64_t>& placed) {
  if (placed.empty()) return rows.append(std::move(entries));
  state::EntryList message(std::move(entries));
  std::vector<vfs::FileMeta> added;
  const std::size_t before = rows.size();
  std::size_t index = 0;
  for (const vfs::FileMeta& entry : message) {
    if (placed[index++] < before) {
      rows.edit_row(placed[index - 1]) = entry;
    } else {
      added.push_back(entry);
    }
  }
  (void)rows.append(std::move(added));
  return message;
}

/// Waits, when the run ends, for the folder watch it set off: changes made once a listing has answered are
/// always seen.
struct WatchWait {
  std::future<void> watching;
  WatchWait() = default;
  WatchWait(const WatchWait&) = delete;
  WatchWait& operator=(const WatchWait&) = delete;
  ~WatchWait() {
    if (watching.valid()) watching.wait();
  }
};

/// Opens the listing of `location` and applies its batches to the tab.
StreamOutcome stream_into_tab(Run& run, const std::string& location) {
  {
    std::lock_guard lock(run.backend.navigation_mutex);
    if (!run.backend.ui) return TabGone{failure::failure_from_message(std::string(kNotInitialized))};
    auto tab = find_any_tab(*run.backend.ui, run.tab_id);
    if (!tab) return TabGone{std::move(tab.error())};
    if ((*tab)->listing_seq != run.ticket.seq) return Superseded{**tab};
  }
  auto router = run.backend.router;
  auto opened = runtime::race(run.pool, run.token, [router, location] { return router->list_dir_stream(location); });
  if (!opened) return CancelledAtOpen{};
  if (!*opened) return Failed{std::move(opened->error()), false};
  std::shared_ptr<vfs::ItemStream<vfs::ListingItem>> stream(std::move(**opened));

  RunRows rows;
  WatchWait watch;
  auto fail = [&run, &location](base::Error error) -> StreamOutcome {
    mark_failed_listing(run, location_failure(*run.backend.router, location, error));
    return Failed{std::move(error), true};
  };
  auto interrupted = [] { return base::Error{base::ErrorKind::cancelled, std::string(kListingInterrupted)}; };
  while (true) {
    auto item = runtime::race(run.pool, run.token, [stream] { return stream->next(); });
    if (!item) return fail(interrupted());
    if (!*item) return fail(base::Error{base::ErrorKind::other, std::string(kListingEndedEarly)});
    if (!**item) return fail(std::move((**item).error()));
    vfs::ListingBatch batch = std::move(***item);
    const bool first = !run.applied;

    // The work of merging is done before the lock is taken for the append: for a batch that repeats, its
    // rows, found against the rows this run holds now (a shared hold of the tab's list, which the append
    // checks is still the tab's). The tab keeps the stream's own entries and the message shares them, so a
    // batch is neither copied nor moved entry by entry. (The local listing makes its entries on its pool's
    // threads, which serve listing after listing, not on threads started for one visit whose allocator
    // arenas would keep a shown folder's freed entries resident.)
    std::optional<RunRows::Placement> placement;
    state::EntryList placed_against;
    bool superseded = false;
    if (batch.repeats) {
      if (!first) {
        std::lock_guard lock(run.backend.navigation_mutex);
        if (!run.backend.ui) return TabGone{failure::failure_from_message(std::string(kNotInitialized))};
        auto found = find_any_tab(*run.backend.ui, run.tab_id);
        if (!found) return TabGone{std::move(found.error())};
        superseded = (*found)->listing_seq != run.ticket.seq;
        placed_against = (*found)->files;
      }
      // The first batch starts the rows empty.
      if (!superseded) placement = rows.place(placed_against, batch.entries);
    }

    std::optional<state::TabState> first_copy;
    std::optional<state::TabState> final_tab;
    state::EntryList left_behind;  // the listing the tab showed before this run's first batch
    std::vector<std::uint64_t> placed;
    state::EntryList message_entries;
    std::uint64_t revision = 0;
    if (!superseded) {
      std::lock_guard lock(run.backend.navigation_mutex);
      if (!run.backend.ui) return TabGone{failure::failure_from_message(std::string(kNotInitialized))};
      state::UiState& ui = *run.backend.ui;
      auto found = find_any_tab(ui, run.tab_id);
      if (!found) return TabGone{std::move(found.error())};
      state::TabState& tab = **found;
      superseded = tab.listing_seq != run.ticket.seq;
      if (!superseded) {
        revision = ++ui.revision;
        if (first) {
          move_history(tab, run.history, location);
          left_behind = std::move(tab.files);
          tab.set_location(*run.backend.router, location, {});
          tab.listed_seq = run.ticket.seq;
        }
        tab.revision = revision;
        tab.loading = !batch.complete;
        tab.partial = tab.partial || batch.partial;
        if (first) first_copy = tab;
        if (placement && !first && !placed_against.shares_with(tab.files)) {
          // Another holder changed the rows meanwhile: placed again, against the rows as they are.
          rows.undo(*placement);
          rows.reset_index();
          placement = rows.place(tab.files, batch.entries);
        }
        placed_against.clear();  // dropped before the edit, which would otherwise copy the chunks it changes
        if (placement) placed = std::move(placement->rows);
        message_entries = add_rows(tab.files, std::move(batch.entries), placed);
        if (batch.complete) {
          // The answer carries the entries only when the page did not get them all as batches
          // (listing_reply), so they are taken for it only then.
          if (run.sender.sent.send_failed) {
            final_tab = tab;
          } else {
            final_tab.emplace();
            static_cast<state::TabHeader&>(*final_tab) = tab;
          }
        }
      }
    }
    // Checked after the lock is released: the marking takes it itself.
    if (superseded) return fail(interrupted());
    run.applied = true;
    if (first && run.sender.visit) run.sender.visit(location);
    run.sender.send(state::ListingUpdate{std::move(message_entries), std::move(first_copy), std::nullopt, revision,
                                         batch.complete, std::move(placed)});
    // The folder left behind is freed once the new one's first rows are on their way: freeing a large
    // listing and giving its memory back takes tens of milliseconds, which the first rows need not wait for.
    release_listing(std::move(left_behind));
    // The tab now shows the folder: its watch is set beside the stream, whose batches never wait for it
    // (setting a watch on a large folder takes the kernel a walk over its cached entries).
    if (first) watch.watching = run.pool.submit([&backend = run.backend] { watch_open_folders(backend); });
    if (final_tab && run.sender.sent.send_failed && final_tab->files.empty()) {
      // The last batch did not reach the page: the answer carries the entries after all.
      std::lock_guard lock(run.backend.navigation_mutex);
      if (run.backend.ui) {
        if (auto tab = find_any_tab(*run.backend.ui, run.tab_id)) final_tab->files = (*tab)->files;
      }
    }
    if (final_tab) return Completed{std::move(*final_tab)};
  }
}

/// Opens a server location's backend (connecting it when needed) and gives the location a run lists.
base::Result<std::string> resolve_target(router::Router& router, const std::string& target, bool parent,
                                         std::stop_token token) {
  auto parsed = location::parse_location(target);
  if (!parsed) return base::fail(parsed.error());
  if (auto opened = router::backend_for_path(router, *parsed, token); !opened) return base::fail(opened.error());
  if (parent) {
    auto above = router.parent(*parsed);
    if (!above) return base::fail(above.error());
    return above->value_or(target);
  }
  return router.resolve(*parsed);
}

/// The open step of a first load: a folder as it is, a file's folder.
base::Result<std::string> resolve_load_folder(router::Router& router, const std::string& location,
                                              std::stop_token token) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  if (auto opened = router::backend_for_path(router, *parsed, token); !opened) return base::fail(opened.error());
  auto resolved = router.resolve(*parsed);
  if (!resolved) return resolved;
  if (location::local_path_of(*resolved)) return resolved;
  auto meta = router.stat(*resolved);
  if (!meta) return base::fail(meta.error());
  if (meta->is_dir) return resolved;
  auto above = router.parent(*resolved);
  if (!above) return base::fail(above.error());
  if (!*above) return base::fail(base::ErrorKind::other, base::excerpt(*resolved) + " is not a folder");
  return std::move(**above);
}

}  // namespace

void ListingSender::send(state::ListingUpdate update) {
  if (channel && channel(update)) {
    ++sent.updates;
    sent.last_revision = update.revision;
  } else {
    sent.send_failed = true;
  }
}

std::string serialize_listing_reply(const ListingReply& reply) {
  base::JsonWriter out;
  base::write_json_value(out, reply);
  return out.take();
}

ListingReply listing_reply(state::TabState tab, const state::ListingSendState& sent) {
  ListingReply reply{std::move(tab), sent.updates, false};
  reply.streamed = !sent.send_failed && sent.updates > 0 && sent.last_revision == reply.tab.revision;
  if (reply.streamed) reply.tab.files.clear();
  return reply;
}

Outcome<ListingReply> run_listing(state::Backend& backend, runtime::ElasticPool& pool, const ListingRequest& request,
                                  state::PaneSide side, const std::string& tab_id, SendUpdate channel,
                                  FolderVisit visit) {
  std::string target;
  bool parent = false;
  HistoryMove history = HistoryMove::push;
  state::ListingTicket ticket;
  {
    auto locked = lock_ui(backend);
    if (!locked) return tl::unexpected(std::move(locked.error()));
    auto found = find_pane_tab(locked->ui->pane(side).tabs, tab_id);
    if (!found) return tl::unexpected(std::move(found.error()));
    state::TabState& tab = **found;
    switch (request.kind) {
      case ListingRequest::Kind::change:
        parent = request.path == "..";
        target = parent ? tab.current_path : request.path;
        break;
      case ListingRequest::Kind::connect:
        target = request.path;
        break;
      case ListingRequest::Kind::history: {
        const auto& list = request.forward ? tab.forward : tab.back;
        if (list.empty()) return reject(base::ErrorKind::not_found, std::string(kNoHistory));
        target = list.back();
        history = request.forward ? HistoryMove::forward : HistoryMove::back;
        break;
      }
    }
    ticket = tab.begin_listing();
    if (request.kind == ListingRequest::Kind::connect) tab.pending_request = request.request_id;
  }
  state::ListingGuard guard(ticket);
  const std::stop_token token = ticket.token.get_token();
  ListingSender sender{std::move(channel), {}, std::move(visit)};

  auto current_tab = [&]() -> Outcome<ListingReply> {
    auto tab = tab_snapshot(backend, tab_id);
    if (!tab) return tl::unexpected(std::move(tab.error()));
    return ListingReply{std::move(*tab), 0, false};
  };

  auto router = backend.router;
  auto resolved = runtime::race(pool, token, [router, target, parent, token] {
    return resolve_target(*router, target, parent, token);
  });
  if (!resolved || (!*resolved && token.stop_requested())) return current_tab();
  if (!*resolved) return tl::unexpected(location_failure(*router, target, std::move(resolved->error())));
  const std::string location = std::move(**resolved);

  Run run{backend, pool, tab_id, ticket, token, history, sender};
  StreamOutcome outcome = stream_into_tab(run, location);
  if (auto* done = std::get_if<Completed>(&outcome)) return listing_reply(std::move(done->tab), sender.sent);
  if (auto* superseded = std::get_if<Superseded>(&outcome)) return ListingReply{std::move(superseded->tab), 0, false};
  if (std::holds_alternative<CancelledAtOpen>(outcome)) return current_tab();
  if (auto* gone = std::get_if<TabGone>(&outcome)) return tl::unexpected(std::move(gone->failure));
  auto& failed = std::get<Failed>(outcome);
  if (!token.stop_requested()) return tl::unexpected(location_failure(*router, location, std::move(failed.error)));
  auto tab = tab_snapshot(backend, tab_id);
  if (!tab) return tl::unexpected(std::move(tab.error()));
  return listing_reply(std::move(*tab), sender.sent);
}

Outcome<state::TabState> load_listing(state::Backend& backend, runtime::ElasticPool& pool, const std::string& tab_id,
                                      ListingSender& sender) {
  state::ListingTicket ticket;
  std::string location;
  state::TabState started;
  std::uint64_t revision = 0;
  while (true) {
    std::stop_token living_run;
    {
      auto locked = lock_ui(backend);
      if (!locked) return tl::unexpected(std::move(locked.error()));
      auto found = find_any_tab(*locked->ui, tab_id);
      if (!found) return tl::unexpected(std::move(found.error()));
      state::TabState& tab = **found;
      if (!tab.needs_listing) return tab;
      if (tab.listing_active->load()) {
        living_run = tab.listing_token.get_token();
      } else {
        revision = ++locked->ui->revision;
        ticket = tab.begin_listing();
        tab.loading = true;
        tab.needs_listing = false;
        tab.revision = revision;
        location = tab.current_path;
        started = tab;
        break;
      }
    }
    // The living run's end (or a newer run's start) cancels its token.
    wait_for_stop(living_run);
  }
  state::ListingGuard guard(ticket);
  const std::stop_token token = ticket.token.get_token();
  sender.send(state::ListingUpdate{{}, std::move(started), std::nullopt, revision, /*complete=*/false, {}});

  Run run{backend, pool, tab_id, ticket, token, HistoryMove::none, sender};
  auto router = backend.router;
  while (true) {
    base::Error error;
    auto folder = runtime::race(pool, token, [router, location, token] {
      return resolve_load_folder(*router, location, token);
    });
    if (!folder) {
      error = base::Error{base::ErrorKind::cancelled, std::string(kListingInterrupted)};
    } else if (!*folder) {
      error = std::move(folder->error());
    } else {
      location = std::move(**folder);
      StreamOutcome outcome = stream_into_tab(run, location);
      if (auto* done = std::get_if<Completed>(&outcome)) return std::move(done->tab);
      if (auto* superseded = std::get_if<Superseded>(&outcome)) return std::move(superseded->tab);
      if (std::holds_alternative<CancelledAtOpen>(outcome)) return tab_snapshot(backend, tab_id);
      if (auto* gone = std::get_if<TabGone>(&outcome)) return tl::unexpected(std::move(gone->failure));
      auto& failed = std::get<Failed>(outcome);
      if (failed.in_stream && token.stop_requested()) return tab_snapshot(backend, tab_id);
      error = std::move(failed.error);
    }
    const failure::Failure failure = location_failure(*backend.router, location, error);

    auto snapshot = tab_snapshot(backend, tab_id);
    if (!snapshot) return snapshot;
    // Only a folder that is missing or denied moves the tab up; a server that is briefly away (a network
    // mount's EIO or ETIMEDOUT included) leaves the tab where it is, marked unavailable.
    const bool folder_gone = error.kind == base::ErrorKind::not_found || error.kind == base::ErrorKind::permission;
    if (folder_gone && snapshot->listing_seq == ticket.seq && snapshot->listed_seq != ticket.seq &&
        location::local_path_of(location)) {
      if (auto above = router->breadcrumb_parent(location)) {
        location = std::move(*above);
        continue;
      }
    }

    std::optional<state::TabState> marked;
    {
      auto locked = lock_ui(backend);
      if (!locked) return tl::unexpected(std::move(locked.error()));
      auto found = find_any_tab(*locked->ui, tab_id);
      if (!found) return tl::unexpected(std::move(found.error()));
      state::TabState& tab = **found;
      const bool ours = snapshot->listing_seq == ticket.seq ? tab.listing_seq == ticket.seq
                                                            : tab.listed_seq < ticket.seq && tab.loading;
      if (!ours) return tab;
      const std::uint64_t failed_revision = ++locked->ui->revision;
      tab.revision = failed_revision;
      tab.loading = false;
      tab.unavailable = failure;
      marked = tab;
      revision = failed_revision;
    }
    sender.send(state::ListingUpdate{{}, marked, failure, revision, /*complete=*/true, {}});
    return std::move(*marked);
  }
}

Outcome<ListingReply> load_tab(state::Backend& backend, runtime::ElasticPool& pool, const std::string& tab_id,
                               SendUpdate channel, FolderVisit visit) {
  ListingSender sender{std::move(channel), {}, std::move(visit)};
  auto tab = load_listing(backend, pool, tab_id, sender);
  if (!tab) return tl::unexpected(std::move(tab.error()));
  return listing_reply(std::move(*tab), sender.sent);
}

}  // namespace navigation
