/*
 * Keeps the jump list in step with its file and counts visits in it. record_visit filters a
 * location and passes an edit to change_list, which refreshes the cached list if the file changed,
 * lets the edit work on a copy and saves that copy before adopting it. load falls back to
 * importing the older file when the current one is absent. The cached list_ and identity_ belong
 * together and are touched with both the lock and the file guard held.
 */
#include "jumps/jumps.h"

#include <cerrno>
#include <iostream>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "location/location.h"
#include "os/system_error.h"
#include "os/whole_file.h"
#include "store/atomic_file.h"

namespace jumps {
namespace {

constexpr double kAgingSum = 10000.0;
constexpr double kAgedSum = 9000.0;
// "db.zo" holds a few thousand records; far more than that is not a jump list.
constexpr std::size_t kLegacyLimit = 64 * 1024 * 1024;

std::string legacy_path(const std::string& path) {
  // "/data/jumps.json" gives "/data/db.zo"; a path without a slash gives plain "db.zo".
  const auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "db.zo";
}

}  // namespace

Jumps::Jumps(std::string path, std::optional<std::string> profile, std::chrono::milliseconds patience)
    : path_(std::move(path)), profile_(std::move(profile)), patience_(patience) {}

base::Status Jumps::change_list(const std::function<base::Result<bool>(std::vector<Entry>&)>& change) {
  auto held = lock_.lock();
  auto guard = store::guard_file(path_, patience_);
  if (!guard) return base::fail(std::move(guard.error()));
  if (!list_ || store::file_identity(path_) != identity_) {
    // Dropping the stale list first means that a failed load leaves none behind, and the next call
    // loads again.
    list_.reset();
    auto loaded = load(path_);
    if (!loaded) return base::fail(std::move(loaded.error()));
    list_ = std::move(*loaded);
    // Taken after the load, because an import inside load writes the file itself and so changes
    // its identity.
    identity_ = store::file_identity(path_);
  }
  std::vector<Entry> copy = *list_;
  auto changed = change(copy);
  if (!changed) return base::fail(std::move(changed.error()));
  if (!*changed) return {};
  // On failure list_ and identity_ still describe the last list loaded or saved, and the edited
  // copy is discarded.
  if (auto saved = save(path_, copy); !saved) return saved;
  list_ = std::move(copy);
  identity_ = store::file_identity(path_);
  return {};
}

base::Result<std::vector<Entry>> load(const std::string& path) {
  auto text = os::read_file(path, os::kAnySize);
  if (text) {
    auto entries = parse_list(*text);
    if (!entries) return base::fail(entries.error().kind, path + ": " + entries.error().message);
    return entries;
  }
  // Only a missing file may lead on to the import: the import ends in a save, which would replace
  // a list that exists but could not be read.
  if (text.error() != ENOENT) return base::fail("cannot read " + path + ": " + os::error_text(text.error()));

  std::vector<Entry> entries;
  const std::string legacy = legacy_path(path);
  auto bytes = os::read_file(legacy, kLegacyLimit);
  if (bytes) {
    auto decoded = decode_legacy_list(*bytes);
    if (!decoded) return base::fail(base::ErrorKind::invalid_input, "invalid legacy jump list " + legacy);
    entries = std::move(*decoded);
  } else if (bytes.error() != ENOENT) {
    return base::fail("cannot read " + legacy + ": " + os::error_text(bytes.error()));
  }
  // Saved even when empty, so later loads find this file and do not import again.
  if (auto saved = save(path, entries); !saved) return base::fail(std::move(saved.error()));
  return entries;
}

base::Status save(const std::string& path, const std::vector<Entry>& entries) {
  return store::write_atomic(path, serialize_list(entries), store::WriteMode::replace);
}

void add_visit(std::vector<Entry>& entries, const std::string& key, std::uint64_t now) {
  bool found = false;
  for (Entry& entry : entries) {
    if (entry.path == key) {
      entry.rank += 1.0;
      entry.last_accessed = now;
      found = true;
      break;
    }
  }
  if (!found) entries.push_back(Entry{key, 1.0, now});

  double sum = 0;
  for (const Entry& entry : entries) sum += entry.rank;
  if (!(sum > kAgingSum)) return;
  // With a sum of 10001 the factor is about 0.9: a rank of 2.0 becomes about 1.8 and stays, while
  // a rank of 1.0 becomes about 0.9 and is removed.
  const double factor = kAgedSum / sum;
  std::vector<Entry> kept;
  for (Entry& entry : entries) {
    entry.rank *= factor;
    if (entry.rank >= 1.0) kept.push_back(std::move(entry));
  }
  entries = std::move(kept);
}

namespace {

/// The list names folders a person goes back to: the window's own places (the bin, the computer, the
/// network) and the root of the local disk are reached in one step and are not jumps.
bool is_place(const std::string& key) {
  for (std::string_view scheme : {"recycle-bin:", "computer:", "network:"}) {
    if (key.starts_with(scheme)) return true;
  }
  return key == "local:///";
}

}  // namespace

void record_visit(Jumps& jumps, const std::string& location) {
  const std::string key = location::canonical_location(location);
  if (is_place(key)) return;
  if (jumps.profile() && location::canonical_location(*jumps.profile()) == key) return;
  // The clock is read inside the edit, after any wait for the lock and the guard. Capturing key by
  // reference works because change_list runs the edit before it returns.
  auto recorded = jumps.change_list([&key](std::vector<Entry>& entries) -> base::Result<bool> {
    add_visit(entries, key, base::unix_seconds_now());
    return true;
  });
  if (!recorded) std::cerr << "jump list, adding " << location << ": " << recorded.error().message << "\n";
}

}  // namespace jumps
