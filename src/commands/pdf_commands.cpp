#include "commands/pdf_commands.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "commands/workflow.h"
#include "location/location.h"
#include "os/new_file.h"
#include "os/system_error.h"
#include "os/unix_socket.h"
#include "pdf/ghostscript.h"
#include "router/router.h"

namespace commands {
namespace {

constexpr std::string_view kReducingPdf = "Reducing PDF size";

/// How many following milliseconds a temporary folder's name may take when the one before it is taken.
constexpr int kTemporaryNameTries = 100;

bool is_pdf_name(const std::string& name) {
  return name.size() >= 4 && base::ascii_lower(name.substr(name.size() - 4)) == ".pdf";
}

/// A temporary folder inside `folder`, removed with its contents when this goes.
class TemporaryFolder {
 public:
  TemporaryFolder(router::Router& router, std::string location) : router_(router), location_(std::move(location)) {}
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() { (void)router_.delete_entry(location_, vfs::FolderDelete::with_contents); }
  const std::string& location() const { return location_; }

 private:
  router::Router& router_;
  std::string location_;
};

base::Result<std::unique_ptr<TemporaryFolder>> make_temporary_folder(router::Router& router,
                                                                     const std::string& folder) {
  const std::uint64_t millis = workflow::unix_time_millis();
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        ".plovik-pdf-" + std::to_string(os::process_id()) + "-" + std::to_string(millis + attempt);
    auto location = router.join(folder, name);
    if (!location) return base::fail(std::move(location.error()));
    auto created = router.create_dir(*location);
    if (created) return std::make_unique<TemporaryFolder>(router, std::move(*location));
    if (created.error().kind != base::ErrorKind::already_exists || attempt + 1 == kTemporaryNameTries) {
      return base::fail(std::move(created.error()));
    }
  }
}

/// One file, from the signature test to the recorded copy; its copy's size (none when not smaller) or
/// its message.
base::Result<ReducedItem> reduce_pdf(const ImageServices& services,
                                                      workflow::RunningOperation& running,
                                                      workflow::OperationOutputs& outputs, const vfs::FileMeta& entry,
                                                      pdf::PdfQuality quality, std::uint64_t done_before) {
  router::Router& router = *services.backend->router;
  auto source = router::require_local_path(entry.path, kReducingPdf);
  if (!source) return base::fail(source.error().message);
  auto signed_pdf = os::file_contains(*source, "/ByteRange");
  if (!signed_pdf) return base::fail(os::system_error(signed_pdf.error()));
  if (*signed_pdf) return base::fail("it is digitally signed, and a rewritten copy would invalidate the signature");
  const std::optional<std::string> folder = router.breadcrumb_parent(entry.path);
  if (!folder) return base::fail("Invalid PDF location");
  if (!router.capabilities(*folder).write) return base::fail(std::string(workflow::kLocationReadOnly));
  auto temporary = make_temporary_folder(router, *folder);
  if (!temporary) return base::fail(std::move(temporary.error()));
  auto written = router.join((*temporary)->location(), "reduced.pdf");
  if (!written) return base::fail(std::move(written.error()));
  auto output = router::require_local_path(*written, kReducingPdf);
  if (!output) return base::fail(output.error().message);
  const pdf::GhostscriptRun run{quality, &running.control(), entry.size, done_before};
  if (auto rewritten = pdf::run_ghostscript(*source, *output, run); !rewritten) {
    return base::fail(std::move(rewritten.error()));
  }
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(*output, error);
  if (error) return base::fail(os::system_error(error.value()));
  if (size >= entry.size) return ReducedItem{entry.size, std::nullopt};

  std::optional<workflow::WriteSlot> slot = workflow::wait_for_turn(running);
  if (!slot) return base::cancelled();
  auto name = router.free_name(*folder, entry.name.substr(0, entry.name.size() - 4) + " (reduced).pdf");
  if (!name) return base::fail(std::move(name.error()));
  auto target = router.join(*folder, *name);
  if (!target) return base::fail(std::move(target.error()));
  if (auto renamed = router.rename(*written, *target); !renamed) return base::fail(std::move(renamed.error()));
  workflow::record_output(outputs, services.backend->router, *target, *services.pool);
  return ReducedItem{entry.size, size};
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
  return run_reduction(services, *selection, op_id, "PDFs",
                       [&](workflow::RunningOperation& running, workflow::OperationOutputs& outputs,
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
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations, EventSink& sink,
                              state::PaneSide side, std::string tab_id, std::vector<std::string> names,
                              std::string quality, std::string op_id) -> Outcome<JsonText> {
                        const ImageServices services{std::move(backend), &operations, sink.emit, &pool};
                        auto reply = reduce_pdfs(services, side, tab_id, names, quality, op_id);
                        if (!reply) return tl::unexpected(std::move(reply.error()));
                        return JsonText{reduction_reply_json(*reply)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(), state<EventSink>(),
                      pane("paneId"), text("tabId"), text_list("fileNames"), text("quality"), text("opId"))});
  return rows;
}

}  // namespace commands
