/*
 * Rows and their sides arrive as positional arrays, with each status an index into a shared table.
 * expanded_comparison walks the rows and calls comparison_rebuilt_path for paths that were not
 * sent.
 */
#pragma once
/// The rows of a `compare_folders` answer as whole objects ({"relative","source","destination","target",
/// "status"}, each side with every member of its entry), rebuilt from what the answer sends by the rules
/// the page's reader follows, so a test reads rows by name.

#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

inline std::string comparison_rebuilt_path(const std::string& root, const std::string& relative) {
  // A root of "/" gives "/a" rather than "//a", while "/x" gives "/x/a".
  return root.ends_with('/') ? root + relative : root + "/" + relative;
}

inline nlohmann::json expanded_comparison(nlohmann::json answer) {
  // Other answers pass through untouched, including one already expanded, since its table is
  // erased below.
  if (!answer.is_object() || !answer.contains("statuses")) return answer;
  auto side = [](const nlohmann::json& wire, const std::string& root, const std::string& relative) {
    if (wire.is_null()) return nlohmann::json();
    // A side may leave off trailing values: an index past the end reads as null and gets the same
    // default.
    auto at = [&](std::size_t index) { return index < wire.size() ? wire[index] : nlohmann::json(); };
    const unsigned flags = at(0).is_null() ? 0U : at(0).get<unsigned>();
    // Without a sent name, the last part of the path serves: "a/b.txt" gives "b.txt". With no
    // slash, npos + 1 wraps to 0 and keeps it whole. Flags of 5 mean a hidden folder.
    nlohmann::json file = {
        {"name", at(5).is_null() ? nlohmann::json(relative.substr(relative.rfind('/') + 1)) : at(5)},
        {"path", at(6).is_null() ? nlohmann::json(comparison_rebuilt_path(root, relative)) : at(6)},
        {"is_dir", (flags & 1U) != 0},
        {"is_symlink", (flags & 2U) != 0},
        {"hidden", (flags & 4U) != 0},
        {"size", at(1).is_null() ? nlohmann::json(0) : at(1)},
        {"modified", at(2)},
        {"mode", at(3)},
        {"child_count", at(4)},
    };
    // The member exists only when the bit is set, so whole-object comparisons must not expect a
    // false value.
    if ((flags & 8U) != 0) file["incomplete_upload"] = true;
    return file;
  };
  nlohmann::json rows = nlohmann::json::array();
  const std::string source_root = answer["source_root"];
  const std::string destination_root = answer["destination_root"];
  for (const nlohmann::json& row : answer["rows"]) {
    const std::string relative = row[0];
    // A row holds relative path, status index, source, destination and an optional target, which
    // defaults to the path under the destination root.
    rows.push_back({{"relative", relative},
                    {"source", side(row[2], source_root, relative)},
                    {"destination", side(row[3], destination_root, relative)},
                    {"target", row.size() > 4 ? row[4] : nlohmann::json(comparison_rebuilt_path(destination_root, relative))},
                    {"status", answer["statuses"][row[1].get<std::size_t>()]}});
  }
  answer["rows"] = std::move(rows);
  answer.erase("statuses");
  return answer;
}

}  // namespace testing_support
