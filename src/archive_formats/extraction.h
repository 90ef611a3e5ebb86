#pragma once
/// Unpacking one archive file into a destination folder. The archive is read only through the limited
/// reader, so every read passes the operation's pause point and the 100 GiB limit; members are walked in
/// archive order and each goes through `write_member`, which holds every safety rule. The reader is chosen
/// by the kind the file name gives; only inside a compressed stream does the content decide between a TAR
/// and a single file. The first failure ends the extraction; what was written stays for the caller, which
/// unpacks into a staged folder and discards it whole.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive_formats/kinds.h"
#include "archive_formats/member_writer.h"
#include "base/result.h"
#include "operations_support/staging.h"
#include "os/files.h"
#include "os/unique_fd.h"
#include "vfs/operation_control.h"

namespace archive_formats::extract {

/// Unpacks the archive at `archive_path` of `kind` into `context.destination`. Blocks. Fails with "Archive
/// entry limit reached" past 100,000 members (ZIP, 7z and CAB before the first write; TAR after the first
/// 100,000), with the readers' and the writer's own texts (a folder it wrote into that was traded meanwhile
/// among them, found at the latest after the last member), and with "cancelled".
base::Status extract_archive(ExtractContext& context, const std::string& archive_path, ArchiveKind kind);

/// The name of the folder mode "folder" makes for an archive: the text before the last ".", a trailing
/// ".tar" (any case) dropped; "Archive" when nothing, "." or ".." is left.
std::string extract_folder_name(std::string_view file_name);

/// The archive file and the folder it lies in, each opened once; every read of the archive goes through
/// `file`, and `folder` is the destination of an extraction "here".
struct OpenedArchive {
  os::UniqueFd folder;
  os::UniqueFd file;
  std::string path;  ///< as the user sees it, for the names it gives and for messages
};

/// Opens the archive at `path` and its folder, the folder from the root following no link at any component
/// (a link on the way is refused with `os::replaced_by_link`) and the file without following a link at its
/// name, so a folder traded for a link to another one while the operation starts leads nowhere else.
base::Result<OpenedArchive> open_archive(const std::string& path);

/// Opens the destination folder `path` once from the root, following no link at any component: a link on
/// the way is refused with `os::replaced_by_link(path)`.
base::Result<os::UniqueFd> open_destination(const std::string& path);

/// What placing an unpacked archive gave: the names taken in the destination, in order, the failure that
/// stopped the moves, and what of the staging could not be removed afterwards.
struct Placed {
  std::vector<std::string> names;
  std::optional<base::Error> failure;
  std::optional<operations_support::StagingLeft> left;
};

/// One archive unpacked into a staged folder (`operations_support::kExtractPrefix`) of its destination, holding
/// "payload"; discarded with everything in it when dropped unplaced.
class Unpacked {
 public:
  explicit Unpacked(operations_support::Staging staging) : staging_(std::move(staging)) {}
  std::string payload_path() const;
  /// Mode "folder" (`folder_name` given): the payload itself under the first free form of that name;
  /// mode "here": each entry of the payload, in name order, under the first free form of its name. Every
  /// move is the rename that never replaces, relative to the destination as it was opened, and passes the
  /// operation's pause point first. Then the staging goes with whatever is left in it.
  Placed place(const std::optional<std::string>& folder_name, vfs::OperationControl& control);
  std::optional<operations_support::StagingLeft> discard() { return staging_.discard(); }
  /// The staged folder, open.
  int staging_item() const { return staging_.item(); }

 private:
  operations_support::Staging staging_;
};

/// Makes the staged folder in the open folder `destination` (noted in `journal` first), its "payload",
/// and unpacks the archive there. On a failure the staging is gone, or the answer names what remains.
tl::expected<Unpacked, operations_support::StagedFailure> extract_to_staging(const OpenedArchive& archive, int destination,
                                                                    const std::string& destination_path,
                                                                    std::shared_ptr<vfs::OperationControl> control,
                                                                    operations_support::StagingJournal* journal);

}  // namespace archive_formats::extract
