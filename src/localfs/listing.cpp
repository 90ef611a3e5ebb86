#include <algorithm>
#include <cerrno>
#include <deque>
#include <iterator>
#include <thread>

#include "base/processors.h"
#include "base/unicode.h"
#include "localfs/local_fs_internal.h"
#include "os/entry_status.h"
#include "os/file_errors.h"

namespace localfs::detail {

unsigned worker_threads() {
  return std::min(base::usable_processors(), kMaxThreads);
}

namespace {

/// True when the raw name is shown as it is: valid UTF-8, as nearly every name is.
bool is_shown_as_is(std::string_view raw) {
  bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii || base::is_valid_utf8(raw);
}

}  // namespace

std::string display_name_of(std::string_view raw) {
  return is_shown_as_is(raw) ? std::string(raw) : base::to_display_utf8(raw);
}

std::string entry_path(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::optional<EntryFacts> inspect_entry(int folder_fd, const os::RawEntry& raw, std::optional<os::FileStatus>& own) {
  // From what the file system last learnt: a network mount point in the folder, whose server may have
  // stopped, answers at once instead of holding the listing.
  auto status = os::cached_stat_at(folder_fd, raw.name);
  if (!status) {
    own.reset();
    // Gone between reading the folder and reading the entry: it is no longer part of the folder.
    if (status.error() == ENOENT) return std::nullopt;
    EntryFacts facts;
    facts.is_dir = raw.type == os::EntryType::folder;
    facts.is_symlink = raw.type == os::EntryType::link;
    return facts;
  }
  own = *status;
  std::optional<os::FileStatus> target;
  if (own->is_symlink()) {
    auto followed = os::stat_at(folder_fd, raw.name, os::LinkMode::follow);
    if (followed) target = *followed;
  }
  return entry_facts(*own, target, std::nullopt);
}

std::optional<EntryFacts> inspect_entry(int folder_fd, const os::RawEntry& raw, bool count_children,
                                        const StopTest& stop) {
  std::optional<os::FileStatus> own;
  std::optional<EntryFacts> facts = inspect_entry(folder_fd, raw, own);
  // Only folders are ever opened: a FIFO or a device is never read. An entry whose metadata could not be
  // read is not counted.
  if (own && count_children && facts->is_dir) facts->child_count = count_entries(folder_fd, raw.name, *own, stop);
  return facts;
}

std::optional<vfs::FileMeta> convert_entry(int folder_fd, const std::string& folder, const os::RawEntry& raw,
                                           std::optional<os::FileStatus>& own) {
  auto facts = inspect_entry(folder_fd, raw, own);
  if (!facts) return std::nullopt;
  std::string name = display_name_of(raw.name);
  std::string path = entry_path(folder, name);
  return describe_entry(std::move(name), std::move(path), *facts);
}

std::optional<vfs::FileMeta> convert_entry(int folder_fd, const std::string& folder, const os::RawEntry& raw,
                                           bool count_children, const StopTest& stop) {
  auto facts = inspect_entry(folder_fd, raw, count_children, stop);
  if (!facts) return std::nullopt;
  std::string name = display_name_of(raw.name);
  std::string path = entry_path(folder, name);
  return describe_entry(std::move(name), std::move(path), *facts);
}

base::Result<std::vector<os::RawEntry>> read_records(int folder_fd, const std::string& shown, bool skip_failures) {
  std::vector<os::RawEntry> records;
  os::FolderReader reader(folder_fd);
  for (;;) {
    auto entry = reader.next();
    if (!entry) {
      if (skip_failures) return records;
      return base::fail(path_error(entry.error(), "cannot read", shown));
    }
    if (!*entry) return records;
    records.push_back(std::move(**entry));
  }
}

namespace {

/// The entries of `records` converted in consecutive parts, one per thread, each in the records' order
/// without the vanished ones.
std::vector<std::vector<vfs::FileMeta>> convert_parts(int folder_fd, const std::string& folder,
                                                      const std::vector<os::RawEntry>& records, bool count_children,
                                                      unsigned threads) {
  // Statx on one shared folder descriptor is safe from several threads; each thread writes only its own
  // part, so nothing is locked.
  std::vector<std::vector<vfs::FileMeta>> parts(part_count(records.size(), threads, kChunkEntries));
  for_each_part(records.size(), threads, kChunkEntries, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::vector<vfs::FileMeta>& out = parts[part];
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      if (auto meta = convert_entry(folder_fd, folder, records[i], count_children)) out.push_back(std::move(*meta));
    }
  });
  return parts;
}

}  // namespace

std::vector<vfs::FileMeta> convert_all(int folder_fd, const std::string& folder,
                                       const std::vector<os::RawEntry>& records, bool count_children,
                                       unsigned threads) {
  std::vector<std::vector<vfs::FileMeta>> parts = convert_parts(folder_fd, folder, records, count_children, threads);
  if (parts.size() == 1) return std::move(parts[0]);
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<vfs::FileMeta> result;
  result.reserve(total);
  for (auto& part : parts) {
    std::move(part.begin(), part.end(), std::back_inserter(result));
    std::vector<vfs::FileMeta>().swap(part);
  }
  return result;
}

namespace {

/// Calls `place(index, key)` for the keys of all sorted runs, `index` counting from 0 in listing order, on
/// up to `threads` threads: each takes the slice of the order between two keys of the largest run and
/// merges what every run holds of that slice. `prefetch(key)` is called as a key becomes the next of its
/// run, a few places before it is placed. Answers the number of keys.
template <class Place, class Prefetch>
std::size_t merge_runs(const std::vector<ListingRun>& runs, unsigned threads, Place&& place, Prefetch&& prefetch) {
  const auto largest = std::max_element(runs.begin(), runs.end(), [](const ListingRun& a, const ListingRun& b) {
    return a.keys().size() < b.keys().size();
  });
  const std::vector<ListingKey>& cuts = largest->keys();
  const std::size_t slices = part_count(cuts.size(), threads, kChunkEntries);
  // bounds[s][r]: where slice s begins in run r.
  std::vector<std::vector<std::size_t>> bounds(slices + 1, std::vector<std::size_t>(runs.size(), 0));
  for (std::size_t r = 0; r < runs.size(); ++r) bounds[slices][r] = runs[r].keys().size();
  for (std::size_t s = 1; s < slices; ++s) {
    const ListingKey& cut = cuts[s * cuts.size() / slices];
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const std::vector<ListingKey>& keys = runs[r].keys();
      bounds[s][r] = std::lower_bound(keys.begin(), keys.end(), cut) - keys.begin();
    }
  }
  for_each_part(slices, slices, 1, [&](std::size_t, std::size_t first, std::size_t last) {
    std::vector<const ListingKey*> next(runs.size());
    std::vector<const ListingKey*> ends(runs.size());
    for (std::size_t s = first; s < last; ++s) {
      std::size_t index = 0;
      for (std::size_t r = 0; r < runs.size(); ++r) {
        next[r] = runs[r].keys().data() + bounds[s][r];
        ends[r] = runs[r].keys().data() + bounds[s + 1][r];
        index += bounds[s][r];
      }
      for (;;) {
        std::size_t best = runs.size();
        for (std::size_t r = 0; r < runs.size(); ++r) {
          if (next[r] != ends[r] && (best == runs.size() || *next[r] < *next[best])) best = r;
        }
        if (best == runs.size()) break;
        place(index++, *next[best]);
        if (++next[best] != ends[best]) prefetch(*next[best]);
      }
    }
  });
  std::size_t total = 0;
  for (std::size_t placed : bounds[slices]) total += placed;
  return total;
}

/// The name `raw` is shown as, kept in `shown` when it differs from `raw`.
std::string_view shown_name(const std::string& raw, std::deque<std::string>& shown) {
  if (is_shown_as_is(raw)) return raw;
  return shown.emplace_back(base::to_display_utf8(raw));
}

}  // namespace

base::Result<std::vector<vfs::FileMeta>> list_folder(const std::string& path, unsigned threads) {
  auto folder = system_path(path);
  if (!folder) return base::fail(folder.error());
  auto fd = os::open_folder(*folder);
  if (!fd) return base::fail(path_error(fd.error(), "cannot read", path));
  auto records = read_records(fd->get(), path, /*skip_failures=*/false);
  if (!records) return base::fail(records.error());

  // Each thread reads the metadata of its part of the records into small facts and sorts keys that carry
  // what the order compares, while one more thread makes room for the result. The sorted parts are then
  // merged on several threads, each describing its slice of the entries straight into place.
  const std::size_t count = records->size();
  const std::size_t parts = part_count(count, threads, kChunkEntries);
  const std::size_t size = part_size(count, threads, kChunkEntries);
  std::vector<std::vector<std::optional<EntryFacts>>> facts(parts);
  std::vector<std::deque<std::string>> shown(parts);
  std::vector<ListingRun> runs(parts);
  std::vector<vfs::FileMeta> sorted;
  {
    std::jthread room;
    if (parts > 1) {
      room = std::jthread([&sorted, count] { sorted.resize(count); });
    } else {
      sorted.resize(count);
    }
    for_each_part(count, threads, kChunkEntries, [&](std::size_t part, std::size_t begin, std::size_t end) {
      facts[part].reserve(end - begin);
      runs[part].reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        const os::RawEntry& raw = (*records)[i];
        const std::optional<EntryFacts>& found =
            facts[part].emplace_back(inspect_entry(fd->get(), raw, /*count_children=*/true));
        if (found) runs[part].add(shown_name(raw.name, shown[part]), found->is_dir, i);
      }
      runs[part].sort();
    });
  }
  std::size_t listed = merge_runs(runs, threads, [&](std::size_t index, const ListingKey& key) {
    const EntryFacts& found = *facts[key.position() / size][key.position() % size];
    std::string name(key.name());
    std::string entry = entry_path(*folder, name);
    sorted[index] = describe_entry(std::move(name), std::move(entry), found);
  }, [&](const ListingKey& key) {
    // What `place` reads lies in no order the merge follows: ask for it early.
    __builtin_prefetch(key.name().data());
    __builtin_prefetch(&facts[key.position() / size][key.position() % size]);
  });
  sorted.resize(listed);
  return sorted;
}

base::Result<std::vector<vfs::FileMeta>> list_folder_for_walk(const std::string& path) {
  auto folder = system_path(path);
  if (!folder) return base::fail(folder.error());
  auto fd = os::open_folder(*folder);
  if (!fd) return base::fail(path_error(fd.error(), "cannot read", path));
  return list_open_folder_for_walk(fd->get(), path, *folder);
}

base::Result<std::vector<vfs::FileMeta>> list_open_folder_for_walk(int folder_fd, const std::string& path,
                                                                   const std::string& system) {
  auto records = read_records(folder_fd, path, /*skip_failures=*/true);
  if (!records) return base::fail(records.error());
  return convert_all(folder_fd, system, *records, /*count_children=*/false, worker_threads());
}

base::Result<vfs::NameListing> list_open_folder_names_for_walk(int folder_fd, const std::string& path,
                                                              const std::string& system,
                                                              const vfs::WalkListings::NameTest& describe) {
  auto records = read_records(folder_fd, path, /*skip_failures=*/true);
  if (!records) return base::fail(records.error());
  return name_listing_of(folder_fd, system, std::move(*records), describe);
}

vfs::NameListing name_listing_of(int folder_fd, const std::string& system, std::vector<os::RawEntry> records,
                                 const vfs::WalkListings::NameTest& describe) {
  // The names are taken from the records on the calling thread: a walk runs many name listings at once,
  // and a thread started for each part of a folder cost more than its names (each start and end maps and
  // unmaps a stack under the process's memory-map lock, which every other thread's page faults and
  // allocations wait for). Only the entries looked at, a system call each, are shared out in consecutive
  // parts, as `convert_all` does, when there are more of them than one part holds.
  vfs::NameListing listing;
  listing.entries.reserve(records.size());
  listing.described.reserve(records.size());
  std::vector<std::size_t> looked;  // the records to look at, by index, in their order
  std::vector<std::size_t> places;  // the place in `listing` that each of them takes
  for (std::size_t i = 0; i < records.size(); ++i) {
    os::RawEntry& raw = records[i];
    // Only a folder or a regular file is named alone: a link, a FIFO, a socket or a device, and an entry
    // whose record gives no kind, are always looked at, so whoever takes a named entry may open it.
    const bool kind_known = raw.type == os::EntryType::folder || raw.type == os::EntryType::file;
    const bool as_is = is_shown_as_is(raw.name);
    std::string converted = as_is ? std::string() : base::to_display_utf8(raw.name);
    const std::string_view shown = as_is ? std::string_view(raw.name) : std::string_view(converted);
    if (kind_known && !describe(shown)) {
      vfs::FileMeta meta;
      meta.is_dir = raw.type == os::EntryType::folder;
      meta.hidden = shown.front() == '.';
      meta.path = entry_path(system, shown);
      meta.name = as_is ? std::move(raw.name) : std::move(converted);
      listing.entries.push_back(std::move(meta));
      listing.described.push_back(false);
      continue;
    }
    looked.push_back(i);
    places.push_back(listing.entries.size());
    listing.entries.emplace_back();
    listing.described.push_back(true);
  }
  if (looked.empty()) return listing;
  // Each part fills its own places; an entry gone since the folder was read is marked and left out below.
  std::vector<char> gone(looked.size(), 0);
  const unsigned threads = looked.size() > kChunkEntries ? worker_threads() : 1;
  for_each_part(looked.size(), threads, kChunkEntries, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const os::RawEntry& raw = records[looked[k]];
      auto facts = inspect_entry(folder_fd, raw, /*count_children=*/false);
      if (!facts) {
        gone[k] = 1;
        continue;
      }
      std::string name = display_name_of(raw.name);
      std::string entry = entry_path(system, name);
      listing.entries[places[k]] = describe_entry(std::move(name), std::move(entry), *facts);
    }
  });
  if (std::find(gone.begin(), gone.end(), 1) == gone.end()) return listing;
  vfs::NameListing kept;
  kept.entries.reserve(listing.entries.size());
  kept.described.reserve(listing.entries.size());
  std::size_t next_looked = 0;
  for (std::size_t index = 0; index < listing.entries.size(); ++index) {
    if (next_looked < places.size() && places[next_looked] == index) {
      if (gone[next_looked++]) continue;
    }
    kept.entries.push_back(std::move(listing.entries[index]));
    kept.described.push_back(listing.described[index]);
  }
  return kept;
}

namespace {

/// True when the link `name` in the open folder leads to a folder; a dangling link does not.
bool leads_to_folder(int folder_fd, const std::string& name) {
  auto type = os::file_type_at(folder_fd, name, os::LinkMode::follow);
  return type && os::is_folder_mode(*type);
}

}  // namespace

base::Result<std::vector<vfs::FileMeta>> list_folder_names(const std::string& path, const vfs::Vfs::NameFilter& keep) {
  auto folder = system_path(path);
  if (!folder) return base::fail(folder.error());
  auto fd = os::open_folder(*folder);
  if (!fd) return base::fail(path_error(fd.error(), "cannot read", path));
  std::vector<vfs::FileMeta> entries;
  os::FolderReader reader(fd->get());
  for (;;) {
    auto record = reader.next_view();
    if (!record) return base::fail(path_error(record.error(), "cannot read", path));
    if (!*record) return entries;
    const std::string_view raw = (*record)->name;
    vfs::FileMeta meta;
    switch ((*record)->type) {
      case os::EntryType::folder:
        meta.is_dir = true;
        break;
      case os::EntryType::link:
        meta.is_symlink = true;
        meta.is_dir = leads_to_folder(fd->get(), std::string(raw));
        break;
      case os::EntryType::unknown: {
        // The file system does not say in its records: the entry itself is looked at, as the full listing
        // does, and one that vanished meanwhile is left out alike.
        std::string name(raw);
        auto type = os::file_type_at(fd->get(), name, os::LinkMode::no_follow);
        if (!type && type.error() == ENOENT) continue;
        if (type && os::is_link_mode(*type)) {
          meta.is_symlink = true;
          meta.is_dir = leads_to_folder(fd->get(), name);
        } else {
          meta.is_dir = type && os::is_folder_mode(*type);
        }
        break;
      }
      case os::EntryType::file:
      case os::EntryType::other:
        break;
    }
    meta.name = display_name_of(raw);
    meta.hidden = raw.front() == '.';
    if (keep && !keep(meta)) continue;
    meta.path = entry_path(*folder, meta.name);
    entries.push_back(std::move(meta));
  }
}

base::Result<vfs::UsageListing> list_folder_usage(const std::string& path) {
  auto folder = system_path(path);
  if (!folder) return base::fail(folder.error());
  auto fd = os::open_folder(*folder);
  if (!fd) return base::fail(path_error(fd.error(), "cannot read", path));
  return list_open_folder_usage(fd->get(), path, *folder);
}

base::Result<vfs::UsageListing> list_open_folder_usage(int folder_fd, const std::string& path,
                                                       const std::string& system, bool names_only) {
  auto own = os::stat_fd(folder_fd);
  if (!own) return base::fail(path_error(own.error(), "cannot read", path));

  vfs::UsageListing listing;
  listing.volume = own->device();
  listing.allocated = own->blocks * 512;
  std::string prefix = system.empty() || system.back() != '/' ? system + '/' : system;
  // Each name is read in place from the folder's records and converted once, for the row's name and path.
  os::FolderReader reader(folder_fd);
  for (;;) {
    auto record = reader.next_view();
    if (!record) return base::fail(path_error(record.error(), "cannot read", path));
    if (!*record) break;
    const std::string_view raw = (*record)->name;
    // The view's name ends where the record's does, so it is passed to the system as it is.
    auto entry = os::entry_status_at(folder_fd, raw.data(), os::LinkMode::no_follow);
    if (!entry && entry.error() == ENOENT) continue;
    const os::FileStatus* status = entry ? &entry->status : nullptr;
    vfs::UsageRow row;
    row.meta.name = base::to_display_utf8(raw);
    if (!names_only) {
      row.meta.path.reserve(prefix.size() + row.meta.name.size());
      row.meta.path.append(prefix).append(row.meta.name);
    }
    row.meta.hidden = raw.front() == '.';
    if (!status) {
      row.meta.is_dir = (*record)->type == os::EntryType::folder;
      row.meta.is_symlink = (*record)->type == os::EntryType::link;
      listing.rows.push_back(std::move(row));
      continue;
    }
    row.meta.is_symlink = status->is_symlink();
    row.meta.is_dir = status->is_dir();
    // Only a file with more than one name can be met twice; a file with one name needs no key.
    const bool shared = !status->is_dir() && status->blocks > 0 && entry->links > 1;
    if (row.meta.is_symlink && (!names_only || shared)) {
      // A link to a folder shows as a folder, as in every other listing; it is never entered here.
      auto target = os::entry_status_at(folder_fd, raw.data(), os::LinkMode::follow);
      row.meta.is_dir = target && target->status.is_dir();
    }
    row.meta.size = row.meta.is_dir ? 0 : status->size;
    row.meta.modified = millis_since_epoch(status->modified);
    row.allocated = status->blocks * 512;
    // A folder's own volume, so that a walk never enters another mount below it.
    if (status->is_dir()) row.volume = status->device();
    if (shared && !row.meta.is_dir) {
      row.file_key = std::pair<std::uint64_t, std::uint64_t>(status->device(), status->inode);
    }
    listing.rows.push_back(std::move(row));
  }
  if (names_only) listing.row_prefix = std::move(prefix);
  return listing;
}

}  // namespace localfs::detail
