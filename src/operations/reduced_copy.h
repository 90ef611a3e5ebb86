#pragma once
/// The one frame of a reduction's item (an image, a PDF): a smaller copy of a file of this computer, made
/// beside it. The item's folder must be on this computer and writable; it is opened once, following no
/// link, and the module's transform reads the item from that descriptor and stages its copy there. Only a
/// copy that is smaller is published, under the write slot, by the first free form of its wanted name, so
/// nothing ever replaces an existing item.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "operations/run.h"
#include "operations/writing_run.h"
#include "operations_support/staging.h"
#include "vfs/vfs.h"

namespace operations {

/// The copy would not be smaller: nothing is published; `left` says what of its staging remains.
struct NotSmaller {
  std::uint64_t before = 0;
  std::optional<operations_support::StagingLeft> left = std::nullopt;
};

/// The copy waits in its staging for its name: the staged file itself (`inner` empty) or the entry `inner`
/// of a staged folder, whose rest goes once the copy is placed.
struct ReducedCopy {
  operations_support::Staging staging;
  std::string wanted_name;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::string inner = {};
};

using StagedReduction = std::variant<NotSmaller, ReducedCopy>;

/// A module's transform: reads the item from the open folder `folder` (`folder_path` for messages and the
/// journal) and stages its reduced copy there.
using StageReduction =
    std::function<tl::expected<StagedReduction, operations_support::StagedFailure>(int folder, const std::string& folder_path)>;

/// A placed copy: the name it took, and what of its staging could not be removed.
struct PlacedCopy {
  std::string name;
  std::optional<operations_support::StagingLeft> left;
};

/// Gives the staged copy the first free form of its wanted name and removes what remains of its staging.
tl::expected<PlacedCopy, operations_support::StagedFailure> publish_reduced(ReducedCopy& copy);

/// The texts a reduction's refusals carry: its action ("Reducing image size"), named where the item is
/// not on this computer, and the refusal of an item without a parent folder ("Invalid image location").
struct ReductionTexts {
  std::string_view action;
  std::string_view invalid_location;
};

/// One item of a reduction, from its location to its published copy, as the reduce step's transform:
/// answers done with the copy's location (the write slot of `running` still held) and both sizes,
/// unchanged with the size read when the copy would not be smaller, or failed with what ended it and
/// what it left.
SizedOutcome reduce_beside(RunningOperation& running, const vfs::Vfs& locations, const vfs::FileMeta& item,
                           ReductionTexts texts, const StageReduction& stage);

}  // namespace operations
