/*
 * Serves what the preview pane shows: file bytes, rendered PDF pages, text and thumbnails, and
 * saves text edited there. Each reading command registers its operation first and keeps the
 * registration until it returns, because the reads below it work with that registration's control.
 * Text and saving are linked by a revision: reading hands one out only when the file can be edited
 * here, and saving takes it back and answers with the next one. Saving goes through the recorded
 * change path instead of the operation registry and then refreshes the folders it touched.
 */
#include "commands/previews_commands.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "failure/failure.h"
#include "location/location.h"
#include "operations/writing_run.h"
#include "pdf_render/pdf_render.h"
#include "preview/save_step.h"
#include "preview/saving.h"
#include "preview/sources.h"
#include "preview/temporary_folder.h"
#include "preview/text.h"
#include "preview/thumbnails.h"
#include "router/router.h"
#include "transfer/write_journal.h"
#include "vfs/pause_point.h"

namespace commands {
namespace {

// These texts spell out sizes, while the checks compare with separate constants, so a changed
// limit needs its text changed too.
constexpr std::string_view kPreviewTooLarge = "Preview is limited to 64 MiB here; open this file in its app";
constexpr std::string_view kGrewBeyondLimit = "File grew beyond the preview limit";
constexpr std::string_view kInvalidPage = "Invalid PDF page";
constexpr std::string_view kRemotePdfTooLarge = "Remote PDFs are previewed up to 512 MiB; copy this file locally";
constexpr std::string_view kPageTooLarge = "PDF page exceeds preview limit";

base::Result<Bytes> whole_file(state::Backend& backend, vfs::OperationControl& control, runtime::WorkerPool& pool,
                               const std::string& path) {
  auto meta = backend.router->stat(path);
  if (!meta) return base::fail(std::move(meta.error()));
  // Turns away a large file before any byte is read. A file of exactly the limit is still
  // accepted.
  if (meta->size > kPreviewFileLimit) return base::fail(base::ErrorKind::limit, std::string(kPreviewTooLarge));
  std::string bytes;
  preview::MemoryOutput output(bytes);
  auto truncated = preview::read_snapshot(backend.router, operations_support::EntrySnapshot{std::move(*meta), std::nullopt},
                                          path, kPreviewFileLimit, control, pool, output);
  if (!truncated) return base::fail(std::move(truncated.error()));
  // The size above is only what the metadata said earlier; the file can grow before or during the
  // read. The read is therefore bounded as well, and a cut result is refused rather than shown as
  // if it were whole.
  if (*truncated) return base::fail(base::ErrorKind::limit, std::string(kGrewBeyondLimit));
  return Bytes{std::move(bytes)};
}

base::Result<Bytes> pdf_page(state::Backend& backend, vfs::OperationControl& control, runtime::WorkerPool& pool,
                             pdf_render::RenderPool& renders, const std::string& path, std::uint64_t page,
                             std::chrono::steady_clock::time_point deadline) {
  // Pages count from 1. The test uses the full 64-bit number, ahead of the cast to 32 bits below,
  // which would turn 4294967297 into page 1.
  if (page == 0 || page > kLastPreviewPage) return base::fail(base::ErrorKind::invalid_input, std::string(kInvalidPage));
  // Declared at function level, not in the branch that fills it, so that it lives until the
  // renderer has read the copy inside it.
  auto folder = preview::TemporaryFolder::make();
  if (!folder) return base::fail(std::move(folder.error()));
  std::string local;
  // A local file is rendered where it lies. Any other location is first copied into the folder,
  // since the renderer takes a local path.
  if (auto direct = location::local_path_of(path)) {
    local = std::string(*direct);
  } else {
    auto meta = backend.router->stat(path);
    if (!meta) return base::fail(std::move(meta.error()));
    if (meta->size > kRemotePdfLimit) return base::fail(base::ErrorKind::limit, std::string(kRemotePdfTooLarge));
    local = folder->path() + "/preview.pdf";
    auto writer = backend.router->open_write("local://" + local);
    if (!writer) return base::fail(std::move(writer.error()));
    preview::WriterOutput output(**writer);
    // The copy is bounded like the read in `whole_file`: the size was tested on earlier metadata,
    // and a file that has grown past the limit since then is refused.
    auto truncated = preview::read_snapshot(backend.router, operations_support::EntrySnapshot{std::move(*meta), std::nullopt},
                                            path, kRemotePdfLimit, control, pool, output);
    if (!truncated) return base::fail(std::move(truncated.error()));
    if (*truncated) return base::fail(base::ErrorKind::limit, std::string(kGrewBeyondLimit));
  }
  // The deadline was fixed when the request began, so the time spent on copying a remote file is
  // taken from the time left for rendering.
  auto image = pdf_render::render_pdf_page(renders, local, static_cast<std::uint32_t>(page), kPreviewRenderBound,
                                           deadline);
  if (!image) return base::fail(std::move(image.error()));
  // The renderer is given the deadline but not the control, so the control is asked once more here
  // before the finished image is answered.
  if (auto running = vfs::pause_point(control); !running) return base::fail(std::move(running.error()));
  if (image->size() > kRenderedPageLimit) return base::fail(base::ErrorKind::limit, std::string(kPageTooLarge));
  return Bytes{std::move(*image)};
}

// Stands in for a refresh that failed: a delta with nothing but the current revision, read under
// the navigation mutex. Without a `ui` the revision keeps its default.
state::StateDelta unchanged_state(state::Backend& backend) {
  state::StateDelta delta;
  std::lock_guard lock(backend.navigation_mutex);
  if (backend.ui) delta.revision = backend.ui->revision;
  return delta;
}

}  // namespace

Outcome<Bytes> preview_bytes(state::Backend& backend, operations::ActiveOperations& operations,
                             runtime::WorkerPool& pool, pdf_render::RenderPool& renders, const std::string& path,
                             std::optional<std::uint64_t> page, const std::string& op_id) {
  // Taken before registration and before any file access, so it limits the request as a whole
  // rather than the rendering alone.
  const auto deadline = std::chrono::steady_clock::now() + pdf_render::kRenderDeadline;
  auto registration = operations.register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  vfs::OperationControl& control = *registration->control();
  // What counts is whether a page was given, not its value: page 0 goes to `pdf_page` and is
  // refused there, while an absent page reads the whole file.
  auto bytes = page ? pdf_page(backend, control, pool, renders, path, *page, deadline)
                    : whole_file(backend, control, pool, path);
  if (!bytes) return failure::reject(std::move(bytes.error()));
  return std::move(*bytes);
}

Outcome<JsonText> preview_text(state::Backend& backend, operations::ActiveOperations& operations,
                               runtime::WorkerPool& pool, const std::string& path, const std::string& op_id) {
  auto registration = operations.register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  auto source = preview::read_text_prefix(backend.router, path, *registration->control(), pool);
  if (!source) return failure::reject(std::move(source.error()));
  auto text = preview::display_text(source->bytes, source->truncated);
  if (!text) return failure::reject(std::move(text.error()));
  // A text that cannot be saved as it was read gets no revision, and the person is told why, in the order
  // the checks run.
  std::optional<std::string> revision;
  std::optional<std::string> reason;
  // Comes before the decoding test because a prefix can end in the middle of a character; such a
  // text could fail to decode and be blamed on its encoding instead of its length.
  if (source->truncated) {
    reason = "Only the first 256 KiB of this file are shown, so it cannot be edited here.";
  } else if (!preview::decode_text(source->bytes)) {
    reason = "This file is not UTF-8 or UTF-16 text, so it cannot be edited here.";
  } else if (source->file.meta.is_symlink) {
    reason = "This link is shown without following it, so it cannot be edited here.";
  } else if (!preview::can_save_at(*backend.router, source->resolved)) {
    reason = "Files in this location cannot be edited here.";
  } else {
    // Reached only when the read was not truncated, so the revision is made from the complete
    // content of the file.
    revision = preview::text_revision(*source, source->bytes);
  }
  base::JsonWriter out;
  out.begin_object();
  out.key("text").value(*text);
  out.key("truncated").value(source->truncated);
  out.key("revision").value(revision);
  out.key("reason").value(reason);
  out.end_object();
  return JsonText{out.take()};
}

Outcome<JsonText> save_text(state::Backend& backend, runtime::ElasticPool& pool,
                            operations::OperationHistory& history, const std::string& path, const std::string& text,
                            const std::string& revision) {
  // A path for which the router has no file name is shown in full in the label.
  const std::string name = backend.router->file_name(path).value_or(path);
  const std::string label = "Saving \u201C" + name + "\u201D";
  preview::SaveTextStep step(change_services(backend, pool, history), path, text, revision,
                             backend.write_journal.get());
  // The step gets its label and parent location before the run starts; the parent is left empty
  // when the router gives none.
  step.describe(label, backend.router->breadcrumb_parent(path).value_or(""), {});
  // No stop token is passed, and the default one can never be asked to stop, so the wait for the
  // write slot cannot be cancelled from here.
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // Read only once the change has ended without a failure; on the failing path above the function
  // has already returned.
  const preview::SavedText& saved = *step.saved();
  std::vector<std::string> changed{path};
  // The file written can differ from the path asked for. Both are then refreshed, so tabs showing
  // either place are updated; equal paths are listed once.
  if (saved.resolved != path) changed.push_back(saved.resolved);
  // A failure here is not returned as the command's failure. Its message becomes the single error
  // of an outcome with an unchanged state, and the reply still carries the new revision.
  auto refreshed = refresh_after_change(changed, false, false, {}, {}, backend, pool);
  // The file is saved whatever the refresh gives: the new revision is the one the editor must keep.
  OperationOutcome outcome = refreshed ? std::move(*refreshed)
                                       : OperationOutcome{unchanged_state(backend), {}, {refreshed.error().message}, {}};
  base::JsonWriter out;
  out.begin_object();
  serialize_outcome_field(out, outcome);
  out.key("revision").value(saved.revision);
  out.end_object();
  return JsonText{out.take()};
}

Outcome<JsonText> thumbnail(preview::Previews& previews, state::Backend& backend,
                            operations::ActiveOperations& operations, runtime::WorkerPool& pool,
                            pdf_render::RenderPool& renders, const std::string& path, const std::string& op_id) {
  auto registration = operations.register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  auto made = preview::make_thumbnail(previews, backend.router, registration->control(), pool, renders, path);
  if (!made) return failure::reject(std::move(made.error()));
  base::JsonWriter out;
  // The result is the entire reply, written as a bare JSON value without an object around it.
  out.value(*made);
  return JsonText{out.take()};
}

std::vector<CommandRow> previews_commands(runtime::ElasticPool& pool, std::shared_ptr<pdf_render::RenderPool> renders,
                                          std::shared_ptr<preview::Previews> previews) {
  using operations::ActiveOperations;
  using state::Backend;
  std::vector<CommandRow> rows;
  // The row keeps its own share of the renderers, so they live as long as the row does; `pool` is
  // only referred to and must outlive it. "page" is optional, and leaving it out asks for the raw
  // bytes.
  rows.push_back({"preview_bytes", RunKind::task,
                  bind_command([&pool, renders](Backend& backend, ActiveOperations& operations, std::string path,
                                                std::optional<std::uint64_t> page, std::string op_id) {
                    return preview_bytes(backend, operations, pool, *renders, path, page, op_id);
                  }, state<Backend>(), state<ActiveOperations>(), text("path"),
                  optional(whole_number<std::uint64_t>("page")), text("opId"))});
  rows.push_back({"preview_text", RunKind::task,
                  bind_command([&pool](Backend& backend, ActiveOperations& operations, std::string path,
                                       std::string op_id) {
                    return preview_text(backend, operations, pool, path, op_id);
                  }, state<Backend>(), state<ActiveOperations>(), text("path"), text("opId"))});
  // Takes no "opId", unlike the other rows: a save is tracked by the history, not by the active
  // operations.
  rows.push_back({"save_text", RunKind::task,
                  bind_command([&pool](Backend& backend, operations::OperationHistory& history, std::string path,
                                       std::string text, std::string revision) {
                    return save_text(backend, pool, history, path, text, revision);
                  }, state<Backend>(), state<operations::OperationHistory>(), text("path"), text("text"),
                  text("revision"))});
  // Shares ownership of both the renderers and `previews`, so that the thumbnail state carries
  // over from one call to the next.
  rows.push_back({"thumbnail", RunKind::task,
                  bind_command([&pool, renders, previews](Backend& backend, ActiveOperations& operations,
                                                          std::string path, std::string op_id) {
                    return thumbnail(*previews, backend, operations, pool, *renders, path, op_id);
                  }, state<Backend>(), state<ActiveOperations>(), text("path"), text("opId"))});
  return rows;
}

}  // namespace commands
