#include "commands/pdf_commands.h"

#include <memory>
#include <utility>

#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "location/location.h"
#include "operations/writing_run.h"
#include "os/item_changes.h"
#include "os/system_error.h"
#include "os/unix_socket.h"
#include "pdf/ghostscript.h"
#include "pdf/reduced_copy.h"
#include "router/router.h"
#include "transfer/write_journal.h"

namespace commands {
namespace {

constexpr std::string_view kReducingPdf = "Reducing PDF size";

bool is_pdf_name(const std::string& name) {
  return name.size() >= 4 && base::ascii_lower(name.substr(name.size() - 4)) == ".pdf";
}

/// One file, from the signature test to the recorded copy; its copy's size (none when not smaller) or
/// what ended it.
tl::expected<ReducedItem, operations::StagedFailure> reduce_pdf(const ImageServices& services,
                                                               operations::RunningOperation& running,
                                                               operations::OperationOutputs& outputs,
                                                               const vfs::FileMeta& entry, pdf::PdfQuality quality,
                                                               std::uint64_t done_before) {
  using Failure = tl::unexpected<operations::StagedFailure>;
  const auto failed = [](base::Error error) { return Failure({std::move(error), std::nullopt}); };
  router::Router& router = *services.backend->router;
  if (auto source = router::require_local_path(entry.path, kReducingPdf); !source) {
    return failed({base::ErrorKind::unsupported, source.error().message});
  }
  const std::optional<std::string> folder = router.breadcrumb_parent(entry.path);
  if (!folder) return failed({base::ErrorKind::invalid_input, "Invalid PDF location"});
  if (!router.capabilities(*folder).write) {
    return failed({base::ErrorKind::permission, std::string(operations::kLocationReadOnly)});
  }
  auto folder_path = router::require_local_path(*folder, kReducingPdf);
  if (!folder_path) return failed({base::ErrorKind::unsupported, folder_path.error().message});
  // The folder is opened once: the source is read from it and the copy staged and placed in it.
  auto opened = os::open_folder_nofollow_at(os::kCurrentFolder, *folder_path);
  if (!opened) return failed(os::system_error(opened.error()));
  const pdf::GhostscriptRun run{quality, &running.control(), entry.size, done_before};
  auto staged = pdf::stage_reduced_pdf(opened->get(), *folder_path, entry.name, run, services.backend->write_journal.get());
  if (!staged) return Failure(std::move(staged.error()));
  if (auto* same = std::get_if<pdf::PdfNotSmaller>(&*staged)) {
    if (same->left) operations::push_operation_error(outputs, entry.name, same->left->message());
    return ReducedItem{entry.size, std::nullopt};
  }
  auto& copy = std::get<pdf::PdfStaged>(*staged);
  std::optional<operations::WriteSlot> slot = running.take_turn();
  if (!slot) return Failure({base::cancelled().value(), copy.staging.discard()});
  auto published = pdf::publish_reduced_pdf(copy);
  if (!published) return Failure(std::move(published.error()));
  if (auto target = router.join(*folder, published->name)) {
    operations::record_output(outputs, services.backend->router, *target, *services.pool);
  }
  if (published->left) operations::push_operation_error(outputs, entry.name, published->left->message());
  return ReducedItem{copy.before, copy.after};
}

}  // namespace

Outcome<ReductionReply> reduce_pdfs(const ImageServices& services, state::PaneSide side, const std::string& tab_id,
                                    const std::vector<std::string>& names, const std::string& quality_text,
                                    const std::string& op_id) {
  const std::optional<pdf::PdfQuality> quality = pdf::parse_pdf_quality(quality_text);
  if (!quality) return failure::reject("Unknown PDF quality \u201c" + quality_text + "\u201d");
  state::Backend& backend = *services.backend;
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject("Select PDF files to reduce");
  for (const vfs::FileMeta& entry : selection->entries) {
    if (entry.is_dir || !is_pdf_name(entry.name)) {
      return failure::reject("\u201c" + entry.name + "\u201d is not a PDF file");
    }
  }
  const operations::PdfReductionStep retry{quality_text, selection->location};
  return run_reduction(services, *selection, op_id, "PDFs", retry,
                       [&](operations::RunningOperation& running, operations::OperationOutputs& outputs,
                           const vfs::FileMeta& entry, std::uint64_t done_before) {
                         return reduce_pdf(services, running, outputs, entry, *quality, done_before);
                       });
}

Outcome<ReductionReply> retry_pdf_reduction(const ImageServices& services, const operations::PdfReductionStep& step,
                                            const std::vector<vfs::FileMeta>& sources, const std::string& op_id) {
  const std::optional<pdf::PdfQuality> quality = pdf::parse_pdf_quality(step.quality);
  if (!quality) return failure::reject("Unknown PDF quality \u201c" + step.quality + "\u201d");
  return run_reduction(services, Selection{step.tab_location, sources}, op_id, "PDFs", step,
                       [&](operations::RunningOperation& running, operations::OperationOutputs& outputs,
                           const vfs::FileMeta& entry, std::uint64_t done_before) {
                         return reduce_pdf(services, running, outputs, entry, *quality, done_before);
                       });
}

std::vector<CommandRow> pdf_commands(runtime::ElasticPool& pool) {
  using operations::ActiveOperations;
  using operations::EventSink;
  std::vector<CommandRow> rows;
  rows.push_back({"reduce_pdfs", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                              operations::OperationHistory& history, EventSink& sink, state::PaneSide side,
                              std::string tab_id, std::vector<std::string> names, std::string quality,
                              std::string op_id) -> Outcome<JsonText> {
                        const ImageServices services{std::move(backend), &operations, sink.emit, &pool, &history};
                        auto reply = reduce_pdfs(services, side, tab_id, names, quality, op_id);
                        if (!reply) return tl::unexpected(std::move(reply.error()));
                        return JsonText{reduction_reply_json(*reply)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(),
                      state<operations::OperationHistory>(), state<EventSink>(), pane("paneId"), text("tabId"),
                      text_list("fileNames"), text("quality"), text("opId"))});
  return rows;
}

}  // namespace commands
