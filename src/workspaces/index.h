#pragma once
/// The workspace list, workspaces/index.json: the user's order, the workspace a window took most recently,
/// each machine's default workspace, and members this version does not know, kept for writing back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "workspaces/definition.h"

namespace workspaces {

struct Index {
  std::uint32_t schema_version = 1;
  std::vector<std::string> order;               ///< workspace ids; after a read, every loaded workspace once
  std::optional<std::string> active;            ///< the workspace a window took most recently
  std::map<std::string, std::string> defaults;  ///< machine label to workspace id
  JsonMap other;                                ///< every other member, written back unchanged

  friend bool operator==(const Index&, const Index&) = default;
};

/// A read that found the index file or a workspace file.
struct LoadedIndex {
  Index index;
  bool writable = true;  ///< false when an index file exists but cannot be used: it is then never overwritten
  std::vector<Definition> workspaces;  ///< accepted workspace files, in the order of `index.order`
};

/// The most workspaces a store loads or creates.
inline constexpr std::size_t kMaxWorkspaces = 100;

/// "<workspaces folder>/index.json".
std::string index_path(const std::string& workspaces_folder);

/// Reads the index and every workspace file of `workspaces_folder` and reconciles them. Problems with one
/// file are appended to `errors` ("workspaces/<name>.json: <reason>", or about the index) and that file is
/// left out; the read goes on. Entries are workspace files only when their stem is valid UTF-8 and not
/// "index", their extension exactly "json" and they are regular files (links followed). At most 100 are
/// loaded. The order is the index's, then creation time, ids that no file backs dropped; "defaults" naming
/// no loaded workspace are dropped; "active" is kept as read. Answers none when neither the index file nor
/// any workspace file exists (a file where the folder or one of its parents should be counts as no folder),
/// and fails only when the folder exists but cannot be listed ("cannot read <folder>: <system error text>").
[[nodiscard]] base::Result<std::optional<LoadedIndex>> read_index(const std::string& workspaces_folder,
                                                                  std::vector<std::string>& errors);

/// The index file's text: "schemaVersion", "order", "active" (null when none), "defaults" in key order, then
/// the other members in key order; two spaces per level and one final line feed.
std::string index_file_text(const Index& index);

/// Writes the index atomically; does nothing when `writable` is false. Fails with the write's message.
[[nodiscard]] base::Status write_index(const std::string& workspaces_folder, const Index& index, bool writable);

}  // namespace workspaces
