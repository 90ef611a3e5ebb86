/*
 * Carries out desktop integration actions as journalled edits of application entry files and of
 * mimeapps.list. A run takes the lock, loads the journal, lets carry_out choose the steps and then
 * measures the status from the files themselves. apply_group and revert_group are the two
 * directions of a change, and both reach the disk through read_value and write_value, which hide
 * whether a value is a whole file or one key. The journal is the shared state: it is saved before
 * a value is set and again after one is taken back, so an interrupted run leaves a record that a
 * later run can finish from.
 */
#include "windows_integration/integration.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/json_write.h"
#include "base/unicode.h"
#include "config/config.h"
#include "os/child_process.h"
#include "os/desktop_entries.h"
#include "os/file_lock.h"
#include "os/files.h"
#include "os/new_file.h"
#include "os/private_folder.h"
#include "os/self_spawn.h"
#include "os/system_error.h"
#include "os/user_dirs.h"
#include "os/whole_file.h"
#include "store/atomic_file.h"

namespace windows_integration {
namespace {

constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr std::string_view kUpdateFailed = "Could not update desktop integration: ";

// EFBIG becomes a limit error with a fixed text; other codes keep the system's message and the
// path.
base::Error update_failure(int error, const std::string& path) {
  if (error == EFBIG) return {base::ErrorKind::limit, "Desktop integration file is too large"};
  return {os::error_kind(error), std::string(kUpdateFailed) + os::error_text(error) + ": " + path};
}

base::Error update_failure(const base::Error& error) {
  return {error.kind, std::string(kUpdateFailed) + error.message};
}

// ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either. Both
// codes count as absence, not as failure.
bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

std::string text_of(const Value& value) { return std::string(value.bytes.begin(), value.bytes.end()); }

// The group and key of a mimeapps.list value: the name's text before and after its first "/".
std::pair<std::string, std::string> key_of(const std::string& name) {
  // Only the first slash splits, because MIME types contain one themselves: "Default
  // Applications/inode/directory" gives "Default Applications" and "inode/directory". A name
  // without a slash becomes a group with an empty key.
  const std::size_t slash = name.find('/');
  if (slash == std::string::npos) return {name, ""};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

std::string mimeapps_file(const Places& places) { return places.config_home + "/" + std::string(kMimeAppsPath); }

// The text of a file, "" when it is missing.
base::Result<std::string> read_text(const std::string& path, os::FinalLink link, bool& exists) {
  auto text = os::read_file(path, kMaxFileBytes, link);
  // Lets the caller tell an empty file from a missing one, since both return "".
  exists = static_cast<bool>(text);
  if (text) return std::move(*text);
  if (is_missing(text.error())) return std::string();
  return base::fail(update_failure(text.error(), path));
}

// The pointer leads into journal.changes, so adding or erasing a Change may invalidate it. Null
// means that the value is not recorded.
Change* change_at(Journal& journal, const std::string& path, const std::string& name) {
  for (Change& change : journal.changes) {
    if (change.path == path && change.name == name) return &change;
  }
  return nullptr;
}

bool has_group(const Journal& journal, Group group) {
  return std::any_of(journal.changes.begin(), journal.changes.end(),
                     [group](const Change& change) { return change.group == group; });
}

// File managers read a cache of which entries open which types; the tool that rebuilds it may be missing,
// and then there is nothing to refresh.
void refresh_entry_cache(const Places& places) {
  const std::string folder = places.data_home + "/applications";
  auto found = os::stat_at(os::kCurrentFolder, folder, os::LinkMode::follow);
  if (!found || !found->is_dir()) return;
  auto child = os::ChildProcess::spawn({{"update-desktop-database", folder},
                                        os::ChildStream::null,
                                        os::ChildStream::null,
                                        os::ChildStream::null});
  // Waits for the tool to exit but does not look at how it ended, so a failed refresh does not
  // fail the action.
  if (child) (*child)->wait_for_exit();
}

base::Status carry_out(std::string_view action, const Places& places, Journal& journal, const std::string& program) {
  if (action == "status") return {};
  const bool ours = journal.executable == program;
  if (action == "uninstall" && !ours) return {};
  // Install is the one action that may take over a journal naming another program. Uninstall by a
  // program that does not own the journal has already returned as a success with nothing changed;
  // the rest are refused here, before any file is touched.
  if (action != "install" && !ours) {
    return base::fail(base::ErrorKind::other,
                      "Desktop integration belongs to another Plovik installation: " + journal.executable);
  }
  if (action == "folders-on" || action == "restore" || action == "uninstall") {
    // Runs before the first write, so a refusal leaves everything as it was found. Without a
    // recorded previous value, a later revert would have nothing to give back.
    if (auto checked = check_folder_defaults(places, journal); !checked) return checked;
  }
  if (action == "install") {
    // apply_group skips values that are already right and does not record them. Adopting them
    // first is what lets a later menu-off or uninstall remove them.
    if (auto adopted = adopt_menu_entries(places, journal, program); !adopted) return adopted;
    // Install renews the folder defaults only when the journal already holds some; it does not
    // turn them on by itself.
    const bool had_folders = has_group(journal, Group::folders);
    journal.executable = program;
    // The new owner is saved before any value changes, so a run stopped later leaves a journal
    // that this program may continue with.
    if (auto written = write_journal(places.config_folder, journal); !written) return written;
    // An earlier menu-off is kept here: installing again does not bring the menu entry back.
    if (journal.menu_enabled) {
      if (auto applied = apply_group(places, journal, Group::menu, program, /*reinstall=*/true); !applied) {
        return applied;
      }
    }
    if (had_folders) return apply_group(places, journal, Group::folders, program, /*reinstall=*/true);
    return {};
  }
  // Both directions first adopt and revert, so menu-off also removes an entry the journal had not
  // recorded, and menu-on starts from the restored values and records them afresh.
  if (action == "menu-on" || action == "menu-off") {
    if (auto adopted = adopt_menu_entries(places, journal, program); !adopted) return adopted;
    if (auto reverted = revert_group(places, journal, Group::menu); !reverted) return reverted;
    // Saved before the values are written: if the run stops inside apply_group, the next install
    // still sees the menu as wanted and completes it.
    journal.menu_enabled = action == "menu-on";
    if (auto written = write_journal(places.config_folder, journal); !written) return written;
    if (action == "menu-on") return apply_group(places, journal, Group::menu, program, /*reinstall=*/false);
    return {};
  }
  if (action == "folders-on") {
    if (auto reverted = revert_group(places, journal, Group::folders); !reverted) return reverted;
    return apply_group(places, journal, Group::folders, program, /*reinstall=*/false);
  }
  if (action == "restore") return revert_group(places, journal, Group::folders);
  if (action == "uninstall") {
    if (auto reverted = revert_group(places, journal, Group::folders); !reverted) return reverted;
    if (auto adopted = adopt_menu_entries(places, journal, program); !adopted) return adopted;
    if (auto reverted = revert_group(places, journal, Group::menu); !reverted) return reverted;
    // The journal goes last. When an earlier step fails, it still lists the Changes not yet
    // reverted, and uninstall can be run again.
    return remove_journal(places.config_folder);
  }
  // Reached only when the journal belongs to this program; otherwise an unknown action already
  // failed the ownership test above.
  return base::fail(base::ErrorKind::invalid_input, std::string(kUnknownAction));
}

}  // namespace

base::Result<Places> user_places() {
  auto config = config::Config::create();
  if (!config) return base::fail(std::move(config.error()));
  // The parent is taken from the path's text: /home/u/.config/app gives /home/u/.config.
  const std::string config_home = std::filesystem::path(config->dir()).parent_path().string();
  std::optional<std::string> home = os::home_folder();
  if (!home) home = os::account_home_folder();
  std::string data_home = os::data_home(home.value_or(""));
  // A relative folder would depend on the directory the process was started in, so it is refused,
  // also when no home folder was found to build an absolute one from.
  if (!data_home.starts_with('/')) {
    return base::fail(base::ErrorKind::not_found, "cannot locate user data directory");
  }
  return Places{config->dir(), config_home, std::move(data_home)};
}

std::string status_json(const IntegrationStatus& status) {
  base::JsonWriter out;
  out.begin_object()
      .key("context_menu")
      .value(status.context_menu)
      .key("context_menu_partial")
      .value(status.context_menu_partial)
      .key("folders")
      .value(status.folders)
      .key("folders_partial")
      .value(status.folders_partial)
      .key("can_restore")
      .value(status.can_restore)
      .key("other_installation")
      .value(status.other_installation)
      .end_object();
  return out.take();
}

base::Result<IntegrationStatus> run(std::string_view action) {
  auto places = user_places();
  if (!places) return base::fail(std::move(places.error()));
  auto program = os::running_program_path();
  if (!program) return base::fail(os::error_kind(program.error()), os::error_text(program.error()));
  return run(action, *places, *program);
}

base::Result<IntegrationStatus> run(std::string_view action, const Places& places, const std::string& program) {
  // The folder has to exist before the lock file can be created in it.
  if (auto made = os::make_private_folders(places.config_folder); !made) return base::fail(std::move(made.error()));
  // The lock stays in scope until the function returns, so it spans the journal read, the action,
  // the cache refresh and the status.
  auto lock = os::try_lock_file(places.config_folder + "/" + std::string(kLockName));
  if (!lock) {
    // EWOULDBLOCK means that another run holds the lock; any other code is a failure of the lock
    // file itself and keeps its own kind.
    const bool held = lock.error() == EWOULDBLOCK;
    return base::fail(held ? base::ErrorKind::other : os::error_kind(lock.error()),
                      std::string(kBusyPrefix) + (held ? "lock acquisition failed because the operation would block"
                                                       : "lock acquisition failed due to I/O error"));
  }
  if (!base::is_valid_utf8(program)) {
    return base::fail(base::ErrorKind::invalid_input, "The application path is not valid Unicode");
  }
  auto read = read_journal(places.config_folder, program);
  base::Status outcome;
  // Stays in use when no journal is stored yet, so a first run works on one made for this program.
  Journal journal = fresh_journal(program);
  if (!read) {
    outcome = base::fail(std::move(read.error()));
  } else {
    if (*read) journal = std::move(**read);
    outcome = carry_out(action, places, journal, program);
  }
  // Runs for a failed action too, since it may have changed some entries before it stopped.
  if (action != "status") refresh_entry_cache(places);
  if (!outcome) return base::fail(std::move(outcome.error()));
  return status(places, journal, program);
}

base::Result<IntegrationStatus> status(const Places& places, const Journal& journal, const std::string& program) {
  IntegrationStatus report;
  for (const Group group : {Group::menu, Group::folders}) {
    auto planned = plan_changes(program, group);
    if (!planned) return base::fail(std::move(planned.error()));
    std::size_t present = 0;
    for (const PlannedValue& value : *planned) {
      auto current = read_value(places, value.path, value.name);
      if (!current) return base::fail(std::move(current.error()));
      // A missing value is an empty optional and does not equal a planned one, so it is not
      // counted.
      if (*current == value.value) ++present;
    }
    // With three planned values, three matches make the group whole, one or two make it partial,
    // and none leaves both flags false.
    const bool whole = present == planned->size();
    const bool partial = present > 0 && !whole;
    (group == Group::menu ? report.context_menu : report.folders) = whole;
    (group == Group::menu ? report.context_menu_partial : report.folders_partial) = partial;
  }
  // Taken from the journal and not from the files, so it stays true when the user has since
  // replaced the values themselves.
  report.can_restore = has_group(journal, Group::folders);
  if (journal.executable != program) report.other_installation = journal.executable;
  return report;
}

base::Status apply_group(const Places& places, Journal& journal, Group group, const std::string& program,
                         bool reinstall) {
  auto planned = plan_changes(program, group);
  if (!planned) return base::fail(std::move(planned.error()));
  for (const PlannedValue& value : *planned) {
    auto current = read_value(places, value.path, value.name);
    if (!current) return base::fail(std::move(current.error()));
    Change* recorded = change_at(journal, value.path, value.name);
    // A recorded value the user has since removed or replaced stays as the user left it.
    if (reinstall && recorded != nullptr && (!*current || !owns_value(**current, *recorded))) continue;
    // A value that already matches is neither written nor recorded. Recording it would make our
    // own text the previous value, and a revert would then put it back instead of removing it.
    if (*current == value.value) continue;
    if (recorded != nullptr) {
      // The first previous value is kept and only the list of ours grows. If A replaced X and a
      // reinstall now writes B, the Change holds X as before and A and B as owned, so a revert
      // from either gives X back.
      if (!owns_value(value.value, *recorded)) recorded->owned.push_back(value.value);
    } else {
      journal.changes.push_back(Change{group, value.path, value.name, *current, {value.value}});
    }
    // The journal names the value before it exists, so a run stopped in between can still take it back.
    if (auto written = write_journal(places.config_folder, journal); !written) return written;
    // If this fails, the Change is already in the journal. A later revert finds a value that is
    // not ours, leaves it alone and drops the Change.
    if (auto set = write_value(places, value.path, value.name, value.value); !set) return set;
  }
  return {};
}

base::Status revert_group(const Places& places, Journal& journal, Group group) {
  // Each pass erases one Change or returns, so the loop ends when the group has none left.
  while (true) {
    auto newest = std::find_if(journal.changes.rbegin(), journal.changes.rend(),
                               [group](const Change& change) { return change.group == group; });
    if (newest == journal.changes.rend()) return {};
    const Change change = *newest;
    auto current = read_value(places, change.path, change.name);
    if (!current) return base::fail(std::move(current.error()));
    // A value that was removed or replaced by someone else is not touched, but its Change is still
    // dropped below, so the journal forgets it.
    if (*current && owns_value(**current, change)) {
      if (auto restored = write_value(places, change.path, change.name, change.before); !restored) return restored;
    }
    // A reverse iterator's base() lies one place after its element, hence the step. In a, b, c
    // with newest at c, newest.base() is the end, while std::next(newest).base() is c.
    journal.changes.erase(std::next(newest).base());
    // Saved after each Change. If a run stops between the restore and this line, the next revert
    // sees the restored value, finds it is not ours and merely drops the entry.
    if (auto written = write_journal(places.config_folder, journal); !written) return written;
  }
}

base::Status adopt_menu_entries(const Places& places, Journal& journal, const std::string& program) {
  auto planned = plan_changes(program, Group::menu);
  if (!planned) return base::fail(std::move(planned.error()));
  for (const PlannedValue& value : *planned) {
    // The entry carries its own command: it is adopted only when it starts this very program.
    auto current = read_value(places, value.path, value.name);
    if (!current) return base::fail(std::move(current.error()));
    if (*current != value.value || change_at(journal, value.path, value.name) != nullptr) continue;
    // No previous value is known, so reverting an adopted entry removes it.
    journal.changes.push_back(Change{Group::menu, value.path, value.name, std::nullopt, {value.value}});
  }
  return {};
}

base::Status check_folder_defaults(const Places& places, const Journal& journal) {
  const std::string path(kMimeAppsPath);
  const std::string name(kFolderDefaultName);
  auto current = read_value(places, path, name);
  if (!current) return base::fail(std::move(current.error()));
  // A missing default or one naming another application passes, because apply_group can still
  // record it before replacing it.
  if (*current != text_value(kFolderDefaultText)) return {};
  const bool recorded = std::any_of(journal.changes.begin(), journal.changes.end(), [&](const Change& change) {
    return change.path == path && change.name == name;
  });
  if (recorded) return {};
  return base::fail(base::ErrorKind::other,
                    "Folder defaults already reference Plovik without saved previous values; existing settings "
                    "have been preserved");
}

base::Result<std::optional<Value>> read_value(const Places& places, const std::string& path, const std::string& name) {
  bool exists = false;
  if (path == kMimeAppsPath) {
    const std::string file = mimeapps_file(places);
    // A mimeapps.list kept elsewhere and linked in (dotfiles) is the user's own choice: it is read through.
    auto text = read_text(file, os::FinalLink::follow, exists);
    if (!text) return base::fail(std::move(text.error()));
    const auto [group, key] = key_of(name);
    auto value = os::key_file_value(*text, group, key);
    if (!value) return base::fail(update_failure(base::Error{value.error().kind, file + ": " + value.error().message}));
    // A missing key gives none, while a key with empty text gives a value of zero bytes; a revert
    // restores the two differently.
    if (!*value) return std::optional<Value>();
    return std::optional<Value>(text_value(**value));
  }
  const std::string file = places.data_home + "/" + path;
  auto text = read_text(file, os::FinalLink::refuse, exists);
  if (!text) return base::fail(std::move(text.error()));
  // An empty entry file is likewise a value, so only the exists flag can tell that there is none.
  if (!exists) return std::optional<Value>();
  return std::optional<Value>(text_value(*text));
}

base::Status write_value(const Places& places, const std::string& path, const std::string& name,
                         const std::optional<Value>& value) {
  if (path != kMimeAppsPath) {
    const std::string file = places.data_home + "/" + path;
    if (value) {
      auto written = store::write_atomic(file, text_of(*value), store::WriteMode::replace);
      if (!written) return base::fail(update_failure(written.error()));
      return {};
    }
    auto removed = os::remove_file(file);
    // Removing a file that is already gone counts as done, which lets an interrupted revert be
    // repeated.
    if (!removed && !is_missing(removed.error())) return base::fail(update_failure(removed.error(), file));
    return {};
  }
  const std::string file = mimeapps_file(places);
  // Replacing the file at its own path would put a plain file where the user's link stood, so the
  // end of the chain is edited instead.
  auto target = store::final_link_target(file);
  if (!target) return base::fail(update_failure(target.error()));
  bool exists = false;
  // The chain has been followed already, so a link found at its end is refused, not followed
  // further.
  auto text = read_text(*target, os::FinalLink::refuse, exists);
  if (!text) return base::fail(std::move(text.error()));
  const auto [group, key] = key_of(name);
  std::optional<std::string> new_value;
  if (value) new_value = text_of(*value);
  auto changed = os::key_file_with_value(*text, group, key, new_value);
  if (!changed) return base::fail(update_failure(base::Error{changed.error().kind, file + ": " + changed.error().message}));
  // Removing a key from a file that does not exist must not create that file.
  if (!value && !exists) return {};
  // Unchanged text is not written again, which leaves the user's file untouched.
  if (*changed == *text && exists) return {};
  // Nothing of the user's is left in a file we emptied; a linked one stays, as the user's own.
  if (!value && base::trim_white_space(*changed).empty() && *target == file) {
    auto removed = os::remove_file(file);
    if (!removed && !is_missing(removed.error())) return base::fail(update_failure(removed.error(), file));
    return {};
  }
  auto written = store::write_atomic(*target, *changed, store::WriteMode::replace);
  if (!written) return base::fail(update_failure(written.error()));
  return {};
}

}  // namespace windows_integration
