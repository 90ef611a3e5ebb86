#pragma once
/// The records every location reports through the location interface: one entry (`FileMeta`), what a
/// location allows (`Capabilities`) and one step of a breadcrumb trail (`Crumb`). Their JSON forms are in
/// vfs/records_json.h, for the files that read or write them: the location interface itself stays free of the
/// JSON library.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vfs {

struct FileMeta {
  std::string name;
  std::string path;  ///< the entry's location string
  bool is_dir = false;
  bool is_symlink = false;
  bool hidden = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;      ///< milliseconds since 1970-01-01 UTC
  std::optional<std::uint32_t> mode;         ///< Unix file mode, type bits included
  std::optional<std::uint32_t> child_count;  ///< entries inside a folder, when known
  std::optional<std::string> version_tag;    ///< compared by the copy engine; never written to JSON
  /// A file an upload of this program left part-way under its name (FTP): the name stays the file's own.
  bool incomplete_upload = false;

  friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

struct Capabilities {
  bool write = false;
  bool trash = false;
  bool restore_trash = false;
  bool replace = false;
  bool open_external = false;
  bool preview = false;
  bool terminal = false;
  bool shell = false;
  bool permissions = false;
  std::optional<bool> rename;  ///< unset leaves the decision to `write`; false forbids renaming

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct Crumb {
  std::string name;
  std::string path;

  friend bool operator==(const Crumb&, const Crumb&) = default;
};

}  // namespace vfs
