#pragma once
/// The reduced copy of one image file, staged beside it. The image's folder is a descriptor the caller
/// opened once; the image is read from it (a link at the image's name refused) and the copy is written
/// into a staged file there (`operations_support::kImagePrefix`), under the name "{stem} (reduced).{extension}".
/// The caller publishes the copy, under the write slot, by `operations::publish_reduced`; a copy that is
/// not smaller is never written. Blocks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "image_reduce/options.h"
#include "operations/reduced_copy.h"
#include "operations/run.h"
#include "operations/writing_run.h"
#include "operations_support/staging.h"
#include "vfs/vfs.h"

namespace image_reduce {

/// Reads the image `name` of the open folder `folder` (`folder_path` for messages and the journal), reduces
/// it and, when smaller, stages the copy. A cancel seen before the copy is staged answers "cancelled".
tl::expected<operations::StagedReduction, operations_support::StagedFailure> stage_reduced_copy(
    int folder, const std::string& folder_path, const std::string& name, const ImageReduceOptions& options,
    const std::function<bool()>& is_cancelled, operations_support::StagingJournal* journal);

/// The step of one image of a reduction, from its local path to its published copy: the image's folder,
/// reached through `locations`, must be on this computer and writable; it is opened once, the copy staged
/// in it (noted in `journal`) and, holding the write slot of `running`, published beside the image. Answers
/// done with the copy's location (the slot still held) and both sizes, unchanged with the size read when
/// the copy would not be smaller, or failed with what ended it.
operations::SizedOutcome reduce_item(operations::RunningOperation& running,
                                     const std::shared_ptr<vfs::Vfs>& locations, const vfs::FileMeta& image,
                                     const ImageReduceOptions& options, operations_support::StagingJournal* journal);

}  // namespace image_reduce
