#pragma once
/// The image commands. `reduce_images` writes a smaller JPEG or PNG copy of each selected image beside it,
/// "{stem} (reduced).{ext}", as one cancellable operation: each image is reduced in memory, written under a
/// hidden temporary name, and moved to the first free name by a rename that never replaces; the write slot
/// is held only for that move, and an image whose copy would not be smaller costs no write at all. The
/// copies are one undo record. `estimate_images` tells, for up to eight images, the size such a copy would
/// have, from samples of at most 1,024 pixels that a process-wide cache of eight keeps.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "commands/outcome.h"
#include "image_reduce/options.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "runtime/pool.h"
#include "state/backend.h"

namespace commands {

/// One image or PDF handled: its name, its size as read, and the size of the copy written (none when the
/// copy would not have been smaller).
struct Reduction {
  std::string name;
  std::uint64_t before = 0;
  std::optional<std::uint64_t> after;
};

struct ReductionReply {
  OperationOutcome outcome;
  std::vector<Reduction> reductions;
};

/// {"name", "before", "after"} with "after" null when absent.
std::string reduction_json(const Reduction& reduction);
/// {"outcome", "reductions"}.
std::string reduction_reply_json(const ReductionReply& reply);

/// The managed state the image commands register, report and record in.
struct ImageServices {
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations* operations = nullptr;
  operations::EmitEvent emit;
  runtime::ElasticPool* pool = nullptr;  ///< undo captures and refresh listings run here
};

/// The arguments of `reduce_images`.
struct ReduceImagesRequest {
  state::PaneSide side = state::PaneSide::left;
  std::string tab_id;
  std::vector<std::string> names;
  std::optional<std::uint32_t> max_side;
  std::uint8_t quality = 0;
  bool to_jpeg = false;
  std::string op_id;
};

/// Rejects before registering with the option check's message, the selection's failure, "Select images
/// to reduce", "“{}” is not a JPEG or PNG image" (a folder, or a name without a jpg, jpeg or png
/// extension) or the registry's message. Then handles the images in selection order; each failure is one
/// error line "{name}: {message}" (dropped once the operation is cancelled), and when no image completed
/// the call rejects with those lines.
Outcome<ReductionReply> reduce_images(const ImageServices& services, const ReduceImagesRequest& request);

/// The rows of the image commands.
std::vector<CommandRow> images_commands(runtime::ElasticPool& pool);

}  // namespace commands
