/*
 * Writes reduced copies of selected images, or predicts how large such copies would be. A new
 * reduction and a retry both check their options, then give run_reduction a callback that handles
 * one entry; run_reduction wraps it in a step, drives the operation and reads the sizes back from
 * that step. Estimates take another path: they resolve a selection too, but work from decoded
 * samples that SampleCache shares between calls. The command rows bind arguments and registered
 * state to these functions and turn their results into JSON text.
 */
#include "commands/images_commands.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "commands/transfers.h"
#include "image_reduce/estimate.h"
#include "image_reduce/reduce.h"
#include "image_reduce/reduced_copy.h"
#include "location/location.h"
#include "operations/writing_run.h"
#include "os/system_error.h"
#include "os/whole_file.h"
#include "router/router.h"
#include "runtime/parallel_map.h"
#include "transfer/write_journal.h"

namespace commands {
namespace {

std::string not_an_image(const std::string& name) { return "\u201c" + name + "\u201d is not a JPEG or PNG image"; }

}  // namespace

std::string reduction_json(const Reduction& reduction) {
  // ordered_json keeps the keys in insertion order; plain json would sort them and put "after"
  // first.
  nlohmann::ordered_json row;
  row["name"] = reduction.name;
  row["before"] = reduction.before;
  row["after"] = reduction.after ? nlohmann::ordered_json(*reduction.after) : nlohmann::ordered_json(nullptr);
  return row.dump();
}

std::string reductions_json(const std::vector<Reduction>& reductions) {
  std::string rows = "[";
  for (const Reduction& reduction : reductions) {
    // The opening bracket already counts as one character, so only a longer text means that a row
    // came before. No rows give [].
    if (rows.size() > 1) rows += ",";
    rows += reduction_json(reduction);
  }
  return rows + "]";
}

std::string reduction_reply_json(const ReductionReply& reply) {
  return "{\"outcome\":" + operation_outcome_reply(reply.outcome) + ",\"reductions\":" +
         reductions_json(reply.reductions) + "}";
}

// services.backend and services.pool must be set, since both are dereferenced here. The callbacks
// below refer to selection, total and step, so these have to stay alive until operations::run
// returns.
Outcome<ReductionReply> run_reduction(const ImageServices& services, const Selection& selection,
                                      const std::string& op_id, std::string_view plural_noun,
                                      operations::RetryStep retry, const ReduceItem& reduce) {
  state::Backend& backend = *services.backend;
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (const vfs::FileMeta& entry : selection.entries) {
    names.push_back(entry.name);
    total += entry.size;
  }
  // A named local, because three places need the same object: the undo lookup asks it for source
  // names, the run drives it, and the rows are taken from it at the end.
  operations::ReduceStep step(reduce);
  operations::RunSpec spec{
      .services = transfers::run_services(services),
      .op_id = op_id,
      .label = operations::operation_label("Reducing", names, plural_noun),
      // The undo of one reduction names the item the user reduced, not its reduced copy.
      .undo = operations::CountedUndo{"Reduce", std::string(plural_noun),
                                      [&step](const std::string& output) { return step.source_of(output); }},
      .retry = std::move(retry),
      .sources = selection.entries,
      // Each item waits for the write slot only to publish its copy: the run is under way from the start.
      .turn = operations::TurnTaking::per_item,
      .prepare =
          [&](operations::OperationControl& control) {
            // The totals come from the listed sizes: images of 300 and 700 bytes give 2 items and
            // a total of 1,000.
            control.items = selection.entries.size();
            control.total = total;
            return base::Status{};
          },
  };
  spec.outputs.destination = selection.location;
  for (const vfs::FileMeta& entry : selection.entries) {
    // The folder comes from each entry's own path, not from selection.location. Repeats are kept:
    // three images in one folder add it three times. An entry without a parent adds nothing.
    if (auto parent = backend.router->breadcrumb_parent(entry.path)) spec.outputs.refresh_paths.push_back(*parent);
  }
  auto outcome = answer_operation(operations::run(std::move(spec), step), backend, *services.pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  std::vector<Reduction> reductions;
  for (operations::ReduceStep::Row& row : step.take_rows()) {
    reductions.push_back({std::move(row.name), row.before, row.after});
  }
  return ReductionReply{std::move(*outcome), std::move(reductions)};
}

Outcome<ReductionReply> reduce_images(const ImageServices& services, const ReduceImagesRequest& request) {
  auto options = image_reduce::check_image_reduce_options(request.max_side, request.to_jpeg, request.quality);
  if (!options) return failure::reject(std::move(options.error()));
  state::Backend& backend = *services.backend;
  auto selection = resolve_selection(backend, request.side, request.tab_id, request.names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject(base::ErrorKind::invalid_input, "Select images to reduce");
  // One unsuitable entry refuses the whole request: with a.png and notes.txt selected, a.png is
  // not reduced either. A folder is refused even if its name ends in .png.
  for (const vfs::FileMeta& entry : selection->entries) {
    if (entry.is_dir || !image_reduce::split_image_name(entry.name)) return failure::reject(base::ErrorKind::invalid_input, not_an_image(entry.name));
  }

  // Keeps the values as requested, not the checked options, because retry_image_reduction runs the
  // check again. The location is stored as well, since a retry resolves no tab.
  const operations::ImageReductionStep retry{request.max_side, request.quality, request.to_jpeg, selection->location};
  return run_reduction(services, *selection, request.op_id, "images", retry,
                       [&](operations::RunningOperation& running, const vfs::FileMeta& image, std::uint64_t) {
                         return image_reduce::reduce_item(running, services.backend->router, image, *options,
                                                          services.backend->write_journal.get());
                       });
}

Outcome<ReductionReply> retry_image_reduction(const ImageServices& services, const operations::ImageReductionStep& step,
                                              const std::vector<vfs::FileMeta>& sources, const std::string& op_id) {
  auto options = image_reduce::check_image_reduce_options(step.max_side, step.to_jpeg, step.quality);
  if (!options) return failure::reject(std::move(options.error()));
  // The recorded location and sources replace the tab lookup, so the retry does not depend on what
  // the tab shows now. Passing step on lets this run be retried in turn with the same options.
  return run_reduction(services, Selection{step.tab_location, sources}, op_id, "images", step,
                       [&](operations::RunningOperation& running, const vfs::FileMeta& image, std::uint64_t) {
                         return image_reduce::reduce_item(running, services.backend->router, image, *options,
                                                          services.backend->write_journal.get());
                       });
}

// Uses two locks, never held together: lock_ covers the list, then the slot's own lock covers the
// slow read and decode. A large image therefore delays only requests for that same entry.
std::shared_ptr<const base::Result<image_reduce::ImageSample>> SampleCache::sample(const std::string& location,
                                                                                 std::uint64_t size,
                                                                                 const std::string& local_path) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard held(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.location == location && entry.size == size; });
    if (found != entries_.end()) {
      // Splicing moves the node to the recently used end without copying it. Both branches thus
      // leave the wanted entry last, which back() below relies on.
      entries_.splice(entries_.end(), entries_, found);
    } else {
      if (entries_.size() >= kCapacity) entries_.pop_front();
      entries_.push_back({location, size, std::make_shared<Slot>()});
    }
    // The copied pointer keeps the slot alive once lock_ is released, even if other requests push
    // its entry out during the read.
    slot = entries_.back().slot;
  }
  std::lock_guard filling(slot->lock);
  // Null means not filled yet, while a failed read or decode is a non-null pointer to an error.
  // Testing the result instead of the pointer would repeat failed reads.
  if (!slot->value) {
    auto bytes = os::read_file(local_path, os::kAnySize);
    slot->value = std::make_shared<const base::Result<image_reduce::ImageSample>>(
        bytes ? image_reduce::sample_image(*bytes)
              : base::Result<image_reduce::ImageSample>(base::fail(os::system_error(bytes.error()))));
  }
  return slot->value;
}

Outcome<std::vector<Reduction>> estimate_images(state::Backend& backend, SampleCache& cache,
                                                runtime::ElasticPool& pool, state::PaneSide side,
                                                const std::string& tab_id, const std::vector<std::string>& names,
                                                std::optional<std::uint32_t> max_side, std::uint8_t quality,
                                                bool to_jpeg) {
  auto options = image_reduce::check_image_reduce_options(max_side, to_jpeg, quality);
  if (!options) return failure::reject(std::move(options.error()));
  // Counts the names asked for, before any lookup: eight pass, nine are refused. The limit equals
  // SampleCache::kCapacity, so a full call fits the cache and can be repeated with another quality
  // from the same samples.
  if (names.size() > kMaxEstimated) {
    return failure::reject(base::ErrorKind::limit, "Estimate at most " + std::to_string(kMaxEstimated) + " images at a time");
  }
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  // Every early return leaves "after" empty, so one unreadable file does not spoil the other
  // estimates. Calls may overlap on the pool: each writes only its own row, reads the shared
  // options, and leaves locking to the cache.
  auto estimate = [&](const vfs::FileMeta& entry) -> Reduction {
    Reduction row{entry.name, entry.size, std::nullopt};
    if (entry.is_dir || !image_reduce::split_image_name(entry.name)) return row;
    auto local = location::require_local_path(entry.path, "Estimating image size");
    if (!local) return row;
    auto sample = cache.sample(entry.path, entry.size, *local);
    if (*sample) row.after = image_reduce::estimate_reduced_size(**sample, *options);
    return row;
  };
  auto rows = runtime::parallel_map(pool, selection->entries, kMaxEstimated, estimate);
  if (!rows) return failure::reject(std::move(rows.error()));
  return std::move(*rows);
}

// The handlers keep a reference to pool, so it must outlive the returned rows. The binders after
// each lambda stand in the order of its parameters; a new argument has to go in at the same
// position in both.
std::vector<CommandRow> images_commands(runtime::ElasticPool& pool) {
  using operations::ActiveOperations;
  using operations::EventSink;
  std::vector<CommandRow> rows;
  rows.push_back({"reduce_images", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                              operations::OperationHistory& history, EventSink& sink, state::PaneSide side,
                              std::string tab_id, std::vector<std::string> names,
                              std::optional<std::uint32_t> max_side, std::uint8_t quality, bool to_jpeg,
                              std::string op_id) -> Outcome<JsonText> {
                        const ImageServices services{std::move(backend), &operations, sink.emit, &pool, &history};
                        const ReduceImagesRequest request{side,    std::move(tab_id), std::move(names), max_side,
                                                          quality, to_jpeg,           std::move(op_id)};
                        auto reply = reduce_images(services, request);
                        if (!reply) return tl::unexpected(std::move(reply.error()));
                        return JsonText{reduction_reply_json(*reply)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(),
                      state<operations::OperationHistory>(), state<EventSink>(),
                      pane("paneId"), text("tabId"), text_list("fileNames"),
                      optional(whole_number<std::uint32_t>("maxSide")), whole_number<std::uint8_t>("quality"),
                      flag("toJpeg"), text("opId"))});
  // Created once with the table and owned by the handler, so that later calls find earlier
  // samples. A cache made inside the handler would start empty on every call.
  auto cache = std::make_shared<SampleCache>();
  rows.push_back({"estimate_images", RunKind::task,
                  bind_command(
                      [&pool, cache](std::shared_ptr<state::Backend> backend, state::PaneSide side,
                                     std::string tab_id, std::vector<std::string> names,
                                     std::optional<std::uint32_t> max_side, std::uint8_t quality,
                                     bool to_jpeg) -> Outcome<JsonText> {
                        auto estimated =
                            estimate_images(*backend, *cache, pool, side, tab_id, names, max_side, quality, to_jpeg);
                        if (!estimated) return tl::unexpected(std::move(estimated.error()));
                        return JsonText{reductions_json(*estimated)};
                      },
                      transfers::shared_state<state::Backend>(), pane("paneId"), text("tabId"),
                      text_list("fileNames"), optional(whole_number<std::uint32_t>("maxSide")),
                      whole_number<std::uint8_t>("quality"), flag("toJpeg"))});
  return rows;
}

}  // namespace commands
