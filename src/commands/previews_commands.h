#pragma once
/// The preview commands. `thumbnail` gives the cached PNG of an item for the views; `preview_bytes` sends a file's bytes (up to 64 MiB) or one rendered PDF
/// page, `preview_text` shows a small file as text with the content revision a save needs, and `save_text`
/// writes an edited text back only over the very version that was shown.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "operations/registry.h"
#include "runtime/pool.h"
#include "state/backend.h"

namespace pdf_render {
class RenderPool;
}
namespace preview {
class Previews;
}

namespace commands {

inline constexpr std::uint64_t kPreviewFileLimit = 67'108'864;
inline constexpr std::uint64_t kRemotePdfLimit = 536'870'912;
inline constexpr std::uint64_t kRenderedPageLimit = 20'971'520;
inline constexpr std::uint64_t kLastPreviewPage = 10'000;
inline constexpr std::uint32_t kPreviewRenderBound = 1600;

/// The whole file at `path` without `page`; with it that page of a PDF rendered with its longer side 1600
/// pixels (a PDF elsewhere than on this computer copied first into a temporary folder that is removed on
/// every way out). Registered under `op_id` for its whole run, so a cancel stops a slow read or copy.
Outcome<Bytes> preview_bytes(state::Backend& backend, operations::ActiveOperations& operations,
                             runtime::WorkerPool& pool, pdf_render::RenderPool& renders, const std::string& path,
                             std::optional<std::uint64_t> page, const std::string& op_id);

/// {"text","truncated","revision"}: the first 256 KiB of `path` as text, and the content revision when the
/// text may be edited and saved here, else null.
Outcome<JsonText> preview_text(state::Backend& backend, operations::ActiveOperations& operations,
                               runtime::WorkerPool& pool, const std::string& path, const std::string& op_id);

/// {"outcome","revision"}: writes `text` over `path` when it still has `revision`, as a recorded change in
/// `history` holding the write slot,
/// and refreshes the tabs of `path` (and of the followed link's target). A refresh that fails after the file
/// was saved still answers the new revision, with the refresh's message among the outcome's errors.
Outcome<JsonText> save_text(state::Backend& backend, runtime::ElasticPool& pool,
                            operations::OperationHistory& history, const std::string& path, const std::string& text,
                            const std::string& revision);

/// The local path of the PNG thumbnail of `path`, made and kept in the cache of `previews` when missing.
/// Registered under `op_id`, so a cancel stops the wait for a queue and the read.
Outcome<JsonText> thumbnail(preview::Previews& previews, state::Backend& backend,
                            operations::ActiveOperations& operations, runtime::WorkerPool& pool,
                            pdf_render::RenderPool& renders, const std::string& path, const std::string& op_id);

/// The rows of `preview_bytes`, `preview_text`, `save_text` and `thumbnail`; renders run on `renders`, and
/// thumbnails are kept by `previews`.
std::vector<CommandRow> previews_commands(runtime::ElasticPool& pool, std::shared_ptr<pdf_render::RenderPool> renders,
                                          std::shared_ptr<preview::Previews> previews);

}  // namespace commands
