/*
 * Loads and patches the settings and key map files. Each command takes the configuration lock
 * first and holds it until it returns, so another holder of the lock cannot write between its read
 * and its write. Values are read into memory, changed there, checked, and then written whole, so a
 * refused patch never reaches the disk. Loading may create the files and take in older bookmarks;
 * saving works on files that already exist. The inner functions return plain results, which the
 * three public commands turn into the outcome that the interface receives.
 */
#include "config/commands.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "config/bookmarks.h"
#include "config/keymaps.h"
#include "config/settings.h"
#include "location/location.h"
#include "os/file_errors.h"
#include "os/system_error.h"
#include "store/atomic_file.h"

namespace config {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Copies a value recursively into the type that keeps insertion order. `json` iterates its object
// members sorted by key, so nested objects come out in key order; just the members that a caller
// adds by hand to an `ordered_json` keep a chosen order.
ordered_json to_ordered(const json& value) {
  if (value.is_object()) {
    ordered_json object = ordered_json::object();
    for (const auto& [key, member] : value.items()) object[key] = to_ordered(member);
    return object;
  }
  if (value.is_array()) {
    ordered_json array = ordered_json::array();
    for (const auto& element : value) array.push_back(to_ordered(element));
    return array;
  }
  switch (value.type()) {
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_float:
      return value.get<double>();
    // Null lands here, as does any type that JSON text cannot produce, such as binary.
    default:
      return nullptr;
  }
}

Outcome<ordered_json> answer(base::Result<ordered_json> result) {
  if (!result) return failure::reject(std::move(result.error()));
  return std::move(*result);
}

void report(std::ostream& diagnostics, const std::string& line) {
  diagnostics << line + "\n";
  diagnostics.flush();
}

// The stored file a save patches; a missing file is the interface's cue to load again, unless the folder
// itself cannot be used, which a reload would not change.
base::Result<json> read_existing(const std::string& path, const char* missing_message, const ConfigLock& lock) {
  // The read has three outcomes: an error, success without a value when the file is missing, and
  // success with the parsed value. The two checks below must stay in this order, since the inner
  // optional exists only on success.
  auto read = store::read_json_file(path);
  if (!read) return base::fail(std::move(read.error()));
  if (!read->has_value()) {
    if (lock.folder_problem()) return base::fail(*lock.folder_problem());
    return base::fail(base::ErrorKind::not_found, missing_message);
  }
  return std::move(**read);
}

// Replaces a configuration file whole (`write_json_atomic`), at the end of its chain of links.
base::Status write_config_file(const std::string& path, const json& value) {
  auto target = store::final_link_target(path);
  if (!target) return base::fail(std::move(target.error()));
  return store::write_json_atomic(*target, value);
}

// A text with an embedded NUL is refused although it is valid UTF-8, because a path handed to the
// system would end at that byte.
bool is_usable_text(const std::string& text) {
  return base::is_valid_utf8(text) && !base::trim_white_space(text).empty() && text.find('\0') == std::string::npos;
}

// Appends the bookmarks to the sidebar folders of `settings`; true when any was added.
bool add_sidebar_folders(json& settings, const std::vector<Bookmark>& bookmarks) {
  if (!settings.contains("sidebarPlaces")) settings["sidebarPlaces"] = default_settings()["sidebarPlaces"];
  json& folders = settings["sidebarPlaces"]["folders"];
  bool changed = false;
  for (const auto& bookmark : bookmarks) {
    // The canonical form is both compared and stored, so two spellings that reduce to one location
    // give one folder.
    const std::string location = location::canonical_location(bookmark.path);
    if (!is_usable_text(location) || !is_usable_text(bookmark.name)) continue;
    bool present = false;
    // Folders added earlier in this loop are searched too, so a list naming one location twice
    // adds it once. This also makes a repeated run harmless: a list already taken in adds nothing
    // and leaves `changed` false.
    for (const auto& folder : folders) {
      present = present || (folder.is_object() && folder.contains("path") && folder["path"] == location);
    }
    if (present) continue;
    folders.push_back({{"name", std::string(base::trim_white_space(bookmark.name))}, {"path", location}});
    changed = true;
  }
  return changed;
}

// Takes "bookmarks.json" (or, right after the settings were created, the GTK bookmarks) into the sidebar
// folders, writes the settings when that added any, and retires "bookmarks.json".
base::Status take_in_bookmarks(const Config& config, json& settings, bool settings_existed, std::ostream& diagnostics) {
  const std::string bookmarks_path = config.dir() + "/bookmarks.json";
  auto read = store::read_json_file(bookmarks_path);
  if (!read) {
    // An unreadable list is reported but counts as success, so old bookmarks cannot stop the
    // settings from loading.
    report(diagnostics, "settings: kept unreadable " + read.error().message);
    return {};
  }
  std::vector<Bookmark> bookmarks;
  const bool from_file = read->has_value();
  if (from_file) {
    auto parsed = bookmarks_from_json(**read);
    if (!parsed) {
      report(diagnostics, "settings: kept unreadable " + bookmarks_path + ": " + parsed.error().message);
      return {};
    }
    bookmarks = std::move(*parsed);
  } else if (settings_existed) {
    // With settings already present and no "bookmarks.json", the desktop's bookmarks are not
    // consulted again; otherwise a folder the person removed from the sidebar would return at the
    // next load.
    return {};
  } else if (config.legacy_bookmarks()) {
    bookmarks = read_gtk_bookmarks(*config.legacy_bookmarks());
  }

  // The settings are checked and written before the list is renamed. In the reverse order, a
  // failed write would leave the bookmarks in neither place that a later load reads.
  if (add_sidebar_folders(settings, bookmarks)) {
    if (auto checked = normalize_settings(settings); !checked) return checked;
    if (auto written = write_config_file(config.settings_path(), settings); !written) return written;
  }
  // Only a list read from "bookmarks.json" is retired: one that appeared after the read was not taken in.
  if (from_file) {
    std::error_code error;
    std::filesystem::rename(bookmarks_path, bookmarks_path + ".migrated", error);
    // A list that has gone by now needs no retiring, so that one error passes; others are
    // returned.
    if (error && error != std::errc::no_such_file_or_directory) {
      return base::fail("cannot retire " + bookmarks_path + ": " + error.message());
    }
  }
  return {};
}

// A configuration file that is there but cannot be used: the person reads where it is, what the window does
// meanwhile (its defaults: the page keeps them when the load fails) and how to mend it, then the reason.
base::Error unusable_file(const Config& config, std::string_view file, base::Error reason) {
  // Only the message changes; the error's kind stays as it was. The old message is read while the
  // new one is being built and ends up in the brackets.
  reason.message = std::string(file) + " in " + config.dir() +
                   " cannot be used, so Plovik runs with its default settings and key bindings and leaves the file "
                   "as it is. Mend the file or move it out of that folder, then restart Plovik (" +
                   reason.message + ")";
  return reason;
}

// A file whose bytes are refused (not JSON, nested too deep) is one to mend; a system error reading it is
// told as the system tells it.
base::Error refused_content(const Config& config, std::string_view file, base::Error error) {
  if (error.kind != base::ErrorKind::invalid_input) return error;
  return unusable_file(config, file, std::move(error));
}

// Settings come first, then the bookmarks that are added to them, then the key map. A failure in a
// later step does not undo files written by an earlier one.
base::Result<ordered_json> load(const Config& config, const json& legacy_prefs, std::ostream& diagnostics) {
  auto lock = config.lock();
  if (!lock) return base::fail(std::move(lock.error()));

  const auto& defaults = default_settings();
  json initial = defaults;
  // Older preferences overlay the defaults, but just for keys that the defaults know, and the
  // schema version always stays the default's. These values matter only if the settings file has
  // to be created; an existing file is read without them.
  if (legacy_prefs.is_object()) {
    for (const auto& [key, value] : legacy_prefs.items()) {
      if (key != "schemaVersion" && defaults.contains(key)) initial[key] = value;
    }
  }

  const std::string settings_path = config.settings_path();
  std::error_code status_error;
  const auto status = std::filesystem::status(settings_path, status_error);
  // Only ENOENT says the file is absent; any other error (a file where a folder should be, a folder that
  // cannot be searched) means nobody knows, and creating the file there must not be tried.
  const bool absent = status.type() == std::filesystem::file_type::not_found &&
                      status_error == std::errc::no_such_file_or_directory;
  if (status_error && !absent) {
    if (lock->folder_problem()) return base::fail(*lock->folder_problem());
    return base::fail(os::error_kind(status_error.value()), os::error_text(status_error.value()));
  }
  // Taken before `read_or_create`, after which the file exists in both cases. The later steps need
  // to know whether this load made it: that decides how errors are worded and whether the GTK
  // bookmarks are used.
  const bool settings_existed = std::filesystem::exists(status);

  auto settings = read_or_create(settings_path, initial);
  if (!settings && !settings_existed) return base::fail(std::move(settings.error()));
  if (!settings) return base::fail(refused_content(config, "settings.json", std::move(settings.error())));
  // Retired keys are moved before the check, so the check sees the current form. The moved keys
  // reach the disk here only if bookmarks are added below; otherwise the file keeps its old text.
  if (settings->is_object()) store::migrate_legacy_settings(*settings);
  if (auto checked = normalize_settings(*settings); !checked) {
    // Refused legacy preferences made no file: only a file that was there is named as the one to mend.
    if (!settings_existed) return base::fail(std::move(checked.error()));
    return base::fail(unusable_file(config, "settings.json", std::move(checked.error())));
  }
  if (auto taken = take_in_bookmarks(config, *settings, settings_existed, diagnostics); !taken) {
    return base::fail(std::move(taken.error()));
  }

  const std::string keymaps_path = config.keymaps_path();
  auto keymaps = read_or_create(keymaps_path, default_keymaps());
  if (!keymaps) return base::fail(refused_content(config, "keymaps.json", std::move(keymaps.error())));
  // The result is remembered and the file rewritten only after the check has passed, so a key map
  // that is refused stays on disk as the person left it.
  const bool migrated = migrate_keymaps(*keymaps);
  if (auto checked = normalize_keymaps(*keymaps); !checked) {
    return base::fail(unusable_file(config, "keymaps.json", std::move(checked.error())));
  }
  if (migrated) {
    if (auto written = write_config_file(keymaps_path, *keymaps); !written) {
      return base::fail(std::move(written.error()));
    }
  }

  // The insertion order here is the order in which the three members are sent.
  ordered_json loaded = ordered_json::object();
  loaded["directory"] = config.dir();
  loaded["settings"] = to_ordered(*settings);
  loaded["keymaps"] = to_ordered(*keymaps);
  return loaded;
}

base::Result<ordered_json> patch_settings(const Config& config, const json& patch, std::ostream& diagnostics) {
  auto lock = config.lock();
  if (!lock) return base::fail(std::move(lock.error()));
  const std::string path = config.settings_path();
  auto settings = read_existing(path, "settings.json is missing; reload Plovik", *lock);
  if (!settings) return base::fail(std::move(settings.error()));
  // The stored settings must pass before the patch is applied, so a patch cannot mend a broken
  // file, and a failure here is not caused by the patch.
  if (auto checked = normalize_settings(*settings); !checked) return base::fail(std::move(checked.error()));
  if (!patch.is_object()) return base::fail(base::ErrorKind::invalid_input, "settings patch must be an object");

  const auto& defaults = default_settings();
  // Values are replaced, not merged: a patch with "sidebarPlaces" must carry the complete object,
  // since members it leaves out are lost. The loop changes the copy in memory alone, so a refusal
  // halfway through leaves the file untouched.
  for (const auto& [key, value] : patch.items()) {
    if (key == "schemaVersion") return base::fail(base::ErrorKind::invalid_input, "schemaVersion cannot be changed");
    if (!defaults.contains(key)) {
      // An unknown key does not fail the save; the known keys beside it are still stored.
      report(diagnostics, "settings: skipped unknown setting " + base::excerpt(key));
      continue;
    }
    (*settings)[key] = value;
  }
  if (auto checked = normalize_settings(*settings); !checked) return base::fail(std::move(checked.error()));
  if (auto written = write_config_file(path, *settings); !written) return base::fail(std::move(written.error()));
  return ordered_json(nullptr);
}

base::Result<ordered_json> patch_keymaps(const Config& config, const json& patch) {
  auto lock = config.lock();
  if (!lock) return base::fail(std::move(lock.error()));
  const std::string path = config.keymaps_path();
  auto keymaps = read_existing(path, "keymaps.json is missing; reload Plovik", *lock);
  if (!keymaps) return base::fail(std::move(keymaps.error()));
  // The result can be ignored here, because a successful save writes the whole key map anyway,
  // including what the migration changed.
  migrate_keymaps(*keymaps);
  if (auto checked = normalize_keymaps(*keymaps); !checked) return base::fail(std::move(checked.error()));
  if (!patch.is_object()) return base::fail(base::ErrorKind::invalid_input, "keymaps patch must be an object");

  for (const auto& [group, entries] : patch.items()) {
    if (group != "bindings" && group != "vim") {
      return base::fail(base::ErrorKind::invalid_input, "keymaps patch: unknown group " + base::excerpt(group));
    }
    if (!entries.is_object())
      return base::fail(base::ErrorKind::invalid_input, "keymaps patch: " + group + " must be an object");
    // A file may lack a group; it is created empty so that the reference below points at an
    // object.
    if (!keymaps->contains(group)) (*keymaps)[group] = json::object();
    json& file_group = (*keymaps)[group];
    for (const auto& [action, shortcuts] : entries.items()) {
      if (!is_action_id(action))
        return base::fail(base::ErrorKind::invalid_input, "keymaps patch: unknown action " + base::excerpt(action));
      // Removing an action that the file does not list has no effect and is no error. A list is
      // stored as given and judged by the check after the loop.
      if (shortcuts.is_null()) {
        file_group.erase(action);
      } else {
        file_group[action] = shortcuts;
      }
    }
  }
  if (auto checked = normalize_keymaps(*keymaps); !checked) return base::fail(std::move(checked.error()));
  if (auto written = write_config_file(path, *keymaps); !written) return base::fail(std::move(written.error()));
  // Answers the effective map computed from the saved file, not the raw file content.
  return to_ordered(effective_keymaps(*keymaps));
}

}  // namespace

base::Result<nlohmann::json> read_or_create(const std::string& path, const nlohmann::json& initial) {
  auto read = store::read_json_file(path);
  if (!read) return base::fail(std::move(read.error()));
  if (read->has_value()) return std::move(**read);

  // Settings to be created can hold values from older preferences, so they are checked before any
  // file is made; a refusal leaves the folder without a settings file.
  if (std::filesystem::path(path).filename() == "settings.json") {
    if (auto checked = normalize_settings(initial); !checked) return base::fail(std::move(checked.error()));
  }
  const std::string text = store::pretty_json(initial);
  if (auto written = store::write_atomic(path, text, store::WriteMode::create_if_absent); !written) {
    return base::fail(std::move(written.error()));
  }
  // The value comes from the disk because `initial` may have lost to a file that appeared
  // meanwhile. That file has not been checked here, so the caller must still check the result, as
  // `load` does.
  auto reread = store::read_json_file(path);
  if (!reread) return base::fail(std::move(reread.error()));
  if (!reread->has_value()) return base::fail(base::ErrorKind::not_found, path + " disappeared");
  return std::move(**reread);
}

Outcome<ordered_json> load_config(const Config& config, const nlohmann::json& legacy_prefs, std::ostream& diagnostics) {
  return answer(load(config, legacy_prefs, diagnostics));
}

Outcome<ordered_json> save_settings(const Config& config, const nlohmann::json& patch, std::ostream& diagnostics) {
  return answer(patch_settings(config, patch, diagnostics));
}

Outcome<ordered_json> save_keymaps(const Config& config, const nlohmann::json& patch) {
  return answer(patch_keymaps(config, patch));
}

}  // namespace config
