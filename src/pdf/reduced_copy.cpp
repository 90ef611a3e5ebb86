/*
 * Makes a smaller copy of one PDF inside a staging folder. The source is opened once, and both the
 * signature check and Ghostscript reach it through a path to that descriptor, so they see the same
 * file even if its name is given to another meanwhile. The copy is handed on still staged, and
 * only when it is smaller than the source size given.
 */
#include "pdf/reduced_copy.h"

#include <cerrno>
#include <utility>

#include "os/beneath.h"
#include "os/item_changes.h"
#include "os/new_file.h"
#include "os/system_error.h"
#include "os/unix_socket.h"

namespace pdf {
namespace {

constexpr std::string_view kOutputName = "reduced.pdf";

/// The open descriptor `fd` of this process as a path another process (Ghostscript) can open.
std::string descriptor_path(int fd) { return "/proc/" + std::to_string(os::process_id()) + "/fd/" + std::to_string(fd); }

}  // namespace

tl::expected<operations::StagedReduction, operations_support::StagedFailure> stage_reduced_pdf(
    int folder, const std::string& folder_path, const std::string& name, const GhostscriptRun& run,
    operations_support::StagingJournal* journal) {
  using Failure = tl::unexpected<operations_support::StagedFailure>;
  const auto failed = [](base::Error error) { return Failure({std::move(error), std::nullopt}); };
  // The last four characters are cut off at the end to build the new name; with a shorter name
  // that length would wrap round.
  if (name.size() < 4) return failed({base::ErrorKind::invalid_input, "Invalid PDF name"});
  auto source = os::open_file_nofollow_at(folder, name);
  if (!source) {
    const int code = source.error() == os::kNotRegularFile ? EINVAL : source.error();
    return failed(os::system_error(code));
  }
  const std::string source_path = descriptor_path(source->get());
  auto signed_pdf = os::file_contains(source_path, "/ByteRange");
  if (!signed_pdf) return failed(os::system_error(signed_pdf.error()));
  // A /ByteRange entry belongs to a digital signature, which covers the exact bytes of the file
  // and would not survive a rewrite.
  if (*signed_pdf) return failed({base::ErrorKind::invalid_input, std::string(kSignedPdf)});

  auto staging = operations_support::Staging::create(folder, folder_path, operations_support::kPdfPrefix,
                                             operations_support::StagedKind::folder, journal);
  if (!staging) return failed(std::move(staging.error()));
  // This path and the source's name descriptors of this process, so both must stay open until
  // Ghostscript has ended.
  const std::string output = descriptor_path(staging->item()) + "/" + std::string(kOutputName);
  if (auto rewritten = run_ghostscript(source_path, output, run); !rewritten) {
    // From here on a failure also carries the result of discard; the earlier ones had nothing
    // staged to report.
    return Failure({std::move(rewritten.error()), staging->discard()});
  }
  auto made = os::open_file_nofollow_at(staging->item(), std::string(kOutputName));
  if (!made) {
    const int code = made.error() == os::kNotRegularFile ? EINVAL : made.error();
    return Failure({os::system_error(code), staging->discard()});
  }
  auto status = os::stat_fd(made->get());
  if (!status) return Failure({os::system_error(status.error()), staging->discard()});
  const std::uint64_t before = run.source_size;
  // An equal size is no gain either: 500 bytes made from 500 are discarded.
  if (status->size >= before) return operations::NotSmaller{before, staging->discard()};
  // The staging folder moves into the result, so discarding or using it is now up to the caller.
  // The name scan.pdf becomes "scan (reduced).pdf".
  return operations::ReducedCopy{std::move(*staging), name.substr(0, name.size() - 4) + " (reduced).pdf", before,
                                 status->size, std::string(kOutputName)};
}

operations::SizedOutcome reduce_pdf_item(operations::RunningOperation& running,
                                         const std::shared_ptr<vfs::Vfs>& locations, const vfs::FileMeta& entry,
                                         PdfQuality quality, std::uint64_t done_before,
                                         operations_support::StagingJournal* journal) {
  const GhostscriptRun run{quality, &running.control(), entry.size, done_before};
  // The lambda borrows run and entry by reference, so it must not be called after this function
  // returns.
  return operations::reduce_beside(running, *locations, entry, {"Reducing PDF size", "Invalid PDF location"},
                                   [&](int folder, const std::string& folder_path) {
                                     return stage_reduced_pdf(folder, folder_path, entry.name, run, journal);
                                   });
}

}  // namespace pdf
