#pragma once
/// The folder a staged write is made in on a location reached by path (a server): checked once to be a
/// folder reached through no link, and named from then on by its canonical path, so that
/// the hidden item's creation, its publication and its removal all name the folder the check saw, none by a
/// path built again from what the user typed, which a link traded in meanwhile could lead elsewhere.

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"

namespace vfs {

class Vfs;

class StagedFolder {
 public:
  /// Checks `typed`: it must be its own canonical path (`Vfs::resolve`), a folder that is not a link. Fails
  /// with the location's error, with `os::replaced_by_link(typed)` when it resolves to another path (a link
  /// on it), or kind `invalid_input` "Cannot write into {typed}: it is not a folder".
  static base::Result<StagedFolder> check(Vfs& location, const std::string& typed);

  const std::string& typed() const { return typed_; }
  /// The folder's path after the check, to join every name of the write with.
  const std::string& path() const { return path_; }

  /// Still the folder checked: `typed` resolves to the same canonical path, a folder, not a link. Fails
  /// with "Cannot publish into {typed}: the folder was traded for another item" (kind other), and from then
  /// on the folder counts as traded (`ever_traded`).
  base::Status confirm(Vfs& location) const;

  /// Whether a `confirm` ever found the folder traded: a name traded once may be traded again at any call,
  /// even when a later look finds it in place.
  bool ever_traded() const { return ever_traded_; }

 private:
  StagedFolder(std::string typed, std::string path) : typed_(std::move(typed)), path_(std::move(path)) {}

  std::string typed_;
  std::string path_;
  mutable bool ever_traded_ = false;
};

/// How often `remove_staged` looks again for the item it removed, at the least.
inline constexpr int kStagedRemovalLooks = 16;
/// How long `remove_staged` goes on looking once the folder is found traded: a location reached by path
/// alone holds no folder open, so a name that leads to another folder from one call to the next may hide the
/// item from any number of looks made while it leads there.
inline constexpr std::chrono::milliseconds kStagedRemovalWindow{250};

/// Removes the staged file at `staged`, a path in `folder`, and looks for it again `kStagedRemovalLooks`
/// times, removing it again wherever a look finds it; when `folder` was ever found traded, is not confirmed
/// the one checked now, or the first removal finds nothing (the item was made, so its folder's name led
/// elsewhere), it goes on looking for `kStagedRemovalWindow`. Called only for an item that was made. Succeeds when the last removal that found the item removed
/// it; fails with its error otherwise (never with `not_found`).
base::Status remove_staged(Vfs& location, const StagedFolder& folder, const std::string& staged);

}  // namespace vfs
