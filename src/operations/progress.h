#pragma once
/// The progress of a running operation as the window sees it: the "operation-progress" event, a snapshot of
/// the operation's control block, and what sending one needs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "operations/registry.h"

namespace operations {

inline constexpr std::string_view kOperationProgressEvent = "operation-progress";

/// Sends one event with its JSON payload to the window of this process; false when it could not be sent.
/// Callable from any thread; it must never wait for the window.
using EmitEvent = std::function<bool(std::string_view name, std::string payload)>;

/// The window's event sender as a managed state object: the setup hands it in, the commands that start
/// operations take it.
struct EventSink {
  EmitEvent emit;
};

/// The payload of "operation-progress".
struct OperationProgress {
  std::string id;
  std::string label;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::string current;
  bool finished = false;
  bool queued = false;
  bool paused = false;
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t items = 0;
  std::vector<std::string> source_locations;
  std::optional<std::string> destination;

  friend bool operator==(const OperationProgress&, const OperationProgress&) = default;
};

/// The keys in the order of `serialize_operation_progress`.
constexpr auto json_shape(const OperationProgress*) {
  using base::json_member;
  using P = OperationProgress;
  return base::json_record<P>(
      "OperationProgress", base::JsonForms::object, json_member<&P::id>("id"), json_member<&P::label>("label"),
      json_member<&P::total>("total"), json_member<&P::done>("done"), json_member<&P::current>("current"),
      json_member<&P::finished>("finished"), json_member<&P::queued>("queued"), json_member<&P::paused>("paused"),
      json_member<&P::processed>("processed"), json_member<&P::skipped>("skipped"),
      json_member<&P::failed>("failed"), json_member<&P::items>("items"),
      json_member<&P::source_locations>("source_locations"), json_member<&P::destination>("destination"));
}

/// Compact JSON with the keys "id", "label", "total", "done", "current", "finished", "queued", "paused",
/// "processed", "skipped", "failed", "items", "source_locations", "destination" in this order; an absent
/// destination is null. Texts that are not valid UTF-8 carry U+FFFD.
std::string serialize_operation_progress(const OperationProgress& progress);

/// What one event needs: the sender, copies of the id and label, and the shared control block.
struct ProgressEmitter {
  EmitEvent emit;
  std::string id;
  std::string label;
  std::shared_ptr<OperationControl> control;
};

/// Reads the control block field by field (each read on its own: not an atomic snapshot of the whole
/// block) into a progress record.
OperationProgress read_progress(const ProgressEmitter& emitter, bool finished);

/// Sends "operation-progress" with the block's state now; a failed send is ignored.
void emit_operation_progress(const ProgressEmitter& emitter, bool finished);

}  // namespace operations
