#pragma once
/// The reduced copy of one PDF, staged beside it. The PDF's folder is a descriptor the caller opened once;
/// the source is opened from it (a link at its name refused) and Ghostscript reads that open file and writes
/// into a staged folder there (`operations_support::kPdfPrefix`), both reached through this process's descriptors,
/// never by the folder's path. The caller publishes the copy, under the write slot, by
/// `operations::publish_reduced`; a copy that is not smaller is never published. Blocks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "operations/reduced_copy.h"
#include "operations/run.h"
#include "operations/writing_run.h"
#include "operations_support/staging.h"
#include "pdf/ghostscript.h"
#include "vfs/vfs.h"

namespace pdf {

inline constexpr std::string_view kSignedPdf =
    "it is digitally signed, and a rewritten copy would invalidate the signature";

/// Checks that the PDF `name` of the open folder `folder` carries no signature, rewrites it with `run`
/// into a staged folder beside it and measures the copy, whose name is "{stem} (reduced).pdf".
tl::expected<operations::StagedReduction, operations_support::StagedFailure> stage_reduced_pdf(
    int folder, const std::string& folder_path, const std::string& name, const GhostscriptRun& run,
    operations_support::StagingJournal* journal);

/// The step of one PDF of a reduction, from its local path to its published copy: the PDF's folder, reached
/// through `locations`, must be on this computer and writable; it is opened once, the copy rewritten at
/// `quality` into a staging there (noted in `journal`; the progress of `running` goes on from `done_before`
/// bytes) and, holding the write slot of `running`, published beside the PDF. Answers done with the copy's
/// location (the slot still held) and both sizes, unchanged with the PDF's size when the copy would not be
/// smaller, each with a note of a staging that stayed behind, or failed with what ended it.
operations::SizedOutcome reduce_pdf_item(operations::RunningOperation& running,
                                         const std::shared_ptr<vfs::Vfs>& locations, const vfs::FileMeta& entry,
                                         PdfQuality quality, std::uint64_t done_before,
                                         operations_support::StagingJournal* journal);

}  // namespace pdf
