// Copies, moves and clean-up of the S3 location: every object is read and written anew through the
// program, every removal is conditional on a strong ETag, and a clean-up removes only what this location
// wrote itself.

#include <algorithm>
#include <utility>

#include "operations_support/snapshot.h"
#include "s3/listing.h"
#include "s3/objects.h"
#include "s3/s3_fs.h"
#include "transfer/across.h"
#include "vfs/operation_control.h"
#include "vfs/pause_point.h"

namespace s3 {
namespace {

tl::unexpected<base::Error> refuse(const char* message, base::ErrorKind kind = base::ErrorKind::other) {
  return base::fail(kind, message);
}

std::string root_prefix(const Bucket& bucket) {
  std::string_view target = bucket.connection.target;
  if (target.starts_with("s3:")) target.remove_prefix(3);
  return "s3://" + std::string(target);
}

}  // namespace

// The source is looked up first because its kind decides between the object and the folder route;
// the destination must be free for both. A destination that appears after this lookup is left to
// the conditional writes to refuse.
base::Status S3Fs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  auto source = stat(from);
  if (!source) return base::fail(std::move(source.error()));
  // A folder's destination is tested a second time in folder form: given as "/a" it lacks the
  // final slash of the source path "/a/", and the copy would run into itself.
  if (key_in_prefix(to, source->path) || (source->is_dir && key_in_prefix(folder_form(to), source->path))) {
    return refuse("S3: cannot copy a prefix inside itself", base::ErrorKind::invalid_input);
  }
  auto existing = try_stat(to);
  if (!existing) return base::fail(std::move(existing.error()));
  if (*existing) return refuse("S3: destination already exists", base::ErrorKind::already_exists);
  if (!source->is_dir) return copy_object(from, to, control);
  return copy_folder(source->path, folder_form(to), control);
}

// Both ends are this same location, so the general transfer reads and writes through one object.
// `shared_from_this` throws unless a shared_ptr already owns the location.
base::Status S3Fs::copy_object(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  const auto self = shared_from_this();
  const std::string prefix = root_prefix(bucket_);
  return transfer::copy_across(pool_, {self, prefix, from}, {self, prefix, to}, control);
}

// Works from one listing taken before the first write, so objects added to the source later are
// not copied. Both paths must be in folder form, because each target is `to` with the rest of a
// key appended. Once the destination folder is made, every failure, a refusal by `pause_point`
// included, goes through `cleanup_output`.
base::Status S3Fs::copy_folder(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  auto source_key = s3::object_key(bucket_.connection, from);
  if (!source_key) return base::fail(std::move(source_key.error()));
  auto items = list_all(bucket_, from, std::nullopt);
  if (!items) return base::fail(std::move(items.error()));
  // Checked for the whole list before anything is created: the loop below writes each marker anew
  // as an empty object, so the bytes of a marker with content would be lost.
  for (const ListItem& item : *items) {
    if (item.key.ends_with('/') && item.size != 0) {
      return refuse("S3: a non-empty folder marker cannot be copied as a folder");
    }
  }
  if (auto go = vfs::pause_point(control); !go) return go;
  if (auto made = create_dir(to); !made) return made;
  const auto copy_items = [&]() -> base::Status {
    for (const ListItem& item : *items) {
      if (auto go = vfs::pause_point(control); !go) return go;
      if (!item.key.starts_with(*source_key)) return refuse("S3: object is outside the source prefix");
      // With the source key "p/a/" and `to` "/d/", the key "p/a/b/c.txt" leaves "b/c.txt" and is
      // written to "/d/b/c.txt".
      const std::string rest = item.key.substr(source_key->size());
      // The source folder's own marker leaves nothing, and `create_dir` has already made its
      // counterpart.
      if (rest.empty()) continue;
      const std::string target = to + rest;
      if (item.key.ends_with('/')) {
        auto etag = put_object(bucket_, remote::HttpRequest{}, target, kEmptyPayloadHash, 0);
        if (!etag) return base::fail(std::move(etag.error()));
        continue;
      }
      // `copy_object` takes location paths, so the connection prefix has to come off the listed
      // key again.
      auto item_path = location_path_of_key(bucket_.connection.prefix, item.key);
      if (!item_path) return base::fail(std::move(item_path.error()));
      if (auto copied = copy_object(*item_path, target, control); !copied) return copied;
    }
    return {};
  };
  auto copied = copy_items();
  if (copied) return copied;
  // The clean-up is not given `control`, so a cancelled copy is cleaned too. If it fails, its
  // message is appended while the error keeps the kind of the copy's failure.
  if (auto cleaned = cleanup_output(to); !cleaned) {
    return base::fail(copied.error().kind,
                      copied.error().message + "; could not clean copied prefix: " + cleaned.error().message);
  }
  return copied;
}

// The source's state and ETags are taken before the copy starts: a change during the copy is then
// caught by `verify_unchanged`, and one after that check makes the conditional delete fail. Once
// the copy has succeeded, no later failure removes it, so the destination and what is left of the
// original both stay.
base::Status S3Fs::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  auto source = stat(from);
  if (!source) return base::fail(std::move(source.error()));
  const auto self = shared_from_this();
  auto captured = operations_support::capture_entry(self, from, pool_);
  if (!captured) return base::fail(std::move(captured.error()));
  auto snapshot = snapshot_sources(from);
  if (!snapshot) return base::fail(std::move(snapshot.error()));
  if (auto copied = copy_within(from, to, control); !copied) return copied;
  if (auto go = vfs::pause_point(control); !go) return go;
  if (auto same = operations_support::verify_unchanged(*captured, self, from, pool_); !same) {
    return base::fail("Copied to " + to + ", but original kept: " + same.error().message);
  }
  const auto folders = source->is_dir ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
  if (auto removed = remove_moved_sources(from, folders, *snapshot); !removed) {
    return base::fail("Copied to " + to + ", but original could not be removed: " + removed.error().message);
  }
  return {};
}

// Being a move, this reads and writes every object in full. The control is local, so no caller can
// pause or cancel it.
base::Status S3Fs::rename(const std::string& from, const std::string& to) {
  vfs::OperationControl control;
  return move_within(from, to, control);
}

base::Status S3Fs::remove_moved_sources(const std::string& path, vfs::FolderDelete folders,
                                        const std::vector<vfs::SourceSnapshot>& snapshots) {
  if (auto ok = check_location_path(path); !ok) return ok;
  if (path == "/") return refuse("S3: the connection root cannot be moved", base::ErrorKind::invalid_input);
  const std::string folder = folder_form(path);
  // A folder's snapshot names the objects under it; an object's names the object alone.
  const bool is_folder = path.ends_with('/') || std::any_of(snapshots.begin(), snapshots.end(), [&](const auto& s) {
                           return s.path != path;
                         });
  // The whole snapshot is checked before the first delete, so a wrong entry removes nothing.
  // `folder` ends in "/": for the path "/a", "/a/b" is accepted and "/ab" is refused.
  for (const auto& source : snapshots) {
    if (source.path != path && !(is_folder && source.path.starts_with(folder))) {
      return refuse("S3: invalid source deletion snapshot");
    }
  }
  // The folder's own marker does not count as content; any other object under it does.
  if (folders == vfs::FolderDelete::only_if_empty && is_folder) {
    for (const auto& source : snapshots) {
      if (source.path != path && source.path != folder) {
        return refuse("S3: the folder is not empty", base::ErrorKind::not_empty);
      }
    }
  }
  // Stops at the first object that cannot be deleted; those deleted before it stay deleted.
  for (const auto& source : snapshots) {
    if (auto removed = delete_object(bucket_, source.path, source.tag); !removed) return removed;
  }
  if (!is_folder) return {};
  // Whatever is still listed was not in the snapshot, and one key is enough to tell.
  auto rest = list_objects(bucket_, folder, std::nullopt, std::nullopt, 1);
  if (!rest) return base::fail(std::move(rest.error()));
  if (!rest->items.empty()) return refuse("S3: new source objects were retained; refresh before retrying the move");
  return {};
}

base::Status S3Fs::cleanup_output(const std::string& path) {
  if (auto ok = check_location_path(path); !ok) return ok;
  if (path == "/") return refuse("S3: refusing to clean the connection root", base::ErrorKind::invalid_input);
  const std::string folder = folder_form(path);
  std::vector<std::pair<std::string, std::string>> owned;
  {
    // The lock covers only the gathering of matches into `owned`; the delete requests run after it
    // is released, so other callers are not held up by the network.
    auto guard = bucket_.written_etags->lock.lock();
    if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
    const auto& etags = bucket_.written_etags->etags;
    // "/d" without a slash means the folder only if this location wrote the marker "/d/" and no
    // object "/d"; otherwise objects under "/d/" are left out.
    const bool is_folder = path.ends_with('/') || (!etags.contains(path) && etags.contains(folder));
    for (const auto& [written, etag] : etags) {
      if (written == path || (is_folder && written.starts_with(folder))) owned.emplace_back(written, etag);
    }
  }
  if (owned.empty()) return refuse("S3: output ownership could not be established; no objects were removed");
  // Longest path first, so that contents go before the markers of their folders: "/d/b/c.txt",
  // then "/d/b/", then "/d/".
  std::stable_sort(owned.begin(), owned.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [written, etag] : owned) {
    if (auto removed = delete_object(bucket_, written, etag); !removed) return removed;
  }
  auto rest = list_objects(bucket_, folder, std::nullopt, std::nullopt, 1);
  if (!rest) return base::fail(std::move(rest.error()));
  if (!rest->items.empty()) return refuse("S3: concurrent objects were retained during cleanup");
  return {};
}

}  // namespace s3
