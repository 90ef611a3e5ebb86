/*
 * Parses the built-in class table once and serves it as shared read-only lists. The first request
 * fills the static table, and later ones get a reference to the same object, so it must not be
 * modified.
 */
#include "config/classes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/defaults.h"

namespace config {
namespace {

std::vector<std::string> read_list(const nlohmann::json& table, const char* name) {
  std::vector<std::string> list;
  // `at` throws when the table lacks `name`, and `get` when an entry is not a string, so the
  // built-in text must hold all six lists as strings.
  for (const auto& entry : table.at(name)) list.push_back(entry.get<std::string>());
  return list;
}

Classes parse_classes() {
  const auto table = parse_built_in(setting_classes_text(), "setting class table");
  return Classes{read_list(table, "global"),      read_list(table, "theme"), read_list(table, "layout"),
                 read_list(table, "overridable"), read_list(table, "icons"), read_list(table, "colors")};
}

}  // namespace

const Classes& setting_classes() {
  // A function-local static is initialised exactly once, and concurrent first callers wait for it.
  static const Classes classes = parse_classes();
  return classes;
}

bool is_member(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace config
