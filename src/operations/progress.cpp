#include "operations/progress.h"

#include "base/json_write.h"

namespace operations {

std::string serialize_operation_progress(const OperationProgress& progress) {
  base::JsonWriter out;
  out.begin_object();
  out.key("id").value(progress.id);
  out.key("label").value(progress.label);
  out.key("total").value(progress.total);
  out.key("done").value(progress.done);
  out.key("current").value(progress.current);
  out.key("finished").value(progress.finished);
  out.key("queued").value(progress.queued);
  out.key("paused").value(progress.paused);
  out.key("processed").value(progress.processed);
  out.key("skipped").value(progress.skipped);
  out.key("failed").value(progress.failed);
  out.key("items").value(progress.items);
  base::write_json_member(out, "source_locations", progress.source_locations);
  out.key("destination").value(progress.destination);
  out.end_object();
  return out.take();
}

OperationProgress read_progress(const ProgressEmitter& emitter, bool finished) {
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
  if (!emitter.emit) return;
  (void)emitter.emit(kOperationProgressEvent, serialize_operation_progress(read_progress(emitter, finished)));
}

}  // namespace operations
