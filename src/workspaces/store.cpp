/*
 * Keeps the state behind a window's workspaces and runs operations on it in one frame: with_state
 * takes the process lock, then the guard file shared by all windows, loads the state on first use
 * or rereads it when asked, and hands it to the work. Loading reads the index, or creates the
 * files on a first run, then picks a workspace whose lock can be had and reads its session. A
 * later refresh replaces the index, the definitions and the error lines, but not the session, the
 * held lock or the current id. Saving picks the session file by the current id.
 */
#include "workspaces/store.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "os/file_lock.h"
#include "os/private_folder.h"
#include "os/system_error.h"
#include "store/atomic_file.h"
#include "system/machine_name.h"
#include "workspaces/classes.h"

namespace workspaces {
namespace {

// Another window holds the guard for its whole load or write, so a wait is normal; running out of
// patience fails the operation with the busy message.
constexpr std::chrono::seconds kGuardPatience{5};
/// How long a workspace lock another process holds is waited for before it counts as that window's.
constexpr std::chrono::milliseconds kLockPatience{500};
constexpr const char* kGuardName = ".store.lock";

// The settings document of the data folder, or an empty object for a missing or unusable file.
nlohmann::json read_document(const std::string& path) {
  auto read = store::read_json_file(path);
  if (!read || !*read || !(*read)->is_object()) return nlohmann::json::object();
  return std::move(**read);
}

Definition first_run_template(const std::string& data_folder) {
  const nlohmann::json settings = read_document(data_folder + "/settings.json");
  Definition workspace;
  workspace.id = new_workspace_id();
  workspace.name = "Workspace";
  workspace.icon = "briefcase";
  workspace.color = "teal";
  auto palette = settings.find("palette");
  // The type is tested before get, which would throw on anything but a string: a palette of 7
  // gives "plovik", the same as a missing one.
  workspace.theme.palette = palette != settings.end() && palette->is_string() ? palette->get<std::string>() : "plovik";
  auto style = settings.find("theme");
  workspace.theme.style = style != settings.end() && style->is_string() ? style->get<std::string>() : "auto";
  for (const std::string& key : setting_classes().layout) {
    if (auto found = settings.find(key); found != settings.end()) workspace.layout.view.emplace(key, *found);
  }
  workspace.startup = Startup::resume;
  workspace.created = base::unix_seconds_now();
  workspace.updated = base::unix_seconds_now();
  // The check answers for the definition as a whole, so one refused value sends the palette, the
  // style and the layout settings back to their defaults together.
  if (!validate_workspace(workspace)) {
    workspace.theme = Theme{"plovik", "auto"};
    workspace.layout.view.clear();
  }
  return workspace;
}

// The workspaces made from the layouts of "library.json", in byte order of their names.
std::vector<Definition> first_run_workspaces(const std::string& data_folder) {
  const nlohmann::json library = read_document(data_folder + "/library.json");
  auto layouts = library.find("workspaces");
  if (layouts == library.end() || !layouts->is_object()) return {};
  const Definition model = first_run_template(data_folder);
  std::vector<Definition> made;
  for (const auto& [key, value] : layouts->items()) {
    // Counts the workspaces made, not the layouts seen, so a layout skipped below for its name or
    // its panes uses up no place.
    if (made.size() >= kMaxWorkspaces) break;
    auto name = check_name(key);
    if (!name) continue;
    auto panes = base::read_parsed_json<Workspace>(value);
    if (!panes) continue;
    Definition workspace = model;
    workspace.id = new_workspace_id();
    workspace.name = std::move(*name);
    workspace.layout.panes = std::move(*panes);
    workspace.layout.view.clear();
    // With this start-up window_session answers from the definition's own panes and reads no
    // session file.
    workspace.startup = Startup::layout;
    made.push_back(std::move(workspace));
  }
  return made;
}

// A failed index write at load keeps the window going: the message becomes an error line and the index is
// no longer written, so a full disk or a read-only folder never keeps a window from starting.
void write_index_at_load(const Store& store, StoreState& state) {
  if (auto written = write_index(store.workspaces_folder(), state.index, state.writable); !written) {
    state.errors.push_back(std::move(written.error().message));
    // Holds until the next refresh: reload takes both this flag and the error lines from what it
    // reads then.
    state.writable = false;
  }
}

// Writes the workspace files before the index, so the index never lists one whose file was not
// written. A workspace file that fails ends the load and leaves the store unloaded; an index that
// fails only adds an error line. No workspace is chosen here: current and tabs_for both stay empty
// and therefore equal, which lets write_session save.
base::Result<StoreState> first_run(const Store& store) {
  StoreState state;
  state.workspaces = first_run_workspaces(store.data_folder());
  for (const Definition& workspace : state.workspaces) {
    if (auto written = write_workspace(store.workspaces_folder(), workspace); !written) {
      return base::fail(std::move(written.error()));
    }
    state.index.order.push_back(workspace.id);
  }
  state.session = window_session(store, nullptr, false);
  write_index_at_load(store, state);
  return state;
}

bool is_loaded(const std::vector<Definition>& workspaces, std::string_view id) {
  for (const Definition& workspace : workspaces) {
    if (workspace.id == id) return true;
  }
  return false;
}

// The cross-window guard: held from before the refresh until after the write. A folder that cannot be made
// or a guard file that cannot be opened leaves nothing to guard (nothing can be written there either), so
// only a guard that another window keeps is a failure.
base::Result<std::optional<os::UniqueFd>> take_guard(const Store& store) {
  if (!os::make_private_folders(store.workspaces_folder())) return std::optional<os::UniqueFd>();
  const std::string path = store.workspaces_folder() + "/" + kGuardName;
  auto guard = os::lock_file_within(path, kGuardPatience);
  if (guard) return std::optional<os::UniqueFd>(std::move(*guard));
  if (guard.error() == EWOULDBLOCK) {
    return base::fail("The workspaces are busy in another window: try again");
  }
  return std::optional<os::UniqueFd>();
}

// Copies the text, since the pointer from getenv may stop being valid when the environment
// changes. An unset variable gives none, while one set to nothing gives an empty string, which
// machine_label passes over.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// The first usable candidate wins: no host with the users {none, "", "dev"} gives "localhost/dev".
std::string machine_label(const std::optional<std::string>& host,
                          const std::vector<std::optional<std::string>>& users) {
  std::string user = "user";
  for (const auto& candidate : users) {
    if (candidate && !candidate->empty() && base::is_valid_utf8(*candidate)) {
      user = *candidate;
      break;
    }
  }
  return (host ? *host : std::string("localhost")) + "/" + user;
}

std::string machine_label_of_process() {
  return machine_label(sys::machine_name(), {environment("USER"), environment("USERNAME"), environment("LOGNAME")});
}

// The folder is built from setup_, not from the parameter, which has been moved from by then. This
// relies on setup_ being declared before workspaces_folder_, because members are initialised in
// the order of their declaration.
Store::Store(StoreSetup setup) : setup_(std::move(setup)), workspaces_folder_(setup_.data_folder + "/workspaces") {}

Store::Store(std::string data_folder, bool restore)
    : Store(StoreSetup{std::move(data_folder), restore, "localhost/user", std::nullopt}) {}

std::string open_elsewhere_message(std::string_view name) {
  return "\u201C" + std::string(name) + "\u201D is open in another window";
}

base::Result<StoreState> load_store(const Store& store) {
  std::vector<std::string> errors;
  auto read = read_index(store.workspaces_folder(), errors);
  if (!read) return base::fail(std::move(read.error()));
  if (!*read) return first_run(store);
  LoadedIndex& loaded = **read;

  StoreState state;
  state.index = std::move(loaded.index);
  state.workspaces = std::move(loaded.workspaces);
  state.errors = std::move(errors);
  state.writable = loaded.writable;
  // A window started on a folder skips the choice: it holds no workspace, leaves the "active"
  // entry as it was read and does not write the index back.
  if (store.restore()) {
    std::vector<std::string> candidates;
    if (store.requested()) candidates.push_back(*store.requested());
    if (auto found = state.index.defaults.find(store.machine()); found != state.index.defaults.end()) {
      candidates.push_back(found->second);
    }
    if (state.index.active) candidates.push_back(*state.index.active);
    // Tried in order of preference, and the first lock that is had ends the search. Each candidate
    // held elsewhere costs the full wait of try_lock, so three of them add about 1.5 seconds
    // before the window starts without a workspace.
    for (const std::string& id : candidates) {
      // A requested id is unchecked, and a default may name a workspace that has gone. Skipping
      // those here also keeps try_lock from creating a lock file for an id that is not listed.
      if (!is_loaded(state.workspaces, id)) continue;
      if (auto locked = workspaces::try_lock(store.workspaces_folder(), id)) {
        state.lock = std::move(*locked);
        state.current = id;
        break;
      }
    }
    // Also clears "active" when no candidate could be locked, since current is empty then.
    state.index.active = state.current;
  }
  const Definition* definition = nullptr;
  // Dereferenced without a test because current was set above only to an id that is_loaded found
  // in this same list.
  if (state.current) definition = *find_workspace(state.workspaces, *state.current);
  state.session = window_session(store, definition, false);
  // Equal to current from the start; otherwise write_session would quietly skip the saves of this
  // window.
  state.tabs_for = state.current;
  if (store.restore()) write_index_at_load(store, state);
  return state;
}

base::Status reload(const Store& store, StoreState& state) {
  std::vector<std::string> errors;
  auto read = read_index(store.workspaces_folder(), errors);
  if (!read) return base::fail(std::move(read.error()));
  if (!*read) return {};
  LoadedIndex& loaded = **read;
  // The window still shows this workspace, so it must remain findable after its file has gone. It
  // goes to the end of both lists, which keeps them in the same order: a window on b that reads a
  // and c ends up with a, c, b.
  if (state.current && !is_loaded(loaded.workspaces, *state.current)) {
    if (auto kept = find_workspace(state.workspaces, *state.current)) {
      loaded.index.order.push_back(*state.current);
      loaded.workspaces.push_back(**kept);
    }
  }
  // The state is first touched here, so a read that failed above leaves the earlier index, list
  // and error lines whole.
  state.index = std::move(loaded.index);
  state.workspaces = std::move(loaded.workspaces);
  state.writable = loaded.writable;
  state.errors = std::move(errors);
  return {};
}

// The pointer leads into the vector, so it is good only until the list grows or is replaced, as
// reload does.
base::Result<Definition*> find_workspace(std::vector<Definition>& workspaces, std::string_view id) {
  for (Definition& workspace : workspaces) {
    if (workspace.id == id) return &workspace;
  }
  return base::fail(kNoSuchWorkspaceMessage);
}

base::Status check_available(const Store& store, const StoreState& state, std::string_view id) {
  for (const Definition& workspace : state.workspaces) {
    if (workspace.id != id) continue;
    if (probe_lock(store, state, id)) return base::fail(open_elsewhere_message(workspace.name));
    return {};
  }
  return base::fail(kNoSuchWorkspaceMessage);
}

std::string lock_path(const std::string& workspaces_folder, std::string_view id) {
  return workspaces_folder + "/state/" + std::string(id) + ".lock";
}

std::optional<os::UniqueFd> try_lock(const std::string& workspaces_folder, std::string_view id) {
  // The lock file is created inside this folder, so the folder has to exist first.
  if (!os::make_private_folders(workspaces_folder + "/state")) return std::nullopt;
  auto locked = os::lock_file_within(lock_path(workspaces_folder, id), kLockPatience);
  if (!locked) return std::nullopt;
  return std::move(*locked);
}

bool probe_lock(const Store& store, const StoreState& state, std::string_view id) {
  // This window's own locks are answered from memory, without touching the lock files it holds
  // itself.
  if (state.current && *state.current == id) return false;
  if (state.pending && state.pending->id == id) return false;
  return os::is_file_locked(lock_path(store.workspaces_folder(), id));
}

// The definition's layout serves twice: as the answer itself, and as the fallback when the session
// file is missing or faulty. A "resume" workspace that was never saved therefore opens with its
// layout. Without a definition `reset` has no effect.
Live window_session(const Store& store, const Definition* definition, bool reset) {
  Live fallback;
  if (definition) {
    fallback.workspace = definition->layout.panes;
    fallback.view = definition->layout.view;
    if (reset || definition->startup == Startup::layout) return fallback;
    return read_session_file(session_path(store.workspaces_folder(), definition->id), fallback);
  }
  if (!store.restore()) return fallback;
  return read_session_file(no_workspace_session_path(store.data_folder()), fallback);
}

std::string overview(const Store& store, const StoreState& state) {
  base::JsonWriter out;
  out.begin_object();
  out.key("workspaces").begin_array();
  // serialize_workspace returns finished JSON text, so it goes in raw; written as a value it would
  // become a quoted string.
  for (const Definition& workspace : state.workspaces) out.raw(serialize_workspace(workspace));
  out.end_array();
  out.key("active").value(state.current);
  auto found = state.index.defaults.find(store.machine());
  out.key("machineDefault")
      .value(found == state.index.defaults.end() ? std::nullopt : std::optional<std::string>(found->second));
  out.key("machine").value(store.machine());
  out.key("errors").begin_array();
  for (const std::string& line : state.errors) out.value(line);
  out.end_array();
  serialize_map_field(out, "view", state.session.view);
  out.key("elsewhere").begin_array();
  for (const Definition& workspace : state.workspaces) {
    // Costs a look at one lock file for each listed workspace but the window's own and pending
    // ones, which never appear in this list.
    if (probe_lock(store, state, workspace.id)) out.value(workspace.id);
  }
  out.end_array();
  out.end_object();
  return out.take();
}

base::Status save_session_file(const Store& store, const StoreState& state) {
  // The restore flag counts only without a workspace: a window started on a folder still saves its
  // session once it has a current workspace.
  if (state.current) return save_workspace_session(store.workspaces_folder(), *state.current, state.session);
  return save_no_workspace_session(store.data_folder(), store.restore(), state.session);
}

base::Status with_state(Store& store, Refresh refresh, const std::function<base::Status(StoreState&)>& work) {
  // Taken before the guard, so at most one operation of this window waits for the other windows.
  // Both are locals and stay held until the work has returned; they are then released in reverse
  // order, the guard first.
  auto held = store.lock.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  auto guard = take_guard(store);
  // Tests the result only. A success may carry no descriptor, when there was nothing to guard, and
  // the work runs all the same.
  if (!guard) return base::fail(std::move(guard.error()));
  // A fresh load has just read the files, so Refresh::yes on the first call reads them once, not
  // twice. A failed load stores nothing, and the next call comes through here again.
  if (!store.state) {
    auto loaded = load_store(store);
    if (!loaded) return base::fail(std::move(loaded.error()));
    store.state = std::move(*loaded);
  } else if (refresh == Refresh::yes) {
    if (auto reloaded = reload(store, *store.state); !reloaded) return reloaded;
  }
  // The status is passed on as it is, and nothing is rolled back: what the work changed in the
  // state before failing stays.
  return work(*store.state);
}

base::Result<std::string> load_overview(Store& store) {
  // A status has no room for a result, so the work fills this local. Capturing it by reference
  // holds because with_state runs the work before it returns.
  std::string answer;
  auto done = with_state(store, Refresh::yes, [&store, &answer](StoreState& state) -> base::Status {
    answer = overview(store, state);
    return {};
  });
  if (!done) return base::fail(std::move(done.error()));
  return answer;
}

// Only the loaded state matters here, so the text is dropped; the cast is needed because the
// result is marked nodiscard.
void load_at_setup(Store& store) { (void)load_overview(store); }

base::Result<std::optional<Workspace>> load_start_view(Store& store) {
  std::optional<Workspace> panes;
  auto done = with_state(store, Refresh::no, [&panes](StoreState& state) -> base::Status {
    // Copied rather than moved, because the store's session must keep its panes for later saves.
    panes = state.session.workspace;
    return {};
  });
  if (!done) return base::fail(std::move(done.error()));
  return panes;
}

base::Status write_session(Store& store, Workspace captured) {
  return with_state(store, Refresh::no, [&store, &captured](StoreState& state) -> base::Status {
    // With current "a" and the tabs of "b" already installed, the call succeeds without touching
    // the file or the session, and `captured` is dropped.
    if (state.tabs_for != state.current) return {};
    state.session.workspace = std::move(captured);
    return save_session_file(store, state);
  });
}

void note_tabs_installed(Store& store, const std::optional<std::string>& target) {
  auto held = store.lock.lock();
  // Before the first load there is nothing to record: load_store sets tabs_for itself.
  if (store.state) store.state->tabs_for = target;
}

void drop_pending_switch(Store& store) {
  auto held = store.lock.lock();
  // Destroying the entry closes its descriptor and so frees the lock; from then on probe_lock
  // looks at the file again for this id.
  if (store.state) store.state->pending.reset();
}

}  // namespace workspaces
