#include "batch/preview.h"

#include <optional>
#include <unordered_map>

#include "base/unicode.h"
#include "batch/taken.h"
#include "os/text_case.h"
#include "vfs/names.h"

namespace batch {
namespace {

constexpr std::string_view kLocalPrefix = "local://";

/// The first problem with the name itself, before any other item is looked at.
std::optional<std::string> name_problem(const std::string& new_name, const std::string& target) {
  if (base::trim_white_space(new_name).empty()) return std::string(kNameEmpty);
  const bool local = target.starts_with(kLocalPrefix);
  if (!local && new_name.size() > 255) return std::string(kNameTooLong);
  if (new_name.find('/') != std::string::npos) return std::string(kNoSlash);
  if (local) {
    if (auto checked = vfs::check_local_name(new_name); !checked) return checked.error().message;
  }
  return std::nullopt;
}

/// True when an entry lies below another selected entry, by its breadcrumb trail (lexical, so a link or a
/// dangling link among the selection is judged by where it is listed).
bool below_another_source(const std::vector<RenameRow>& rows, const RenameSources& sources, const vfs::Vfs& location) {
  for (const RenameRow& row : rows) {
    for (auto parent = location.breadcrumb_parent(row.file.path); parent;
         parent = location.breadcrumb_parent(*parent)) {
      if (sources.contains(*parent)) return true;
    }
  }
  return false;
}

}  // namespace

base::Result<std::vector<RenameRow>> check_rename_rows(const std::vector<vfs::FileMeta>& entries,
                                                      const std::vector<std::string>& new_names,
                                                      vfs::Vfs& location) {
  if (entries.size() > kMaxBatchRename) return base::fail(std::string(kTooManyItems));
  if (entries.size() != new_names.size()) return base::fail(std::string(kOneNameEach));
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const vfs::FileMeta& entry : entries) paths.push_back(entry.path);
  const RenameSources sources(paths);
  FolderNames listings;
  std::unordered_map<std::string, std::size_t> claimed;
  std::vector<RenameRow> rows;
  rows.reserve(entries.size());
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const vfs::FileMeta& entry = entries[index];
    RenameRow row{entry, new_names[index], {}, std::nullopt};
    auto parent = location.breadcrumb_parent(entry.path);
    if (!parent) return base::fail(std::string(kCannotRenameRoot));
    if (auto target = location.join(*parent, row.new_name)) {
      row.target = std::move(*target);
    } else {
      row.target = entry.path;
      row.error = std::string(kNotAValidName);
    }
    if (auto problem = name_problem(row.new_name, row.target)) {
      row.error = std::move(problem);
    } else if (!row.error) {
      auto [first, inserted] = claimed.try_emplace(os::lower_case(row.target), index);
      if (!inserted) {
        row.error = std::string(kNameClaimedTwice);
        if (!rows[first->second].error) rows[first->second].error = std::string(kNameClaimedTwice);
      } else if (target_is_taken(row.target, sources, listings, location)) {
        row.error = std::string(kNameExists);
      }
    }
    if (!location.capabilities(entry.path).write) row.error = std::string(kReadOnly);
    rows.push_back(std::move(row));
  }
  if (below_another_source(rows, sources, location)) return base::fail(std::string(kFolderAndDescendants));
  return rows;
}

}  // namespace batch
