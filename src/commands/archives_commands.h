#pragma once
/// The archive commands. `extract_archives` unpacks selected archives of this computer, each into a private
/// temporary folder inside the folder that receives it (before it takes the write slot, so decompression
/// overlaps other writers), then, holding the slot, checks that the archive is still the one listed and
/// moves the unpacked items into place under free names by renames that never overwrite. What it placed is
/// one undo record, "Extract archives". Every run of these commands has its record in the operation history,
/// with the archives or entries that failed, so that `retry_operation` can take them up again.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "commands/outcome.h"
#include "operations/policy.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "runtime/pool.h"
#include "state/backend.h"

namespace commands {

/// The managed state the archive commands register, report and record in.
struct ArchiveServices {
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations* operations = nullptr;
  operations::EmitEvent emit;
  runtime::ElasticPool* pool = nullptr;  ///< captures, snapshot checks and refresh listings run here
  operations::OperationHistory* history = nullptr;  ///< every run is recorded here; none records nothing
};

/// Extracts the selected archives in selection order, mode "here" (their top-level items straight into the
/// target folder) or "folder" (one new folder named by `extract_folder_name`), into `destination` or each
/// archive's own folder. Rejects before registering: "Unknown extraction method", the selection's failure,
/// "Select archives to extract", "Extracting archives is only possible for files on this computer, not on
/// remote hosts yet", "“{}” is not a supported archive", the destination's resolution or metadata failure,
/// "this location is read-only", "Choose an existing destination folder", the registry's message. Then
/// answers the outcome with one error line "{archive}: {message}" per archive that failed, or rejects with
/// those lines when nothing was placed.
Outcome<OperationOutcome> extract_archives(const ArchiveServices& services, state::PaneSide side,
                                                 const std::string& tab_id, const std::vector<std::string>& names,
                                                 const std::string& mode, const std::optional<std::string>& destination,
                                                 const std::string& op_id);

/// Makes one archive `name` (extension included, used as given) of the selected entries in the tab's folder.
/// Rejects before registering: the selection's failure, "this location is read-only", "Select entries to
/// archive", the location's refusal of the name, "Archive name already exists" for a taken name unless
/// `policy` is keep_both, which takes the first free name instead. Then registers under "Creating {}",
/// waits for the write slot (a cancel meanwhile rejects with "cancelled") and builds; a failed build rejects
/// with its message. The archive is one undo record "Create archive {}". The password never reaches a label,
/// a message or the log.
Outcome<OperationOutcome> create_archive(const ArchiveServices& services, state::PaneSide side,
                                         const std::string& tab_id, const std::vector<std::string>& names,
                                         const std::string& name, const std::string& format,
                                         operations::ConflictChoice policy, const std::optional<std::string>& password,
                                         const std::string& op_id);

/// Makes one archive "{folder}.{format}" of each selected folder, beside it under a free name, one after
/// another under one write slot. Rejects before registering: the selection's failure, "Select folders to
/// compress", "“{}” is not a folder" for a file or link. A folder that fails adds the line "{folder}:
/// {message}" and the others go on; a cancel stops before the next folder. The archives made are one undo
/// record ("Compress “{}”" or "Compress {} folders"); when none was made and some failed, the call rejects
/// with the lines joined by "\n".
Outcome<OperationOutcome> compress_folders(const ArchiveServices& services, state::PaneSide side,
                                           const std::string& tab_id, const std::vector<std::string>& names,
                                           const std::string& format, const std::optional<std::string>& password,
                                           const std::string& op_id);

/// Runs the failed `sources` of a finished extraction, archive creation or compression again through the
/// step its history record names, with that command's arguments, under `op_id`. An archive to create again
/// whose name is taken by now rejects with "Archive name already exists"; a step that keeps no way back
/// (a build with a password) rejects with "No failed entries to retry".
Outcome<OperationOutcome> retry_archive_step(const ArchiveServices& services, const operations::RetryStep& step,
                                             const std::vector<vfs::FileMeta>& sources, const std::string& op_id);

/// The rows of the archive commands.
std::vector<CommandRow> archives_commands(runtime::ElasticPool& pool);

}  // namespace commands
