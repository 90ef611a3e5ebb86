#pragma once
/// `reduce_pdfs` rewrites each selected PDF with Ghostscript into a private temporary folder beside it and,
/// when the result is smaller, moves it beside the source as "{name} (reduced).pdf" under the first free
/// name, by a rename that never replaces; the write slot is held only for that move. A signed PDF is never
/// rewritten. The copies are one undo record.

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/images_commands.h"
#include "commands/outcome.h"
#include "runtime/pool.h"

namespace commands {

/// Rejects before registering with "Unknown PDF quality “{}”", the selection's failure, "Select PDF files
/// to reduce", "“{}” is not a PDF file" or the registry's message; then handles the files in selection
/// order, each failure one error line, and rejects with those lines when no file completed.
Outcome<ReductionReply> reduce_pdfs(const ImageServices& services, state::PaneSide side, const std::string& tab_id,
                                    const std::vector<std::string>& names, const std::string& quality,
                                    const std::string& op_id);

/// A retry of a recorded PDF reduction: `sources` (as read when it started) reduced again at its quality,
/// under `op_id`.
Outcome<ReductionReply> retry_pdf_reduction(const ImageServices& services, const operations::PdfReductionStep& step,
                                            const std::vector<vfs::FileMeta>& sources, const std::string& op_id);

/// The rows of the PDF commands.
std::vector<CommandRow> pdf_commands(runtime::ElasticPool& pool);

}  // namespace commands
