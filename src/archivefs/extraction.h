#pragma once
/// Unpacking one archive file into a destination folder. The archive is read only through the limited
/// reader, so every read passes the operation's pause point and the 100 GiB limit; members are walked in
/// archive order and each goes through `write_member`, which holds every safety rule. The reader is chosen
/// by the kind the file name gives; only inside a compressed stream does the content decide between a TAR
/// and a single file. The first failure ends the extraction; what was written stays for the caller, which
/// unpacks into a private temporary folder and discards it whole.

#include <memory>
#include <string>
#include <string_view>

#include "archivefs/kinds.h"
#include "archivefs/member_writer.h"
#include "base/result.h"
#include "os/files.h"
#include "os/unique_fd.h"
#include "vfs/operation_control.h"

namespace archivefs::extract {

/// Unpacks the archive at `archive_path` of `kind` into `context.destination`. Blocks. Fails with "Archive
/// entry limit reached" past 100,000 members (ZIP, 7z and CAB before the first write; TAR after the first
/// 100,000), with the readers' and the writer's own texts, and with "cancelled".
base::Status extract_archive(ExtractContext& context, const std::string& archive_path, ArchiveKind kind);

/// The name of the folder mode "folder" makes for an archive: the text before the last ".", a trailing
/// ".tar" (any case) dropped; "Archive" when nothing, "." or ".." is left.
std::string extract_folder_name(std::string_view file_name);

/// The private folder ".plovik-extract-XXXXXX" (mode 0700) inside a target folder, holding "payload", into
/// which one archive is unpacked. Removed with everything in it, never following a link, by `remove` or
/// when destroyed.
class TemporaryFolder {
 public:
  TemporaryFolder(os::UniqueFd target, std::string target_path, std::string name);
  TemporaryFolder(TemporaryFolder&&) = default;
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder();

  /// The target folder as it was opened when the temporary folder was made in it.
  int target() const { return target_.get(); }
  const std::string& name() const { return name_; }
  std::string path() const;
  std::string payload_path() const;

  /// Removes the folder; fails with "Temporary folder remains at {path}: {system text}".
  base::Status remove();
  /// Removes the folder; answers the system's failure.
  os::SysResult<void> remove_tree();

 private:
  os::UniqueFd target_;
  std::string target_path_;
  std::string name_;
  bool removed_ = false;
};

/// Makes the temporary folder in `target_folder` and its "payload", and unpacks the archive there. On a
/// failure the temporary folder is gone (or the message says that it could not be removed).
base::Result<TemporaryFolder> extract_to_temporary(const std::string& archive_path, const std::string& target_folder,
                                                   std::shared_ptr<vfs::OperationControl> control);

}  // namespace archivefs::extract
