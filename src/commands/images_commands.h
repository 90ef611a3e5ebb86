#pragma once
/// The image commands. `reduce_images` writes a smaller JPEG or PNG copy of each selected image beside it,
/// "{stem} (reduced).{ext}", as one cancellable operation: each image is reduced in memory, written under a
/// hidden temporary name, and moved to the first free name by a rename that never replaces; the write slot
/// is held only for that move, and an image whose copy would not be smaller costs no write at all. The
/// copies are one undo record. `estimate_images` tells, for up to eight images, the size such a copy would
/// have, from samples of at most 1,024 pixels that a process-wide cache of eight keeps.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "operations/writing_run.h"
#include "operations_support/staging.h"
#include "runtime/pool.h"
#include "state/backend.h"

namespace image_reduce {
struct ImageSample;
}  // namespace image_reduce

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
/// A JSON array of `reduction_json` rows.
std::string reductions_json(const std::vector<Reduction>& reductions);
/// {"outcome", "reductions"}.
std::string reduction_reply_json(const ReductionReply& reply);

/// The managed state the image commands register, report and record in.
struct ImageServices {
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations* operations = nullptr;
  operations::EmitEvent emit;
  runtime::ElasticPool* pool = nullptr;  ///< undo captures and refresh listings run here
  operations::OperationHistory* history = nullptr;  ///< every run is recorded here; none records nothing
};

/// The step of one selected item: given the running operation, the entry and the bytes of earlier items
/// already counted as done; answers its outcome with its sizes.
using ReduceItem = std::function<operations::SizedOutcome(operations::RunningOperation&, const vfs::FileMeta&,
                                                          std::uint64_t)>;

/// The run every reduction shares once its checks passed: registers `op_id` (its refusal rejects), reports
/// progress as "Reducing …" over `plural_noun`, calls `reduce` per entry in order until cancelled, counts
/// each item as processed or failed with one error line "{name}: {message}" (dropped once cancelled,
/// but for a staged item that stayed behind), records the copies as one undo record "Reduce …", and finishes
/// with the refresh of the entries' folders, rejecting with the error lines when nothing completed. The run
/// is recorded in the history with `retry`, its failed entries the ones a retry reduces again.
Outcome<ReductionReply> run_reduction(const ImageServices& services, const Selection& selection,
                                      const std::string& op_id, std::string_view plural_noun,
                                      operations::RetryStep retry, const ReduceItem& reduce);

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

/// A retry of a recorded image reduction: `sources` (as read when it started) reduced again with its
/// options, under `op_id`.
Outcome<ReductionReply> retry_image_reduction(const ImageServices& services, const operations::ImageReductionStep& step,
                                              const std::vector<vfs::FileMeta>& sources, const std::string& op_id);

/// The samples of the eight images estimated last, least recently used first, keyed by the location text
/// and the listed size. Each entry's slot is filled once, by the first request that needs it (a file read
/// and a decode); requests for the same image meanwhile wait for it, and a failure stays remembered until
/// the entry leaves the cache. The lock is held only to look up, move or add an entry.
class SampleCache {
 public:
  static constexpr std::size_t kCapacity = 8;

  /// The sample of the image at `local_path`, listed at `location` with `size`, or the message of its read
  /// or decode.
  std::shared_ptr<const base::Result<image_reduce::ImageSample>> sample(const std::string& location,
                                                                       std::uint64_t size,
                                                                       const std::string& local_path);

 private:
  struct Slot {
    std::mutex lock;
    std::shared_ptr<const base::Result<image_reduce::ImageSample>> value;
  };
  struct Entry {
    std::string location;
    std::uint64_t size = 0;
    std::shared_ptr<Slot> slot;
  };
  std::mutex lock_;
  std::list<Entry> entries_;  ///< least recently used first
};

/// At most this many images are estimated in one call.
inline constexpr std::size_t kMaxEstimated = 8;

/// One row per selected entry, in selection order: its name, its listed size, and the estimated size of
/// its reduced copy, or none for a folder, a name that is not an image's, a file not on this computer, or
/// one that cannot be read, decoded or encoded. Rejects with the option check's message, "Estimate at most
/// 8 images at a time" or the selection's failure.
Outcome<std::vector<Reduction>> estimate_images(state::Backend& backend, SampleCache& cache,
                                                runtime::ElasticPool& pool, state::PaneSide side,
                                                const std::string& tab_id, const std::vector<std::string>& names,
                                                std::optional<std::uint32_t> max_side, std::uint8_t quality,
                                                bool to_jpeg);

/// The rows of the image commands.
std::vector<CommandRow> images_commands(runtime::ElasticPool& pool);

}  // namespace commands
