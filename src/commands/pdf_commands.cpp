/*
 * Answers requests to make smaller copies of PDF files, both new ones and retries of recorded
 * ones. A new request is checked completely, first the quality and then the selection, before the
 * shared `run_reduction` gets it with a callback that reduces one file. A retry already has its
 * file list, so it only parses the recorded quality again and joins the same path. The registered
 * row unpacks the command's arguments, bundles the services and turns the reply into JSON.
 */
#include "commands/pdf_commands.h"

#include <memory>
#include <utility>

#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "operations/writing_run.h"
#include "pdf/ghostscript.h"
#include "pdf/reduced_copy.h"
#include "router/router.h"
#include "transfer/write_journal.h"

namespace commands {
namespace {

// The length test must come first: for a name of three characters `size() - 4` would wrap round
// and `substr` would throw. "Report.PDF" passes, as its last four characters are lowered before
// the comparison.
bool is_pdf_name(const std::string& name) {
  return name.size() >= 4 && base::ascii_lower(name.substr(name.size() - 4)) == ".pdf";
}

}  // namespace

Outcome<ReductionReply> reduce_pdfs(const ImageServices& services, state::PaneSide side, const std::string& tab_id,
                                    const std::vector<std::string>& names, const std::string& quality_text,
                                    const std::string& op_id) {
  const std::optional<pdf::PdfQuality> quality = pdf::parse_pdf_quality(quality_text);
  if (!quality) return failure::reject(base::ErrorKind::invalid_input, "Unknown PDF quality \u201c" + quality_text + "\u201d");
  state::Backend& backend = *services.backend;
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject(base::ErrorKind::invalid_input, "Select PDF files to reduce");
  // The whole selection is tested before any work starts, so one folder or one other file among
  // ten PDFs rejects the request and leaves the nine others untouched.
  for (const vfs::FileMeta& entry : selection->entries) {
    if (entry.is_dir || !is_pdf_name(entry.name)) {
      return failure::reject(base::ErrorKind::invalid_input, "\u201c" + entry.name + "\u201d is not a PDF file");
    }
  }
  // Keeps the quality as the text that was given, not the parsed value; `retry_pdf_reduction`
  // parses that text again and takes the location as its selection's.
  const operations::PdfReductionStep retry{quality_text, selection->location};
  return run_reduction(services, *selection, op_id, "PDFs", retry,
                       [&](operations::RunningOperation& running, const vfs::FileMeta& entry,
                           std::uint64_t done_before) {
                         return pdf::reduce_pdf_item(running, services.backend->router, entry, *quality, done_before,
                                                     services.backend->write_journal.get());
                       });
}

Outcome<ReductionReply> retry_pdf_reduction(const ImageServices& services, const operations::PdfReductionStep& step,
                                            const std::vector<vfs::FileMeta>& sources, const std::string& op_id) {
  const std::optional<pdf::PdfQuality> quality = pdf::parse_pdf_quality(step.quality);
  if (!quality) return failure::reject(base::ErrorKind::invalid_input, "Unknown PDF quality \u201c" + step.quality + "\u201d");
  // The recorded location and the given sources form the selection directly: no tab is consulted,
  // and the file names are not tested again.
  return run_reduction(services, Selection{step.tab_location, sources}, op_id, "PDFs", step,
                       [&](operations::RunningOperation& running, const vfs::FileMeta& entry,
                           std::uint64_t done_before) {
                         return pdf::reduce_pdf_item(running, services.backend->router, entry, *quality, done_before,
                                                     services.backend->write_journal.get());
                       });
}

std::vector<CommandRow> pdf_commands(runtime::ElasticPool& pool) {
  using operations::ActiveOperations;
  using operations::EventSink;
  std::vector<CommandRow> rows;
  // The bindings at the end are matched to the lambda's parameters by position, so both lists must
  // change together. `pool` is captured by reference and has to outlive the rows.
  rows.push_back({"reduce_pdfs", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                              operations::OperationHistory& history, EventSink& sink, state::PaneSide side,
                              std::string tab_id, std::vector<std::string> names, std::string quality,
                              std::string op_id) -> Outcome<JsonText> {
                        // The services own a share of the back end for the length of the call,
                        // while the other members point at state owned elsewhere. The initializers
                        // follow the member order of `ImageServices`.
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
