/*
 * Carries out the archive steps of an operation: packing one folder beside itself, packing all
 * sources into one archive, and unpacking an archive. Both ways of packing go through one function
 * that decides how the target's folder is reached, then hands over to build_archive. Unpacking
 * stages the members first, takes the operation's turn only afterwards, checks that the archive is
 * still the one listed and then places the result. Failures carry whatever staged data could not
 * be removed, and finished items carry it as notes.
 */
#include "archive/steps.h"

#include <cerrno>
#include <utility>

#include "archive_formats/extraction.h"
#include "location/location.h"
#include "operations_support/snapshot.h"
#include "os/beneath.h"
#include "os/item_changes.h"
#include "os/system_error.h"

namespace archive {
namespace {

constexpr std::string_view kExtracting = "Extracting archives";

// For failures with nothing left staged, hence the empty second part.
operations::ItemFailed failed(base::Error error) { return {std::move(error), std::nullopt}; }

}  // namespace

// Chooses between the two ways build_archive can stage. A local target gets its folder opened here
// and passed as a descriptor; for any other, destination keeps its default of -1, which selects
// writing through the location's own calls.
tl::expected<Built, operations_support::StagedFailure> build_at(const BuildParts& parts, std::vector<vfs::FileMeta> sources,
                                                        const std::string& target, const std::string& format,
                                                        std::optional<std::string_view> password,
                                                        const std::shared_ptr<vfs::OperationControl>& control) {
  using Failure = tl::unexpected<operations_support::StagedFailure>;
  ArchiveRequest request{std::move(sources), target, format, password, parts.journal};
  const std::optional<std::string> parent = parts.locations->breadcrumb_parent(target);
  if (!parent) return Failure({{base::ErrorKind::invalid_input, "Invalid archive target"}, std::nullopt});
  const std::optional<std::string_view> local = location::local_path_of(*parent);
  // Declared outside the branch so that it stays open until build_archive returns; the request
  // carries only the descriptor's number and does not own it.
  os::UniqueFd folder;
  if (!local) {
    // Asked for the target's folder here because the routing location cannot tell this of itself;
    // the answer decides between a hidden name with a rename and writing at the target directly.
    auto whole = parts.appears_whole(*parent);
    if (!whole) return Failure({std::move(whole.error()), std::nullopt});
    request.target_appears_whole = *whole;
  } else {
    auto opened = os::open_folder_from_root(std::string(*local));
    // ELOOP means a link was met on the way to the folder, so it gets its own message instead of
    // the plain system error.
    if (!opened && opened.error() == ELOOP) return Failure({os::replaced_by_link(*local), std::nullopt});
    if (!opened) return Failure({os::system_error(opened.error(), std::string(*local)), std::nullopt});
    folder = std::move(*opened);
    request.destination = folder.get();
    request.destination_path = std::string(*local);
  }
  return build_archive(parts.locations, request, control, *parts.pool);
}

// Packs one folder into an archive next to it: "photos" with format "tar.gz" asks for a free name
// based on "photos.tar.gz" in the parent folder.
operations::ItemOutcome compress_item(const BuildParts& parts, const vfs::FileMeta& folder, const std::string& format,
                                      std::optional<std::string_view> password,
                                      const std::shared_ptr<vfs::OperationControl>& control) {
  vfs::Vfs& locations = *parts.locations;
  const std::optional<std::string> parent = locations.breadcrumb_parent(folder.path);
  if (!parent) return failed({base::ErrorKind::invalid_input, "A root folder cannot be compressed"});
  if (!locations.capabilities(*parent).write) {
    return failed(operations::location_read_only());
  }
  auto name = locations.free_name(*parent, folder.name + "." + format);
  if (!name) return failed(std::move(name.error()));
  auto target = locations.join(*parent, *name);
  if (!target) return failed(std::move(target.error()));
  // The free name is not reserved. If something else takes it before the archive is published, the
  // build fails, since it never replaces an existing entry.
  auto built = build_at(parts, {folder}, *target, format, password, control);
  if (!built) return operations::failed_item(std::move(built.error()));
  operations::ItemDone done{{*target}, {}, std::nullopt};
  if (built->left) done.notes.push_back(operations::ItemNote::left(*built->left));
  return done;
}

// Unpacks one archive into the given destination or, without one, into the folder holding the
// archive. Every exit after staging and before placing discards what was staged.
operations::ItemOutcome extract_item(operations::RunningOperation& running, const std::shared_ptr<vfs::Vfs>& locations,
                                     const std::optional<std::string>& destination, const vfs::FileMeta& archive,
                                     bool folder_mode, operations_support::StagingJournal* journal,
                                     runtime::WorkerPool& pool) {
  operations::OperationControl& control = running.control();
  std::optional<std::string> target = destination;
  if (!target) target = locations->breadcrumb_parent(archive.path);
  if (!target) return failed({base::ErrorKind::invalid_input, "Invalid archive location"});
  if (!locations->capabilities(*target).write) {
    return failed(operations::location_read_only());
  }
  auto target_path = location::require_local_path(*target, kExtracting);
  if (!target_path) return failed(std::move(target_path.error()));
  auto archive_path = location::require_local_path(archive.path, kExtracting);
  if (!archive_path) return failed(std::move(archive_path.error()));

  // The archive and the destination are each opened once; from here on neither is reached by its path.
  auto opened = archive_formats::extract::open_archive(*archive_path);
  if (!opened) return failed(std::move(opened.error()));
  os::UniqueFd chosen;
  // Without a chosen destination the folder opened along with the archive is used, so both are
  // sure to be the same folder.
  if (destination) {
    auto folder = archive_formats::extract::open_destination(*target_path);
    if (!folder) return failed(std::move(folder.error()));
    chosen = std::move(*folder);
  }
  // Borrowed from chosen or opened, which both have to outlive the staging and the placing.
  const int into = chosen.is_open() ? chosen.get() : opened->folder.get();

  // The unpacking ends before `running` does, so a share that does not own the block is enough.
  const std::shared_ptr<operations::OperationControl> share(std::shared_ptr<void>(), &control);
  // Runs before the write slot is taken, so the slot is not held during the long part of the work.
  auto unpacked = archive_formats::extract::extract_to_staging(*opened, into, *target_path, share, journal);
  if (!unpacked) return operations::failed_item(std::move(unpacked.error()));

  // No slot means the wait was cancelled; nothing has been placed yet.
  std::optional<operations::WriteSlot> slot = running.take_turn();
  if (!slot) return operations::ItemFailed{base::cancelled().value(), unpacked->discard()};
  // Compares the archive with its listed record after unpacking and waiting, so contents from an
  // archive changed meanwhile are not placed.
  const operations_support::EntrySnapshot listed{archive, std::nullopt};
  if (auto same = operations_support::verify_unchanged(listed, locations, archive.path, pool); !same) {
    return operations::ItemFailed{std::move(same.error()), unpacked->discard()};
  }
  const std::optional<std::string> folder_name =
      folder_mode ? std::optional(archive_formats::extract::extract_folder_name(archive.name)) : std::nullopt;
  // Placing can stop partway, so names, failure and left are each handled below; names already
  // placed still count as outputs.
  archive_formats::extract::Placed placed = unpacked->place(folder_name, control);
  // The slot moves into the result and so stays held after this function returns.
  operations::ItemDone done{{}, {}, std::move(slot)};
  for (const std::string& name : placed.names) {
    if (auto moved = locations->join(*target, name)) done.outputs.push_back(std::move(*moved));
  }
  // A stop caused by the user's own cancel gets no note. Any other error is noted even when the
  // operation was cancelled too.
  if (placed.failure && !(control.is_cancelled() && placed.failure->kind == base::ErrorKind::cancelled)) {
    done.notes.push_back(operations::ItemNote::stopped(*placed.failure));
  }
  if (placed.left) done.notes.push_back(operations::ItemNote::left(*placed.left));
  return done;
}

operations::ItemOutcome CompressStep::run_item(operations::RunningOperation& running, std::size_t,
                                              const vfs::FileMeta& folder) {
  return compress_item(parts_, folder, format_, password_, running.control_share());
}

// Turns all sources into a single planned item, the archive: three sources give one item. They are
// kept in sources_, which run_item reads, so this has to run first.
base::Result<std::vector<vfs::FileMeta>> BuildStep::plan(operations::RunningOperation&, operations::OperationOutputs&,
                                                         const std::vector<vfs::FileMeta>& sources) {
  sources_ = sources;
  vfs::FileMeta archive;
  archive.name = final_name_;
  archive.path = target_;
  return std::vector<vfs::FileMeta>{std::move(archive)};
}

operations::ItemOutcome BuildStep::run_item(operations::RunningOperation& running, std::size_t,
                                            const vfs::FileMeta&) {
  auto built = build_at(parts_, sources_, target_, format_, password_, running.control_share());
  if (!built) {
    // Only the error is moved out; left is still read on the next line, where its message joins
    // the error text because the refusal has no separate place for it.
    base::Error ended = std::move(built.error().error);
    if (built.error().left) ended.message += "; " + built.error().left->message();
    // One archive of every source: each source is one a retry takes up again.
    operations::RunRefused refused{std::move(ended), {}};
    for (const vfs::FileMeta& source : sources_) refused.failed.push_back(source.path);
    return refused;
  }
  operations::ItemDone done{{}, {}, std::nullopt};
  if (built->left) done.notes.push_back(operations::ItemNote::left(*built->left));
  // Reported as an output only if the target is still there once the build has finished.
  if (parts_.locations->exists(target_)) done.outputs.push_back(target_);
  return done;
}

operations::ItemOutcome ExtractStep::run_item(operations::RunningOperation& running, std::size_t,
                                             const vfs::FileMeta& archive) {
  // The members unpacked count as processed while they are staged; an archive of which nothing was placed
  // processed nothing, so the record never counts what the failure threw away.
  const std::uint64_t before = running.control().processed.load();
  operations::ItemOutcome outcome =
      extract_item(running, locations_, destination_, archive, folder_mode_, journal_, *pool_);
  const auto* done = std::get_if<operations::ItemDone>(&outcome);
  if (std::holds_alternative<operations::ItemFailed>(outcome) || (done != nullptr && done->outputs.empty())) {
    // With 40 processed before and 25 members staged, the count stands at 65 and returns to 40
    // here.
    running.control().processed.store(before);
  }
  return outcome;
}

}  // namespace archive
