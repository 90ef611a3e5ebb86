// The desktop commands: opening with the default or a chosen application, shortcuts, the download page.
#include "commands/desktop_commands.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "commands/helpers.h"
#include "commands/open_path.h"
#include "commands/tab_helpers.h"
#include "config/config.h"
#include "config/settings.h"
#include "desktop/app_icons.h"
#include "desktop/clipboard.h"
#include "desktop/file_icons.h"
#include "location/location.h"
#include "os/desktop_shortcut.h"
#include "os/files.h"
#include "os/shell_open.h"
#include "os/system_path.h"
#include "os/text_case.h"
#include "router/router.h"
#include "state/backend.h"
#include "store/atomic_file.h"

namespace commands {
namespace {

using nlohmann::ordered_json;

/// The text after the last "." of a name, and where that "." is; none without a ".".
std::optional<std::size_t> last_dot(std::string_view name) {
  // The last "." counts, so "archive.tar.gz" gives 11 and only "gz" follows it. Callers decide for
  // themselves what a "." at position 0 or at the very end means.
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return dot;
}

/// The last component of a path (the whole path when it has no "/").
std::string_view file_name_of(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

/// The id's last component without its last extension ("org.gnome.gedit.desktop" gives "org.gnome.gedit").
std::string id_stem(std::string_view id) {
  std::string_view last = file_name_of(id);
  const std::size_t dot = last.find_last_of('.');
  // An id whose only "." comes first, such as ".desktop", is kept whole; cutting there would leave
  // an empty stem.
  if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
  return std::string(last);
}

/// One selected item as the application lists see it.
struct SelectedItem {
  // `name` is the entry's own name and `path` its plain local path. The application lists go by
  // `name`, while launching takes the name from `path` again.
  std::string name;
  std::string path;
  bool folder = false;
};

/// The local paths of a selection's entries, each through `require_local_path` with `action`.
Outcome<std::vector<SelectedItem>> local_items(const std::vector<vfs::FileMeta>& entries, std::string_view action) {
  return map_each(entries, [action](const vfs::FileMeta& entry) -> Outcome<SelectedItem> {
    auto path = location::require_local_path(entry.path, action);
    // The path check gives a plain error, which `reject` turns into the command's failure; on
    // success the path is moved out before `folder` is read from the entry.
    if (!path) return failure::reject(std::move(path.error()));
    return SelectedItem{entry.name, std::move(*path), entry.is_dir};
  });
}

// Turns the names selected in a tab into local items, for the commands that can hand only local
// files to other programs. A failure of the selection passes on unchanged; an entry without a
// local path fails with `action` as the name of what was tried.
Outcome<std::vector<SelectedItem>> resolve_local_selection(state::Backend& backend, PaneSide side,
                                                           const std::string& tab_id,
                                                           const std::vector<std::string>& names,
                                                           std::string_view action) {
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  return local_items(selection->entries, action);
}

/// The applications of one item: none without an association key.
std::vector<os::AppChoice> choices_of(const os::Applications& applications, const SelectedItem& item) {
  // The key is only tested here, and the query itself goes by content type. Without the test a
  // file such as "README" would be asked for by a content type although it has no extension to tie
  // an application to.
  if (!association_key(item.name, item.folder)) return {};
  return applications.choices_for(os::content_type_of(item.name, item.folder));
}

// Builds the answer of open_with_apps. The ordered JSON type keeps the fields in the order written
// here, and an application without an icon still carries the "icon" field, as null.
ordered_json app_choices_json(const std::vector<os::AppChoice>& apps) {
  ordered_json list = ordered_json::array();
  for (const os::AppChoice& app : apps) {
    list.push_back({{"id", app.id},
                    {"name", app.name},
                    {"icon", app.icon ? ordered_json(*app.icon) : ordered_json(nullptr)},
                    {"recommended", app.recommended},
                    {"default", app.is_default}});
  }
  return ordered_json{{"apps", std::move(list)}, {"can_set_default", true}};
}

/// The applications for a selection, one set of queries per kind, with their icons. Blocking.
ordered_json list_open_with_apps(const os::Applications& applications, const std::vector<SelectedItem>& items) {
  // Ten ".txt" files need one query, not ten, so the first item of each kind stands for all of its
  // kind. "a.TXT" and "b.txt" share the kind "txt".
  std::set<std::string> kinds;
  std::vector<std::vector<os::AppChoice>> lists;
  for (const SelectedItem& item : items) {
    if (!kinds.insert(kind_key(item.name, item.folder)).second) continue;
    // A kind without applications still adds its empty list. When it comes first the combined
    // result is empty; when it comes later it clears the recommended and default flags of every
    // application.
    lists.push_back(choices_of(applications, item));
  }
  std::vector<os::AppChoice> apps = combine_app_lists(std::move(lists));
  const std::string icons = desktop::default_app_icons_folder();
  // Icons are fetched after combining, so applications dropped there cost no lookup.
  for (os::AppChoice& app : apps) app.icon = desktop::app_icon_png(applications, app.id, icons);
  return app_choices_json(apps);
}

/// Starts `app_id` on every item as one list; the first item's type chooses the application, and with
/// `make_default` becomes that type's default first (a failure to do so starts nothing). Blocking.
base::Status launch_with_app(const os::Applications& applications, const std::vector<SelectedItem>& items,
                             const std::string& app_id, bool make_default) {
  // An empty selection succeeds without starting anything, and it must be caught before `front()`,
  // which needs an element.
  if (items.empty()) return {};
  const SelectedItem& first = items.front();
  std::error_code error;
  // The folder question is put to the disk again at launch instead of trusting the listed entry.
  // With `error` passed in, a path that cannot be read does not throw; it counts as a file.
  const bool folder = std::filesystem::is_directory(first.path, error);
  const std::string name(file_name_of(first.path));
  if (!association_key(name, folder)) return base::fail(std::string(kNoTypeToOpenBy));
  // All paths are checked before the default is changed or anything is started, so one ambiguous
  // name in the selection leaves both untouched.
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const SelectedItem& item : items) {
    // A name shown for several items cannot say which one is meant.
    if (auto checked = os::check_shown_names(item.path); !checked) return checked;
    paths.push_back(item.path);
  }
  // One content type serves the whole list: with "a.png" first and "b.txt" second, the application
  // is looked up for the type of "a.png" and receives both paths.
  const std::string content_type = os::content_type_of(name, folder);
  if (make_default) {
    if (auto set = applications.set_default(content_type, app_id); !set) return set;
  }
  return applications.launch(content_type, app_id, paths);
}

/// Opens every item on a blocking worker of its own; the first failure in selection order answers, the
/// later openings go on unread.
Outcome<void> open_items(const TaskRunner& blocking_pool, const std::vector<SelectedItem>& items) {
  std::vector<std::future<Outcome<void>>> started;
  started.reserve(items.size());
  // All openings are started before the first wait, so a slow one does not delay the start of
  // those after it.
  for (const SelectedItem& item : items) started.push_back(start_open_item(blocking_pool, item.name, item.path));
  for (auto& opening : started) {
    // Waiting in selection order makes the answer predictable: if the second and the third item
    // both fail, the second one's failure is reported even when the third failed sooner.
    auto opened = wait_opened(opening);
    if (!opened) return opened;
  }
  return {};
}

/// "local://" and the real path of the folder a shortcut at `path` points at, or null. Blocking.
nlohmann::json directory_shortcut(const std::string& path) {
  // Anything that is not a usable folder shortcut gives null, not an error, so the caller can
  // treat the item as an ordinary file. The two name checks come first because they need only the
  // path, and they spare other files the read.
  if (!os::has_shortcut_extension(path) || !os::check_shown_names(path)) return nullptr;
  auto target = os::read_link_target(path);
  if (!target) return nullptr;
  // Links are followed, so a shortcut to a symbolic link that leads to a folder counts as a folder
  // shortcut. A shortcut to a file or to a missing target ends here.
  auto status = os::stat_at(os::kCurrentFolder, *target, os::LinkMode::follow);
  if (!status || !status->is_dir()) return nullptr;
  auto real = os::real_path(*target);
  if (!real) return nullptr;
  return "local://" + *real;
}

/// The "downloadPage" setting when it holds a valid address. Blocking.
std::optional<std::string> download_page(config::Config& config) {
  auto settings = store::read_json_file(config.settings_path());
  // Three cases mean that no settings can be used: the read failed, it gave no document, or the
  // document is not a JSON object. The last test must come before `find`, whose result is read as
  // a member below.
  if (!settings || !*settings || !(*settings)->is_object()) return std::nullopt;
  auto found = (*settings)->find("downloadPage");
  // The order matters: the end test guards the dereference, and the type test makes the later
  // `get<std::string>()` unable to throw for a value of another type.
  if (found == (*settings)->end() || !found->is_string() || !config::is_valid_setting("downloadPage", *found)) {
    return std::nullopt;
  }
  std::string page = found->get<std::string>();
  // An empty text is treated like a missing setting, so nothing empty is handed to the browser.
  if (page.empty()) return std::nullopt;
  return page;
}

/// Runs one access of the text commands to the clipboard's text, under the text lock.
template <class T, class Access>
base::Result<T> with_text_clipboard(desktop::Clipboard& clipboard, Access access) {
  // `held` lives until the function returns, so `access` runs entirely under the lock and a read
  // and a write from two commands cannot overlap. A poisoned lock is reported as an error instead
  // of using the clipboard after a failed task.
  auto held = clipboard.text_lock.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  os::TextClipboard* text = clipboard.text_system();
  // A null text system is answered with the message for a held clipboard, before `access` could
  // dereference it.
  if (text == nullptr) return base::fail(std::string(os::kClipboardHeld));
  return access(*text);
}

/// The answer of windows_file_info: the icon of the item at local `path`, and no cloud label, since no item
/// of this desktop is a cloud placeholder. Blocking.
ordered_json file_details(const os::FileIcons& icons, const std::string& path, std::optional<std::uint32_t> size) {
  // A path that is relative or whose name is ambiguous keeps this empty, and the answer then
  // carries a null icon. The lookup is a side detail, so it does not fail the command.
  std::optional<std::string> icon;
  // A name shown for several items cannot say whose icon is meant.
  if (location::is_absolute_local_path(path) && os::check_shown_names(path)) {
    icon = desktop::file_icon_png(icons, path, size, desktop::default_app_icons_folder());
  }
  return ordered_json{{"icon", icon ? ordered_json(*icon) : ordered_json(nullptr)}, {"cloud", nullptr}};
}

/// The architecture this program was built for.
constexpr std::string_view kBuildArchitecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#else
    "unknown";
#endif

}  // namespace

// Grouping ignores letter case: "Report.TXT" and "notes.txt" both give "txt". "README", ".profile"
// and "notes." all give "" and so form one group, the files without a usable extension. "/" cannot
// clash with an extension, since a file name holds no "/".
std::string kind_key(std::string_view name, bool folder) {
  if (folder) return "/";
  auto dot = last_dot(name);
  if (!dot || *dot == 0) return "";
  return os::lower_case(name.substr(*dot + 1));
}

// Unlike `kind_key`, this keeps the "." and the letter case: "Report.TXT" gives ".TXT" and
// "a.tar.gz" gives ".gz". "README", ".profile" and "notes." give none, the same names for which
// `kind_key` gives "", so a group never mixes items with and without a key.
std::optional<std::string> association_key(std::string_view name, bool folder) {
  if (folder) return "Folder";
  auto dot = last_dot(name);
  if (!dot || *dot == 0 || *dot + 1 == name.size()) return std::nullopt;
  return std::string(name.substr(*dot));
}

// For example, the first list has A (default) and B (recommended), the second has B (recommended)
// and C. A stays but loses its default flag, B stays recommended, and C is left out because the
// first list lacks it; the result is B, A.
std::vector<os::AppChoice> combine_app_lists(std::vector<std::vector<os::AppChoice>> lists) {
  if (lists.empty()) return {};
  // With a single list the loop below does not run, so its flags stay as the desktop gave them.
  std::vector<os::AppChoice> apps = std::move(lists.front());
  for (std::size_t index = 1; index < lists.size(); ++index) {
    // The map points into `lists[index]`, which must stay unchanged while the flags are compared.
    // `emplace` keeps the first entry when an id occurs twice in a list.
    std::map<std::string, const os::AppChoice*> by_id;
    for (const os::AppChoice& app : lists[index]) by_id.emplace(app.id, &app);
    for (os::AppChoice& app : apps) {
      auto found = by_id.find(app.id);
      // A flag can only be cleared here, not set, so the order in which the later lists are
      // visited does not matter. An application missing from one of them loses both flags.
      app.recommended = app.recommended && found != by_id.end() && found->second->recommended;
      app.is_default = app.is_default && found != by_id.end() && found->second->is_default;
    }
  }
  // The sort must be stable: recommended applications compare as equal, and so do others whose
  // names differ only in letter case, and both keep their earlier order. That makes the answer the
  // same for the same input.
  std::stable_sort(apps.begin(), apps.end(), [](const os::AppChoice& a, const os::AppChoice& b) {
    if (a.is_default != b.is_default) return a.is_default;
    if (a.recommended != b.recommended) return a.recommended;
    if (a.recommended) return false;  // the desktop's own order
    return os::lower_case(a.name) < os::lower_case(b.name);
  });
  // `unique` looks at neighbours only, so this has to follow the sort; an id that appears in two
  // places with other applications between them stays twice.
  apps.erase(std::unique(apps.begin(), apps.end(),
                         [](const os::AppChoice& a, const os::AppChoice& b) { return a.id == b.id; }),
             apps.end());
  // Names are counted after duplicates are gone, so an application listed twice in a row does not
  // look like two with the same name.
  std::map<std::string, int> counts;
  for (const os::AppChoice& app : apps) ++counts[app.name];
  for (os::AppChoice& app : apps) {
    // The lookup uses the name before its suffix is added, and the counts are not updated, so
    // every holder of a shared name gets one. Two applications called "Editor" become, for
    // example, "Editor (org.gnome.gedit)" and "Editor (org.kde.kate)".
    if (counts[app.name] > 1) app.name += " (" + id_stem(app.id) + ")";
  }
  return apps;
}

// Each handler copies `blocking_pool`, so the rows stay usable after this function returns. State
// objects are captured by reference in the blocking steps and must outlive them.
std::vector<CommandRow> desktop_commands(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  // The value is fixed when the program is built, so a 32-bit x86 build answers "x86" on a 64-bit
  // machine too.
  rows.push_back({"cpu_arch", RunKind::task, bind_command([] { return nlohmann::json(kBuildArchitecture); })});
  rows.push_back({"directory_shortcut", RunKind::task,
                  bind_command([blocking_pool](std::string location) -> Outcome<nlohmann::json> {
                    auto path = location::local_path_of(location);
                    // A location that is not local, or not absolute, is answered with null like
                    // any other item that is no folder shortcut. The path is copied into a string
                    // of its own for the worker.
                    if (!path || !location::is_absolute_local_path(*path)) return nlohmann::json(nullptr);
                    return run_blocking<nlohmann::json>(blocking_pool, [path = std::string(*path)] {
                      return base::Result<nlohmann::json>(directory_shortcut(path));
                    });
                  }, text("path"))});
  // Refuses every call as unsupported, whatever `action` says.
  rows.push_back({"mac_file_viewer", RunKind::task,
                  bind_command([](config::Config&, const std::string&) -> Outcome<void> {
                    return failure::reject(base::ErrorKind::unsupported, std::string(kMacFileViewer));
                  }, state<config::Config>(), text("action"))});
  rows.push_back({"open_download_page", RunKind::task,
                  bind_command([blocking_pool](config::Config& config) {
                    return run_blocking<void>(blocking_pool, [&config]() -> base::Status {
                      // A missing or invalid setting and a browser that did not start give the
                      // user the same message.
                      auto page = download_page(config);
                      // The system's reason is not the user's business here: the browser did not come up.
                      if (!page || !os::open_uri(*page)) return base::fail(std::string(kDownloadPageFailure));
                      return {};
                    });
                  }, state<config::Config>())});
  rows.push_back({"open_items", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, PaneSide side, std::string tab_id,
                                               std::vector<std::string> names) -> Outcome<void> {
                    auto items = resolve_local_selection(backend, side, tab_id, names, kOpeningAction);
                    if (!items) return tl::unexpected(std::move(items.error()));
                    return open_items(blocking_pool, *items);
                  }, state<state::Backend>(), pane("paneId"), text("tabId"), text_list("fileNames"))});
  rows.push_back({"open_path", RunKind::task,
                  bind_command([blocking_pool](state::Backend&, std::string location) -> Outcome<void> {
                    // Decided by the location's kind alone: resolving a server's location would reach for its
                    // connection only to refuse it afterwards.
                    auto path = location::require_local_path(location, kOpeningAction);
                    if (!path) return failure::reject(std::move(path.error()));
                    // No separate name comes with this call, so the path serves as both name and
                    // path.
                    return open_item(blocking_pool, *path, *path);
                  }, state<state::Backend>(), text("path"))});
  rows.push_back({"open_with", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, os::Applications& applications,
                                               PaneSide side, std::string tab_id, std::vector<std::string> names,
                                               std::string app_id, bool make_default, bool) -> Outcome<void> {
                    auto selection = resolve_selection(backend, side, tab_id, names);
                    if (!selection) return tl::unexpected(std::move(selection.error()));
                    // The folder's location is tested before its entries, so a selection in a
                    // place that is not local is refused for that place and not for one of its
                    // files.
                    if (auto local = location::require_local_path(selection->location, kOpenWithAction); !local) {
                      return failure::reject(std::move(local.error()));
                    }
                    auto items = local_items(selection->entries, kOpenWithAction);
                    if (!items) return tl::unexpected(std::move(items.error()));
                    // The items and the id are moved into the work, which then owns them.
                    // `applications` is only referenced.
                    return run_blocking<void>(blocking_pool, [&applications, items = std::move(*items),
                                                              app_id = std::move(app_id), make_default] {
                      return launch_with_app(applications, items, app_id, make_default);
                    });
                  }, state<state::Backend>(), state<os::Applications>(), pane("paneId"), text("tabId"),
                  text_list("fileNames"), text("appId"), flag("makeDefault"), flag("remember"))});
  rows.push_back({"read_clipboard_text", RunKind::task, bind_command([blocking_pool](desktop::Clipboard& clipboard) {
                    return run_blocking<nlohmann::json>(blocking_pool, [&clipboard] {
                      return with_text_clipboard<nlohmann::json>(
                          clipboard, [](os::TextClipboard& system) -> base::Result<nlohmann::json> {
                            auto text = system.read_text();
                            if (!text) return base::fail(std::move(text.error()));
                            return nlohmann::json(std::move(*text));
                          });
                    });
                  }, state<desktop::Clipboard>())});
  rows.push_back({"write_clipboard_text", RunKind::task,
                  bind_command([blocking_pool](desktop::Clipboard& clipboard, std::string text) {
                    return run_blocking<void>(blocking_pool, [&clipboard, text = std::move(text)] {
                      // The inner function may hold `text` by reference because it is called
                      // before `with_text_clipboard` returns, while the work still owns the text.
                      return with_text_clipboard<void>(clipboard,
                                                       [&text](os::TextClipboard& system) { return system.write_text(text); });
                    });
                  }, state<desktop::Clipboard>(), text("text"))});
  rows.push_back({"open_with_apps", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, os::Applications& applications,
                                               PaneSide side, std::string tab_id,
                                               std::vector<std::string> names) -> Outcome<ordered_json> {
                    auto items = resolve_local_selection(backend, side, tab_id, names, kOpenWithAction);
                    if (!items) return tl::unexpected(std::move(items.error()));
                    // Only the application queries and icon lookups go to the blocking pool; by
                    // then the selection is already resolved into items the work owns.
                    return run_blocking<ordered_json>(blocking_pool, [&applications, items = std::move(*items)] {
                      return base::Result<ordered_json>(list_open_with_apps(applications, items));
                    });
                  }, state<state::Backend>(), state<os::Applications>(), pane("paneId"), text("tabId"),
                  text_list("fileNames"))});
  rows.push_back({"windows_file_info", RunKind::task,
                  bind_command([blocking_pool](os::FileIcons& icons, std::string location,
                                               std::optional<std::uint32_t> size) -> Outcome<ordered_json> {
                    // A location that is not local fails the command, whereas a local path whose
                    // icon cannot be determined still gets an answer with a null icon.
                    auto path = location::require_local_path(location, kFileDetailsAction);
                    if (!path) return failure::reject(std::move(path.error()));
                    return run_blocking<ordered_json>(blocking_pool, [&icons, path = std::move(*path), size] {
                      return base::Result<ordered_json>(file_details(icons, path, size));
                    });
                  }, state<os::FileIcons>(), text("path"), optional(whole_number<std::uint32_t>("iconSize")))});
  return rows;
}

}  // namespace commands
