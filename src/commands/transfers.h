#pragma once
/// The transfer commands: what a planned copy or move would run into (conflicts and stream losses), the
/// answer of the runs that copy and move items between any two locations (operations/transfer_run.h), and
/// the commands that start them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "commands/outcome.h"
#include "operations/policy.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "operations/transfer_entries.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "vfs/records_json.h"
#include "vfs/vfs.h"

namespace commands {

/// Each location with its last name (`Vfs::file_name`), in order; the first name that cannot be taken is
/// the failure.
Outcome<std::vector<std::pair<std::string, std::string>>> file_names_each(const vfs::Vfs& locations,
                                                                               const std::vector<std::string>& paths);

}  // namespace commands

namespace commands::transfers {

/// Dropped or clipboard paths accepted at once.
inline constexpr std::size_t kMaxDroppedEntries = 10'000;

/// One source whose name is taken in the destination.
struct Conflict {
  vfs::FileMeta source;
  vfs::FileMeta destination;
  bool can_merge = false;  ///< both are real folders

  friend bool operator==(const Conflict&, const Conflict&) = default;
};

/// {"source","destination","can_merge"}.
constexpr auto json_shape(const Conflict*) {
  using base::json_member;
  return base::json_record<Conflict>("Conflict", base::JsonForms::object, json_member<&Conflict::source>("source"),
                                     json_member<&Conflict::destination>("destination"),
                                     json_member<&Conflict::can_merge>("can_merge"));
}

/// One source of a copy that would lose its named streams.
struct StreamLoss {
  std::string path;
  std::string name;

  friend bool operator==(const StreamLoss&, const StreamLoss&) = default;
};

/// {"path","name"}.
constexpr auto json_shape(const StreamLoss*) {
  using base::json_member;
  return base::json_record<StreamLoss>("StreamLoss", base::JsonForms::object,
                                       json_member<&StreamLoss::path>("path"), json_member<&StreamLoss::name>("name"));
}

struct ConflictReport {
  std::string destination;
  std::vector<Conflict> conflicts;
  std::vector<StreamLoss> stream_loss;
  /// False when the destination is a folder of this computer whose volume has no trash a replaced entry
  /// could be kept in (`os::has_usable_trash`), read only when a name is taken: a Replace there cannot keep
  /// the previous version, and fails leaving it as it was.
  bool destination_trash = true;

  friend bool operator==(const ConflictReport&, const ConflictReport&) = default;
};

/// {"destination","conflicts","stream_loss","destination_trash"}.
constexpr auto json_shape(const ConflictReport*) {
  using base::json_member;
  return base::json_record<ConflictReport>("ConflictReport", base::JsonForms::object,
                                           json_member<&ConflictReport::destination>("destination"),
                                           json_member<&ConflictReport::conflicts>("conflicts"),
                                           json_member<&ConflictReport::stream_loss>("stream_loss"),
                                           json_member<&ConflictReport::destination_trash>("destination_trash"));
}

/// {"destination","conflicts":[{"source","destination","can_merge"}],"stream_loss":[{"path","name"}],
/// "destination_trash"}.
void serialize_conflict_report(base::JsonWriter& out, const ConflictReport& report);

/// Reads, for each source in order, whether its name is taken in `destination` (already resolved): a
/// source that would land on itself is no conflict; a taken one gives both entries' metadata. With a taken
/// name in a local folder, whether its volume has a usable trash is read through `blocking`. A copy into a
/// local folder then lists the local sources that carry named streams the destination volume cannot keep
/// (`find_stream_loss`, run through `blocking`). Any name, join or stat failure is the failure of the scan.
Outcome<ConflictReport> scan_conflicts(vfs::Vfs& locations, const TaskRunner& blocking,
                                             const std::string& destination, std::vector<std::string> sources,
                                             bool is_move);

/// Blocking. The source locations (first of each pair) whose local trees (second) hold an item with a
/// named stream, in input order, when the volume of the local folder `destination` keeps none; empty when
/// it does or its features cannot be read. Links and mount roots are never looked at or entered; what cannot
/// be read is skipped.
std::vector<std::string> find_stream_loss(const std::string& destination,
                                          const std::vector<std::pair<std::string, std::string>>& sources);

/// Turns one dropped path text into its source location: it must be a local path ("Native file exchange"),
/// is made canonical and rebuilt from its resolved parent and its name. Whether it exists is not asked.
Outcome<std::string> dropped_source(vfs::Vfs& locations, const std::string& text);

/// Turns dropped path texts into source locations: more than 10,000 fail "Too many dropped entries" before
/// any is looked at; each must be a local path ("Native file exchange"), is made canonical, rebuilt from its
/// resolved parent and its name, and must exist; repeated texts are kept once, first place kept.
Outcome<std::vector<std::string>> dropped_sources(vfs::Vfs& locations, const std::vector<std::string>& paths);

/// Blocking. True when both local paths (links followed) lie on one file system; false when either cannot
/// be read.
bool same_local_volume(const std::string& first, const std::string& second);

/// The answer of `same_volume` for two location texts.
bool same_volume(const TaskRunner& blocking, const std::string& source_dir, const std::string& dest_path);

/// What a run that did not fail gives back.
struct TransferResult {
  std::vector<std::string> names;   ///< the last name of each target done, in order
  std::vector<std::string> errors;  ///< the messages of what failed
  std::vector<OutcomeNote> notes;   ///< the messages that tell of no failure: the cancel, a merge's kept entries
  std::vector<std::string> failed;  ///< the sources a retry would take up again
  /// The kind of each of `errors`, in their order; none for a warning that came without one.
  std::vector<std::optional<base::ErrorKind>> error_kinds = {};

  friend bool operator==(const TransferResult&, const TransferResult&) = default;
};

/// The services of a run over the managed state: the backend's locations, undo history, write slot (the
/// backend keeps it alive) and write journal, the registry, the history, the progress events, and the pool
/// that captures and tree walks list on.
operations::TransferServices transfer_services(const std::shared_ptr<state::Backend>& backend,
                                               operations::ActiveOperations* operations,
                                               operations::OperationHistory* history, operations::EmitEvent emit,
                                               runtime::ElasticPool& pool);

/// `transfer_services` of a command group's own services (its `backend`, `operations`, `history`, `emit` and
/// `pool`), as every writing run of the group takes them.
template <class Services>
operations::TransferServices run_services(const Services& services) {
  return transfer_services(services.backend, services.operations, services.history, services.emit, *services.pool);
}

/// `operations::run_transfer`, its answer as the commands give it and its failure as their rejection.
Outcome<TransferResult> run_transfer_command(const operations::TransferPolicy& policy,
                                             const operations::TransferServices& services, const std::string& op_id,
                                             const std::vector<std::string>& sources,
                                             const std::string& destination, bool is_move);

/// The table rows of the transfer commands; their blocking steps start through `blocking`, their captures
/// and walks list on `pool`, which must outlive the table.
std::vector<CommandRow> transfer_commands(TaskRunner blocking, runtime::ElasticPool& pool);

}  // namespace commands::transfers
