#include "batch/preview.h"

#include <optional>
#include <unordered_map>

#include "base/unicode.h"
#include "batch/taken.h"
#include "location/location.h"
#include "os/text_case.h"
#include "vfs/names.h"
#include "vfs/version_tags.h"

namespace batch {
namespace {

/// The first problem with the name itself, before any other item is looked at.
std::optional<std::string> name_problem(const std::string& new_name, const std::string& target) {
  if (base::trim_white_space(new_name).empty()) return std::string(kNameEmpty);
  // The local name rules hold for a target of this computer, written with its scheme: a target without one
  // is a path of another location's own (a server's "/d/a"), which the parser would take as local.
  const bool local = location::local_scheme_path(target).has_value();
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

/// `name` with the letter case of its first ASCII letter changed; none when it has no ASCII letter.
std::optional<std::string> case_variant(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      return name;
    }
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      return name;
    }
  }
  return std::nullopt;
}

/// Whether the folders of the selection fold letter case, each looked up at most once, and only for two
/// targets that differ in nothing else.
class CaseFolding {
 public:
  explicit CaseFolding(vfs::Vfs& location) : location_(location) {}

  /// True when names in `folder` that differ only in letter case name one item. Looked up through `entry`,
  /// an item listed in that folder, under its name with one letter's case changed: a folder that does not
  /// fold case has no such item, or has it as another item (another identity). Anything less certain
  /// counts as folding, the safe side.
  bool folds(const std::string& folder, const vfs::FileMeta& entry) {
    auto [known, inserted] = folders_.try_emplace(folder, true);
    if (!inserted) return known->second;
    auto variant = case_variant(entry.name);
    if (!variant) return true;
    auto path = location_.join(folder, *variant);
    if (!path) return true;
    auto found = location_.try_stat(*path);
    if (!found) return true;
    known->second = found->has_value() && !((*found)->version_tag && entry.version_tag &&
                                            !vfs::same_version((*found)->version_tag, entry.version_tag));
    return known->second;
  }

 private:
  vfs::Vfs& location_;
  std::unordered_map<std::string, bool> folders_;
};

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
  // Targets by their Unicode lower case: two of them clash when they are equal, or equal but for letter
  // case in a folder that folds it.
  std::unordered_map<std::string, std::vector<std::size_t>> claimed;
  CaseFolding case_folding(location);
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
      std::vector<std::size_t>& alike = claimed[os::lower_case(row.target)];
      for (std::size_t other : alike) {
        if (rows[other].target != row.target && !case_folding.folds(*parent, entry)) continue;
        row.error = std::string(kNameClaimedTwice);
        if (!rows[other].error) rows[other].error = std::string(kNameClaimedTwice);
      }
      alike.push_back(index);
      if (!row.error && target_is_taken(row.target, sources, listings, location)) row.error = std::string(kNameExists);
    }
    if (!location.capabilities(entry.path).write) row.error = std::string(kReadOnly);
    rows.push_back(std::move(row));
  }
  if (below_another_source(rows, sources, location)) return base::fail(std::string(kFolderAndDescendants));
  return rows;
}

}  // namespace batch
