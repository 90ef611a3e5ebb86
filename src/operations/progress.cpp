/*
 * Builds a progress record from an operation's shared control block, writes it as JSON and hands
 * it to the emitter's sender. The block is read anew for each event, so a caller supplies only
 * whether the run has finished.
 */
#include "operations/progress.h"

#include "base/json_write.h"

namespace operations {

std::string serialize_operation_progress(const OperationProgress& progress) {
  base::JsonWriter out;
  base::write_json_value(out, progress);
  return out.take();
}

OperationProgress read_progress(const ProgressEmitter& emitter, bool finished) {
  // The emitter must hold a control block, because it is dereferenced at once.
  const OperationControl& control = *emitter.control;
  OperationProgress progress;
  progress.id = emitter.id;
  progress.label = emitter.label;
  progress.total = control.total.load();
  progress.done = control.done.load();
  progress.current = control.current();
  progress.finished = finished;
  progress.queued = control.queued.load();
  progress.paused = control.is_paused();
  progress.processed = control.processed.load();
  progress.skipped = control.skipped.load();
  progress.failed = control.failed.load();
  progress.items = control.items.load();
  progress.source_locations = control.source_locations();
  progress.destination = control.destination();
  return progress;
}

void emit_operation_progress(const ProgressEmitter& emitter, bool finished) {
  // Calling an empty std::function would throw, so without a sender nothing is read or serialized.
  if (!emitter.emit) return;
  (void)emitter.emit(kOperationProgressEvent, serialize_operation_progress(read_progress(emitter, finished)));
}

}  // namespace operations
