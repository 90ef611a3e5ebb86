#pragma once
/// The history's record of an upload that a kill interrupted, made at the start that finds it in the upload
/// journal.

#include <string>

#include "operations/registry.h"
#include "transfer/write_journal.h"
#include "vfs/vfs.h"

namespace operations {

/// The history's record of an upload a kill interrupted: failed, with its source to retry. Only a source on
/// this computer is read through `locations` (a server's could hold the start); a source not read makes the
/// retry say it was unavailable.
OperationRecord interrupted_upload_record(const transfer::UploadRecord& upload, vfs::Vfs& locations, std::string id);

}  // namespace operations
