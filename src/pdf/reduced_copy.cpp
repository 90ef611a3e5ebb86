#include "pdf/reduced_copy.h"

#include <cerrno>
#include <utility>

#include "location/location.h"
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

tl::expected<StagedPdf, operations::StagedFailure> stage_reduced_pdf(int folder, const std::string& folder_path,
                                                                     const std::string& name,
                                                                     const GhostscriptRun& run,
                                                                     operations::StagingJournal* journal) {
  using Failure = tl::unexpected<operations::StagedFailure>;
  const auto failed = [](base::Error error) { return Failure({std::move(error), std::nullopt}); };
  if (name.size() < 4) return failed({base::ErrorKind::invalid_input, "Invalid PDF name"});
  auto source = os::open_file_nofollow_at(folder, name);
  if (!source) {
    const int code = source.error() == os::kNotRegularFile ? EINVAL : source.error();
    return failed(os::system_error(code));
  }
  const std::string source_path = descriptor_path(source->get());
  auto signed_pdf = os::file_contains(source_path, "/ByteRange");
  if (!signed_pdf) return failed(os::system_error(signed_pdf.error()));
  if (*signed_pdf) return failed({base::ErrorKind::invalid_input, std::string(kSignedPdf)});

  auto staging = operations::Staging::create(folder, folder_path, operations::kPdfPrefix,
                                             operations::StagedKind::folder, journal);
  if (!staging) return failed(std::move(staging.error()));
  const std::string output = descriptor_path(staging->item()) + "/" + std::string(kOutputName);
  if (auto rewritten = run_ghostscript(source_path, output, run); !rewritten) {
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
  if (status->size >= before) return PdfNotSmaller{before, staging->discard()};
  return PdfStaged{std::move(*staging), name.substr(0, name.size() - 4) + " (reduced).pdf", before, status->size};
}

tl::expected<PdfPublished, operations::StagedFailure> publish_reduced_pdf(PdfStaged& copy) {
  auto name = copy.staging.publish(std::string(kOutputName), copy.wanted_name, operations::Staging::Naming::first_free);
  std::optional<operations::StagingLeft> left = copy.staging.discard();
  if (!name) return tl::unexpected(operations::StagedFailure{std::move(name.error()), std::move(left)});
  return PdfPublished{std::move(*name), std::move(left)};
}

operations::SizedOutcome reduce_pdf_item(operations::RunningOperation& running,
                                         const std::shared_ptr<vfs::Vfs>& locations, const vfs::FileMeta& entry,
                                         PdfQuality quality, std::uint64_t done_before,
                                         operations::StagingJournal* journal) {
  constexpr std::string_view kReducingPdf = "Reducing PDF size";
  const auto failed = [](base::Error error) {
    return operations::SizedOutcome{operations::ItemFailed{std::move(error), std::nullopt}};
  };
  if (auto source = location::require_local_path(entry.path, kReducingPdf); !source) {
    return failed(std::move(source.error()));
  }
  const std::optional<std::string> folder = locations->breadcrumb_parent(entry.path);
  if (!folder) return failed({base::ErrorKind::invalid_input, "Invalid PDF location"});
  if (!locations->capabilities(*folder).write) {
    return failed({base::ErrorKind::permission, std::string(operations::kLocationReadOnly)});
  }
  auto folder_path = location::require_local_path(*folder, kReducingPdf);
  if (!folder_path) return failed(std::move(folder_path.error()));
  // The folder is opened once: the source is read from it and the copy staged and placed in it.
  auto opened = os::open_folder_from_root(*folder_path);
  if (!opened && opened.error() == ELOOP) return failed(os::replaced_by_link(*folder_path));
  if (!opened) return failed(os::system_error(opened.error()));
  const GhostscriptRun run{quality, &running.control(), entry.size, done_before};
  auto staged = stage_reduced_pdf(opened->get(), *folder_path, entry.name, run, journal);
  if (!staged) return {operations::failed_item(std::move(staged.error()))};
  if (auto* same = std::get_if<PdfNotSmaller>(&*staged)) {
    operations::ItemUnchanged unchanged;
    if (same->left) unchanged.notes.push_back(operations::ItemNote::left(*same->left));
    return {std::move(unchanged), entry.size, std::nullopt};
  }
  auto& copy = std::get<PdfStaged>(*staged);
  std::optional<operations::WriteSlot> slot = running.take_turn();
  if (!slot) return {operations::ItemFailed{base::cancelled().value(), copy.staging.discard()}};
  auto published = publish_reduced_pdf(copy);
  if (!published) return {operations::failed_item(std::move(published.error()))};
  operations::ItemDone done{{}, {}, std::move(slot)};
  if (auto target = locations->join(*folder, published->name)) done.outputs.push_back(std::move(*target));
  if (published->left) done.notes.push_back(operations::ItemNote::left(*published->left));
  return {std::move(done), copy.before, copy.after};
}

}  // namespace pdf
