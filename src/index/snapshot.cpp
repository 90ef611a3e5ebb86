/*
 * Saves a folder's search index as JSON and reads it back, keeping the snapshots last read in
 * memory. Writing builds a JSON tree and hands it to the atomic store; reading runs from a size
 * check through one forward pass of `SnapshotReader` to the final checks in `load_snapshot`.
 * `Indexes::load` puts a short list, guarded by `kept_lock_`, in front of that path. The key names
 * are spelled out in the writing functions and again in the reader, so a change of format has to
 * be made on both sides.
 */
#include "index/snapshot.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <simdjson.h>

#include "os/files.h"
#include "os/system_error.h"
#include "os/whole_file.h"
#include "store/atomic_file.h"

namespace search_index {
namespace {

namespace od = simdjson::ondemand;

nlohmann::json file_json(const vfs::FileMeta& file) {
  // An empty optional becomes an explicit null and its key stays in the object; the reader takes
  // null and an absent key alike.
  const auto or_null = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
  return nlohmann::json{{"name", file.name},
                        {"path", file.path},
                        {"is_dir", file.is_dir},
                        {"is_symlink", file.is_symlink},
                        {"hidden", file.hidden},
                        {"size", file.size},
                        {"modified", or_null(file.modified)},
                        {"mode", or_null(file.mode)},
                        {"child_count", or_null(file.child_count)}};
}

nlohmann::json snapshot_json(const Snapshot& snapshot) {
  nlohmann::json entries = nlohmann::json::array();
  for (const Entry& entry : snapshot.entries) {
    entries.push_back(nlohmann::json{{"file", file_json(entry.file)}, {"parts", entry.parts}});
  }
  return nlohmann::json{{"created", snapshot.created}, {"entries", std::move(entries)}, {"root", snapshot.root}};
}

/// Reads a snapshot's text with simdjson On-Demand, each object's fields in order; a known key met twice
/// fails, unknown keys are skipped. Errors name the line and column of the byte where reading stopped.
class SnapshotReader {
 public:
  explicit SnapshotReader(simdjson::padded_string_view text) : text_(text) {}

  base::Result<Snapshot> read() {
    Snapshot snapshot;
    od::document document;
    if (auto error = parser_.iterate(text_).get(document)) return failure(error, nullptr);
    od::object top;
    if (auto error = document.get_object().get(top)) return failure(error, &document);
    bool has_root = false, has_created = false, has_entries = false;
    // The parser moves forward only, so each value is read in the loop step that meets it, and the
    // keys may come in any order. The flags tell a missing key from one whose value is empty or
    // zero.
    for (auto field : top) {
      std::string_view key;
      if (auto error = field.unescaped_key().get(key)) return failure(error, &document);
      od::value value = field.value();
      if (key == "root") {
        if (has_root) return duplicate("root");
        has_root = true;
        if (auto error = read_string(value, snapshot.root)) return failure(error, &document);
      } else if (key == "created") {
        if (has_created) return duplicate("created");
        has_created = true;
        if (auto error = value.get_uint64().get(snapshot.created)) return failure(error, &document);
      } else if (key == "entries") {
        if (has_entries) return duplicate("entries");
        has_entries = true;
        // Every entry takes well over this many bytes of text: the entries are not moved as they come.
        constexpr std::size_t kFewestEntryBytes = 256;
        // A text of 2,560,000 bytes reserves room for 10,000 entries, and no text reserves more
        // than 100,001. A list that outgrows the room is still read in full; its length is judged
        // in `load_snapshot`.
        snapshot.entries.reserve(std::min(text_.size() / kFewestEntryBytes, kMostEntries + 1));
        auto entries = read_entries(value, document, snapshot.entries);
        if (!entries) return base::fail(std::move(entries.error()));
      }
    }
    if (!has_root) return missing("root");
    if (!has_created) return missing("created");
    if (!has_entries) return missing("entries");
    // At the end of the document there is no current location; anything else is content after the value.
    const char* after = nullptr;
    if (document.current_location().get(after) == simdjson::SUCCESS) {
      return failure(simdjson::TRAILING_CONTENT, &document);
    }
    return snapshot;
  }

 private:
  static simdjson::error_code read_string(od::value& value, std::string& out) {
    std::string_view text;
    if (auto error = value.get_string().get(text)) return error;
    out.assign(text);
    return simdjson::SUCCESS;
  }

  // Null clears the value, and a number must fit in 32 bits: 4294967295 is taken, 4294967296 fails
  // as out of range before the cast could cut it short.
  template <class T>
  static simdjson::error_code read_optional_u32(od::value& value, std::optional<T>& out) {
    bool null = false;
    if (auto error = value.is_null().get(null)) return error;
    if (null) {
      out.reset();
      return simdjson::SUCCESS;
    }
    std::uint64_t number = 0;
    if (auto error = value.get_uint64().get(number)) return error;
    if (number > 0xFFFFFFFFu) return simdjson::NUMBER_OUT_OF_RANGE;
    out = static_cast<T>(number);
    return simdjson::SUCCESS;
  }

  // Appends as it goes, so an error can leave some entries behind; `read` then drops the whole
  // snapshot. Each entry has to be an object here: the two-element array form that `json_shape`
  // also describes is refused.
  base::Status read_entries(od::value& value, od::document& document, std::vector<Entry>& entries) {
    od::array array;
    if (auto error = value.get_array().get(array)) return failure(error, &document);
    for (auto element : array) {
      od::object object;
      if (auto error = element.get_object().get(object)) return failure(error, &document);
      Entry entry;
      bool has_file = false, has_parts = false;
      for (auto field : object) {
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) return failure(error, &document);
        od::value member = field.value();
        if (key == "file") {
          if (has_file) return duplicate("file");
          has_file = true;
          if (auto file = read_file(member, document, entry.file); !file) return file;
        } else if (key == "parts") {
          if (has_parts) return duplicate("parts");
          has_parts = true;
          od::array parts;
          if (auto error = member.get_array().get(parts)) return failure(error, &document);
          for (auto part : parts) {
            std::string_view text;
            if (auto error = part.get_string().get(text)) return failure(error, &document);
            entry.parts.emplace_back(text);
          }
        }
      }
      if (!has_file) return missing("file");
      if (!has_parts) return missing("parts");
      entries.push_back(std::move(entry));
    }
    return {};
  }

  base::Status read_file(od::value& value, od::document& document, vfs::FileMeta& file) {
    od::object object;
    if (auto error = value.get_object().get(object)) return failure(error, &document);
    // The order matters twice: a key's position picks its case in the switch, and the first six
    // are the required ones checked after the loop. A new key needs its place here, its case, and
    // the array sizes and that count kept in step.
    constexpr std::array<std::string_view, 9> kKeys{"name", "path", "is_dir", "is_symlink", "hidden",
                                                    "size", "modified", "mode", "child_count"};
    std::array<bool, 9> seen{};
    for (auto field : object) {
      std::string_view key;
      if (auto error = field.unescaped_key().get(key)) return failure(error, &document);
      const auto known = std::find(kKeys.begin(), kKeys.end(), key);
      if (known == kKeys.end()) continue;
      const auto index = static_cast<std::size_t>(known - kKeys.begin());
      if (seen[index]) return duplicate(kKeys[index]);
      seen[index] = true;
      od::value member = field.value();
      simdjson::error_code error = simdjson::SUCCESS;
      switch (index) {
        case 0: error = read_string(member, file.name); break;
        case 1: error = read_string(member, file.path); break;
        case 2: error = member.get_bool().get(file.is_dir); break;
        case 3: error = member.get_bool().get(file.is_symlink); break;
        case 4: error = member.get_bool().get(file.hidden); break;
        case 5: error = member.get_uint64().get(file.size); break;
        case 6: {
          bool null = false;
          error = member.is_null().get(null);
          if (!error && null) {
            file.modified.reset();
          } else if (!error) {
            std::int64_t modified = 0;
            error = member.get_int64().get(modified);
            file.modified = modified;
          }
          break;
        }
        case 7: error = read_optional_u32(member, file.mode); break;
        case 8: error = read_optional_u32(member, file.child_count); break;
        default: break;
      }
      if (error) return failure(error, &document);
    }
    // The first absent key in list order is reported, so a file lacking both `path` and `size` is
    // refused for `path`. The last three keys may be absent, and the fresh entry's own values then
    // stand.
    for (std::size_t index = 0; index < 6; ++index) {
      if (!seen[index]) return missing(kKeys[index]);
    }
    return {};
  }

  static tl::unexpected<base::Error> duplicate(std::string_view key) {
    return base::fail("duplicate field `" + std::string(key) + "`");
  }
  static tl::unexpected<base::Error> missing(std::string_view key) {
    return base::fail("missing field `" + std::string(key) + "`");
  }

  tl::unexpected<base::Error> failure(simdjson::error_code error, od::document* document) const {
    std::string message = simdjson::error_message(error);
    const char* at = nullptr;
    if (document && document->current_location().get(at) == simdjson::SUCCESS && at) {
      const auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(at - text_.data(), 0));
      std::size_t line = 1, column = 1;
      for (std::size_t index = 0; index < offset && index < text_.size(); ++index) {
        if (text_.data()[index] == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      message += " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
    return base::fail(std::move(message));
  }

  const simdjson::padded_string_view text_;
  od::parser parser_;
};

/// The identity of the file at `path`, links followed as `load_snapshot` follows them; none when it cannot
/// be read.
std::optional<SnapshotFileIdentity> file_identity(const std::string& path) {
  const os::SysResult<os::FileStatus> status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::follow);
  if (!status) return std::nullopt;
  const auto nanoseconds = [](const os::Timestamp& time) { return time.seconds * 1'000'000'000 + time.nanoseconds; };
  return SnapshotFileIdentity{status->device(), status->inode, status->size, nanoseconds(status->modified),
                              nanoseconds(status->changed)};
}

}  // namespace

base::Result<std::shared_ptr<const Snapshot>> Indexes::load(std::string_view root) const {
  const std::string path = snapshot_path(folder_, root);
  // Taken before the file is read: a file replaced while it is read gives content at least as new as the
  // identity kept with it, so the next call sees a different identity and reads it again.
  const std::optional<SnapshotFileIdentity> identity = file_identity(path);
  {
    // The lock covers the list alone and is released before the file is read, so a slow read does
    // not hold up other callers. Two threads may therefore read the same file at the same time.
    std::lock_guard lock(kept_lock_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
      if (kept->path != path) continue;
      if (identity && kept->identity == *identity && kept->snapshot->root == root) {
        kept_.splice(kept_.begin(), kept_, kept);
        return kept_.front().snapshot;
      }
      // The kept snapshot no longer matches its file, or the file cannot be examined. Erasing
      // invalidates the iterator, so the loop must end here; a path is kept at most once, so there
      // is nothing further to find.
      kept_.erase(kept);
      break;
    }
  }
  auto loaded = load_snapshot(path, root);
  if (!loaded) return base::fail(std::move(loaded.error()));
  auto snapshot = std::make_shared<const Snapshot>(std::move(*loaded));
  // Without an identity a later call could not tell whether the file has changed, so the snapshot
  // is given out but not kept.
  if (!identity) return snapshot;
  std::lock_guard lock(kept_lock_);
  // Another thread may have kept the same path since the lock was released; removing it first
  // leaves one entry per path.
  std::erase_if(kept_, [&path](const Kept& kept) { return kept.path == path; });
  kept_.push_front(Kept{path, *identity, snapshot});
  // The list held at most two before this push, so dropping one is enough. A caller still using
  // the dropped snapshot keeps it alive through its shared pointer.
  if (kept_.size() > kKeptSnapshots) kept_.pop_back();
  return snapshot;
}

// The 32 bytes of the digest give 64 characters, high half first, so byte 0xAF becomes "af". The
// name has the same length for every root and carries none of its slashes.
std::string snapshot_path(const std::string& folder, std::string_view root) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(root.data(), root.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int index = 0; index < length; ++index) {
    name.push_back(kHex[digest[index] >> 4]);
    name.push_back(kHex[digest[index] & 0x0F]);
  }
  return (std::filesystem::path(folder) / (name + ".json")).string();
}

std::string snapshot_text(const Snapshot& snapshot) { return store::pretty_json(snapshot_json(snapshot)); }

base::Status write_snapshot(const std::string& path, const Snapshot& snapshot) {
  return store::write_json_atomic(path, snapshot_json(snapshot));
}

base::Result<Snapshot> load_snapshot(const std::string& path, std::string_view expected_root) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return base::fail(std::string(kNoSnapshotMessage));
  // A file of exactly 134,217,728 bytes passes; one byte more is refused. The read below is given
  // the same limit because the file may grow after this check.
  if (size > kMostSnapshotBytes) return base::fail(std::string(kTooLargeMessage));
  auto bytes = os::read_file(path, kMostSnapshotBytes);
  if (!bytes) {
    if (bytes.error() == EFBIG) return base::fail(std::string(kTooLargeMessage));
    return base::fail(os::error_text(bytes.error()));
  }
  // The parser reads up to SIMDJSON_PADDING bytes past the text: the text is parsed where it was read,
  // in the room the string keeps past its end, which it is given first where it lacks it.
  const std::size_t length = bytes->size();
  // Growing may move the buffer, so the data pointer is taken only afterwards. The length stays
  // that of the text, so the spare room is not parsed as content.
  if (bytes->capacity() - length < simdjson::SIMDJSON_PADDING) bytes->reserve(length + simdjson::SIMDJSON_PADDING);
  auto snapshot = SnapshotReader(simdjson::padded_string_view(bytes->data(), length, bytes->capacity())).read();
  if (!snapshot) return snapshot;
  // The stored root is compared because the file's name alone does not prove which folder its
  // content describes. 100,000 entries pass, 100,001 do not.
  if (snapshot->root != expected_root || snapshot->entries.size() > kMostEntries) {
    return base::fail(std::string(kInvalidSnapshotMessage));
  }
  return snapshot;
}

}  // namespace search_index
