#pragma once
/// The per-item steps of the archive operations: building one archive (an item of a compression, or the one
/// output of an archive's creation) and extracting one archive. Each reaches its items through the
/// locations it is handed and answers what the item came to; the run records it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/build.h"
#include "base/result.h"
#include "operations/run.h"
#include "operations/writing_run.h"
#include "operations_support/staging.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace archive {

/// Whether a file written in the folder `folder` of a location elsewhere appears only once its writer is
/// shut down; what the router cannot tell of itself, so the caller asks the folder's own location.
using AppearsWhole = std::function<base::Result<bool>(const std::string& folder)>;

/// What every build is handed.
struct BuildParts {
  std::shared_ptr<vfs::Vfs> locations;
  operations_support::StagingJournal* journal = nullptr;  ///< where the target's folder is noted; none: not noted
  AppearsWhole appears_whole;
  runtime::WorkerPool* pool = nullptr;            ///< folder walks list here
};

/// Builds one archive of `sources` at `target`. When the target's folder is on this computer it is opened
/// here, once, a link at its name refused: the archive is staged beneath that descriptor and published
/// relative to it. Elsewhere it is written through the folder's location, whole at the target where
/// `appears_whole` says so.
tl::expected<Built, operations_support::StagedFailure> build_at(const BuildParts& parts, std::vector<vfs::FileMeta> sources,
                                                        const std::string& target, const std::string& format,
                                                        std::optional<std::string_view> password,
                                                        const std::shared_ptr<vfs::OperationControl>& control);

/// The step of one selected folder of a compression: an archive "{name}.{format}" (its first free form)
/// beside it. Answers done with the archive's location and a note of a staging that stayed behind, or
/// failed with what ended it.
operations::ItemOutcome compress_item(const BuildParts& parts, const vfs::FileMeta& folder, const std::string& format,
                                      std::optional<std::string_view> password,
                                      const std::shared_ptr<vfs::OperationControl>& control);

/// The step of one archive of an extraction: unpacked into a staging in `destination` (none: beside the
/// archive), then, holding the write slot of `running` and with the archive proved unchanged since it was
/// listed, its items placed there, or one folder named after the archive when `folder_mode`. The archive
/// and the destination are each opened once. Answers done with the placed items (the slot still held), a
/// note of a placing that stopped short and of a staging that stayed behind; or failed with what ended it.
operations::ItemOutcome extract_item(operations::RunningOperation& running, const std::shared_ptr<vfs::Vfs>& locations,
                                     const std::optional<std::string>& destination, const vfs::FileMeta& archive,
                                     bool folder_mode, operations_support::StagingJournal* journal,
                                     runtime::WorkerPool& pool);

/// The step of a compression: one archive beside each selected folder (`compress_item`).
class CompressStep : public operations::Step {
 public:
  CompressStep(BuildParts parts, std::string format, std::optional<std::string_view> password)
      : parts_(std::move(parts)), format_(std::move(format)), password_(password) {}
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& folder) override;

 private:
  BuildParts parts_;
  std::string format_;
  std::optional<std::string_view> password_;
};

/// The step of an archive's creation: one item, the archive at `target` built of every source. A build that
/// fails refuses the run as a whole, every source failed with it (what stayed staged joined to its
/// message); what stayed staged after a build is told as it stands.
class BuildStep : public operations::Step {
 public:
  BuildStep(BuildParts parts, std::string target, std::string final_name, std::string format,
            std::optional<std::string_view> password)
      : parts_(std::move(parts)), target_(std::move(target)), final_name_(std::move(final_name)),
        format_(std::move(format)), password_(password) {}
  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& archive) override;

 private:
  BuildParts parts_;
  std::string target_;
  std::string final_name_;
  std::string format_;
  std::optional<std::string_view> password_;
  std::vector<vfs::FileMeta> sources_;
};

/// The step of an extraction: each archive unpacked by `extract_item`. The members of an archive of which
/// nothing was placed are taken back off the processed count.
class ExtractStep : public operations::Step {
 public:
  ExtractStep(std::shared_ptr<vfs::Vfs> locations, std::optional<std::string> destination, bool folder_mode,
              operations_support::StagingJournal* journal, runtime::WorkerPool& pool)
      : locations_(std::move(locations)), destination_(std::move(destination)), folder_mode_(folder_mode),
        journal_(journal), pool_(&pool) {}
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& archive) override;

 private:
  std::shared_ptr<vfs::Vfs> locations_;
  std::optional<std::string> destination_;
  bool folder_mode_;
  operations_support::StagingJournal* journal_;
  runtime::WorkerPool* pool_;
};

}  // namespace archive
