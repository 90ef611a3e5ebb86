/*
 * Loads a workspace folder, reconciles its index with the workspace files found there, and writes
 * the index back. The files decide which workspaces exist; the index supplies their order, the
 * defaults and the active one. `read_index` reads the index first, then lists the folder, loads
 * each candidate and rebuilds the order from those accepted. An unusable file costs one line in
 * `errors`, while a folder that cannot be listed fails the whole read. The `writable` flag of the
 * result has to reach `write_index`, since it is what keeps an unusable index file from being
 * replaced.
 */
#include "workspaces/index.h"

#include <algorithm>
#include <utility>

#include "base/json_read.h"
#include "base/unicode.h"
#include "os/files.h"
#include "os/system_error.h"
#include "store/atomic_file.h"

namespace workspaces {

constexpr auto json_shape(const Index*) {
  using base::json_member;
  using base::JsonMissing;
  return base::json_record<Index>(
      "Index", base::JsonForms::object, json_member<&Index::schema_version>("schemaVersion"),
      json_member<&Index::order>("order"), json_member<&Index::active>("active", JsonMissing::defaulted),
      json_member<&Index::defaults>("defaults", JsonMissing::defaulted));
}

namespace {

// POSIX file type bits, in octal: a mode of 0100644 masked with 0170000 gives 0100000, a regular
// file, while a folder's 0040755 gives 0040000.
constexpr std::uint32_t kRegularFileType = 0100000;
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::string_view kIndexLabel = "workspaces/index.json: ";

// Has to name the same keys as `json_shape`. A key missing here would also be copied to `other`,
// and `index_file_text` writes `other` last, so the old value would replace the field's current
// one.
bool is_known_index_key(std::string_view key) {
  return key == "schemaVersion" || key == "order" || key == "active" || key == "defaults";
}

// The index as the file holds it; none (with its error line) when the file cannot be used.
struct IndexRead {
  Index index;
  bool writable = true;
  bool missing = false;
};

IndexRead read_index_file(const std::string& workspaces_folder, std::vector<std::string>& errors) {
  IndexRead result;
  auto read = store::read_json_file(index_path(workspaces_folder));
  if (!read) {
    errors.push_back(std::move(read.error().message));
    result.writable = false;
    return result;
  }
  // No file is not an error: `writable` stays true, so a first index can be created.
  if (!*read) {
    result.missing = true;
    return result;
  }
  auto index = base::read_parsed_json<Index>(**read);
  if (!index) {
    errors.push_back(std::string(kIndexLabel) + index.error().message);
    result.writable = false;
    return result;
  }
  // Tested after the members are read, so a file of another version whose members no longer fit
  // gets the reader's message instead. Either way the caller receives an empty index that must not
  // be written.
  if (index->schema_version != 1) {
    errors.push_back(std::string(kIndexLabel) + "unsupported version");
    result.writable = false;
    return result;
  }
  for (const auto& [key, value] : (*read)->items()) {
    if (!is_known_index_key(key)) index->other.emplace(key, value);
  }
  result.index = std::move(*index);
  return result;
}

// The stem of a workspace file's name, none for every name that is not one.
std::optional<std::string> workspace_stem(std::string_view name) {
  constexpr std::string_view kExtension = ".json";
  // "a.json" has 6 bytes and gives the stem "a"; ".json" has 5, no more than the extension itself,
  // and is refused.
  if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kExtension.size());
  // "x.json.bak" and "x.JSON" fail the test above; a name ".json" has an empty stem and no extension.
  if (stem == "index" || !base::is_valid_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

bool is_regular_file(const std::string& path) {
  // A link to a regular file counts. When the status cannot be read, as for a link whose target is
  // gone, the answer is false and the entry is skipped without an error line.
  auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::follow);
  return status && (status->mode & kFileTypeMask) == kRegularFileType;
}

// The reason a workspace file is not loaded, or its definition.
base::Result<Definition> load_workspace_file(const std::string& path, const std::string& stem) {
  auto read = store::read_json_file(path);
  if (!read) return base::fail(std::move(read.error().message));
  if (!*read) return base::fail("missing");
  auto definition = read_workspace(**read);
  if (!definition) return definition;
  // Migration works on a JSON value, so each map is copied out and back. It has to come before
  // validation, which refuses keys outside the class table. Only the definition in memory changes;
  // the file is left as it is.
  nlohmann::json settings(definition->settings);
  store::migrate_legacy_settings(settings);
  definition->settings = settings.get<JsonMap>();
  nlohmann::json view(definition->layout.view);
  store::migrate_legacy_settings(view);
  definition->layout.view = view.get<JsonMap>();
  if (auto valid = validate_workspace(*definition); !valid) return base::fail(std::move(valid.error()));
  // `write_workspace` derives the path from the id, so a file under another name would be saved
  // elsewhere. As names in a folder are distinct, this also makes the loaded ids unique.
  if (definition->id != stem) return base::fail("its id does not match its file name");
  return definition;
}

}  // namespace

std::string index_path(const std::string& workspaces_folder) { return workspaces_folder + "/index.json"; }

base::Result<std::optional<LoadedIndex>> read_index(const std::string& workspaces_folder,
                                                    std::vector<std::string>& errors) {
  IndexRead file = read_index_file(workspaces_folder, errors);

  std::vector<std::string> names;
  if (auto folder = os::open_folder(workspaces_folder); folder) {
    os::FolderReader reader(folder->get());
    for (;;) {
      auto entry = reader.next();
      // A partial list is not used, because reconciling against it would drop existing workspaces
      // from the order.
      if (!entry) return base::fail("cannot read " + workspaces_folder + ": " + os::error_text(entry.error()));
      if (!*entry) break;
      names.push_back(std::move((*entry)->name));
    }
  } else if (folder.error() != ENOENT && folder.error() != ENOTDIR) {
    // A path that names no folder (a file in its place or on the way to it) lists nothing.
    return base::fail("cannot read " + workspaces_folder + ": " + os::error_text(folder.error()));
  }

  std::vector<Definition> accepted;
  for (const std::string& name : names) {
    auto stem = workspace_stem(name);
    if (!stem) continue;
    const std::string path = workspaces_folder + "/" + name;
    if (!is_regular_file(path)) continue;
    const std::string label = "workspaces/" + *stem + ".json: ";
    auto definition = load_workspace_file(path, *stem);
    if (!definition) {
      errors.push_back(label + definition.error().message);
      continue;
    }
    // Counts accepted files only, so files that fail to load take no place in the limit.
    if (accepted.size() >= kMaxWorkspaces) {
      errors.push_back(label + "more than 100 workspaces");
      continue;
    }
    accepted.push_back(std::move(*definition));
  }
  // Files that failed to load do not count here: without an index file the answer is none, and
  // `errors` tells why. An unusable index is not `missing`, so it still gives a result.
  if (file.missing && accepted.empty()) return std::optional<LoadedIndex>();

  Index& index = file.index;
  // An id the index does not list gets the position past the end. With the order b, a and files a,
  // b, c the positions are 1, 0, 2, which sorts them b, a, c.
  auto position = [&index](const std::string& id) {
    return static_cast<std::size_t>(std::find(index.order.begin(), index.order.end(), id) - index.order.begin());
  };
  // Unlisted workspaces share one position and fall back to creation time; equal times keep the
  // listing order. The sort reads `index.order`, so it must finish before the order is cleared
  // below.
  std::stable_sort(accepted.begin(), accepted.end(), [&position](const Definition& a, const Definition& b) {
    const std::size_t pa = position(a.id);
    const std::size_t pb = position(b.id);
    if (pa != pb) return pa < pb;
    return a.created < b.created;
  });
  index.order.clear();
  for (const Definition& definition : accepted) index.order.push_back(definition.id);
  index.schema_version = 1;
  // Runs after the order is rebuilt, which by now holds exactly the loaded ids.
  std::erase_if(index.defaults, [&index](const auto& entry) {
    return std::find(index.order.begin(), index.order.end(), entry.second) == index.order.end();
  });
  return std::optional<LoadedIndex>(LoadedIndex{std::move(index), file.writable, std::move(accepted)});
}

std::string index_file_text(const Index& index) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  file["schemaVersion"] = index.schema_version;
  file["order"] = index.order;
  file["active"] = index.active ? nlohmann::ordered_json(*index.active) : nlohmann::ordered_json(nullptr);
  file["defaults"] = nlohmann::ordered_json::object();
  for (const auto& [machine, id] : index.defaults) file["defaults"][machine] = id;
  // `json` and `ordered_json` are different types, so each value is carried over as text. Invalid
  // UTF-8 becomes U+FFFD; with the library's default handler, `dump` would throw on it.
  for (const auto& [key, value] : index.other)
    file[key] = nlohmann::ordered_json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return file.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

base::Status write_index(const std::string& workspaces_folder, const Index& index, bool writable) {
  // Skipping the write counts as success, so callers need no case of their own for an unusable
  // index.
  if (!writable) return {};
  return store::write_atomic(index_path(workspaces_folder), index_file_text(index), store::WriteMode::replace);
}

}  // namespace workspaces
