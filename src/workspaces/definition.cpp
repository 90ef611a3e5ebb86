/*
 * Converts a workspace record between parsed JSON, its in-memory form and its two texts, and
 * checks it against the setting class table. Reading and judging are separate steps:
 * `read_workspace` accepts an object whose members have the right types, and `validate_workspace`
 * then tests their values. Writing does not validate, so a caller validates first. Both texts come
 * from the one writer `write_compact`; the file's text is the compact one laid out again.
 * Top-level keys without a field of their own travel in `extra`, so a file that is read and
 * written back keeps them.
 */
#include "workspaces/definition.h"

#include <openssl/evp.h>

#include <array>
#include <cassert>
#include <chrono>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "os/temporary_names.h"
#include "store/atomic_file.h"
#include "workspaces/classes.h"
#include "workspaces/session_file.h"

namespace workspaces {

// A member listed without `JsonMissing::defaulted` must be present. The key names here, in
// `kDefinitionKeys` and in `write_compact` have to agree, or a record would not survive being
// written and read again.
constexpr auto json_shape(const Definition*) {
  using base::json_member;
  using base::JsonMissing;
  return base::json_record<Definition>(
      "Definition", base::JsonForms::object, json_member<&Definition::schema_version>("schemaVersion"),
      json_member<&Definition::id>("id"), json_member<&Definition::name>("name"),
      json_member<&Definition::icon>("icon"), json_member<&Definition::color>("color"),
      json_member<&Definition::theme>("theme"), json_member<&Definition::settings>("settings", JsonMissing::defaulted),
      json_member<&Definition::layout>("layout", JsonMissing::defaulted), json_member<&Definition::startup>("startup"),
      json_member<&Definition::created>("created", JsonMissing::defaulted),
      json_member<&Definition::updated>("updated", JsonMissing::defaulted));
}

namespace {

// A key that `json_shape` reads but this list lacks would land in its field and in `extra` as
// well, and `write_compact` would then write it twice.
constexpr std::array<std::string_view, 11> kDefinitionKeys = {
    "schemaVersion", "id", "name", "icon", "color", "theme", "settings", "layout", "startup", "created", "updated"};

constexpr std::size_t kMaxNameLength = 60;
constexpr std::size_t kMaxIdLength = 64;
// 16 bytes give 32 hexadecimal digits, within the `kMaxIdLength` that `is_workspace_id` allows.
constexpr unsigned kIdDigestBytes = 16;

bool is_definition_key(std::string_view key) {
  for (std::string_view known : kDefinitionKeys) {
    if (known == key) return true;
  }
  return false;
}

// Counts the bytes that do not continue a UTF-8 sequence (continuation bytes are 10xxxxxx). "é" is
// C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so the length is 1.
std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

void write_compact(base::JsonWriter& out, const Definition& definition) {
  out.begin_object();
  out.key("schemaVersion").value(definition.schema_version);
  out.key("id").value(definition.id);
  out.key("name").value(definition.name);
  out.key("icon").value(definition.icon);
  out.key("color").value(definition.color);
  out.key("theme").begin_object();
  out.key("palette").value(definition.theme.palette);
  out.key("style").value(definition.theme.style);
  out.end_object();
  serialize_map_field(out, "settings", definition.settings);
  out.key("layout").begin_object();
  out.key("panes");
  // Absent panes are written as null instead of being left out; the layout's reader takes null as
  // none.
  if (definition.layout.panes) {
    base::write_json_value(out, *definition.layout.panes);
  } else {
    out.null();
  }
  serialize_map_field(out, "view", definition.layout.view);
  out.end_object();
  out.key("startup").value(definition.startup == Startup::resume ? "resume" : "layout");
  out.key("created").value(definition.created);
  out.key("updated").value(definition.updated);
  // `extra` is a sorted map, so these keys come out in ascending byte order. It must hold none of
  // the keys written above, or the object would repeat one.
  for (const auto& [key, value] : definition.extra) out.key(key).value(value);
  out.end_object();
}

}  // namespace

base::Result<Definition> read_workspace(const nlohmann::json& value) {
  auto read = base::read_parsed_json<Definition>(value);
  if (!read) return read;
  // The record reader skips keys it does not know, so a second pass over the same object collects
  // them. It runs only after a successful read, when `value` is known to be an object.
  for (const auto& [key, member] : value.items()) {
    if (!is_definition_key(key)) read->extra.emplace(key, member);
  }
  return read;
}

base::Status read_workspace_member(Definition& definition, std::string_view key, const nlohmann::json& value) {
  return base::read_parsed_json_member(definition, key, value);
}

// The id becomes a file name in `workspace_path`. The allowed characters exclude "/" and ".", so
// it stays one name within the folder, and "index" cannot be an id, so no workspace takes the
// index file's path.
bool is_workspace_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  return true;
}

base::Result<std::string> check_name(std::string_view name) {
  const std::string_view trimmed = base::trim_white_space(name);
  // Measured after trimming and in characters, not bytes: 60 times "é" is 120 bytes and still
  // passes.
  const std::size_t length = count_scalar_values(trimmed);
  if (length == 0 || length > kMaxNameLength) return base::fail(kNameMessage);
  return std::string(trimmed);
}

base::Status validate_workspace(const Definition& definition) {
  if (!is_workspace_id(definition.id)) return base::fail("invalid workspace id");
  // Only the verdict is used here. The trimmed text is dropped, so a caller that wants it stored
  // assigns the result of `check_name` itself.
  if (auto name = check_name(definition.name); !name) return base::fail(std::move(name.error()));
  if (definition.schema_version != 1) return base::fail("unsupported workspace version");
  const Classes& classes = setting_classes();
  if (!config::is_member(classes.icons, definition.icon)) return base::fail("unknown icon " + definition.icon);
  if (!config::is_member(classes.colors, definition.color)) return base::fail("unknown colour " + definition.color);
  // The theme's `style` is checked under the settings key "theme", and `palette` under its own
  // name.
  if (auto theme = check_setting_values({{"palette", definition.theme.palette}, {"theme", definition.theme.style}});
      !theme) {
    return theme;
  }
  if (auto settings = check_setting_keys(definition.settings, classes.overridable, "workspace"); !settings) {
    return settings;
  }
  return check_setting_keys(definition.layout.view, classes.layout, "layout");
}

std::string workspace_path(const std::string& workspaces_folder, std::string_view id) {
  return workspaces_folder + "/" + std::string(id) + ".json";
}

std::string serialize_workspace(const Definition& definition) {
  base::JsonWriter out;
  write_compact(out, definition);
  return out.take();
}

std::string workspace_file_text(const Definition& definition) {
  // The compact form is valid UTF-8 (the writer repairs texts), so it parses.
  return pretty_in_order(serialize_workspace(definition));
}

base::Status write_workspace(const std::string& workspaces_folder, const Definition& definition) {
  return store::write_atomic(workspace_path(workspaces_folder, definition.id), workspace_file_text(definition),
                             store::WriteMode::replace);
}

std::string new_workspace_id() {
  // The seed needs what a temporary name guarantees, a text no other call of any process returns (process
  // id, wall-clock time, counter); the id is its digest, so it carries none of those parts.
  const std::string seed = os::temporary_name("workspace-");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const int ok = EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_sha256(), nullptr);
  // SHA-256 over a memory buffer fails only when libcrypto itself is broken.
  assert(ok == 1 && length == 32);
  (void)ok;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(2 * kIdDigestBytes);
  // Each byte gives its high half first, so 0xa3 becomes "a3". The digits are lower case because
  // `is_workspace_id` refuses A to F.
  for (unsigned i = 0; i < kIdDigestBytes; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0x0f]);
  }
  return id;
}

}  // namespace workspaces
