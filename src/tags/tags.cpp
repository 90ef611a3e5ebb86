/*
 * Keeps tag lists in one JSON document and answers each query by reading that document afresh. A
 * change first normalises its tags, then takes the process lock and the file guard, and only then
 * reads, edits and replaces the document, so the edit starts from what the last writer left.
 * Queries take the process lock alone and share one reader that turns the entries into a typed
 * map. Folder queries compare paths by components, so different spellings of one path still match.
 */
#include "tags/tags.h"

#include <algorithm>
#include <cerrno>

#include "base/json_read.h"
#include "base/unicode.h"
#include "os/system_error.h"
#include "os/whole_file.h"
#include "store/atomic_file.h"

namespace tags {
namespace {

constexpr std::size_t kMostTags = 16;
constexpr std::size_t kMostTagBytes = 64;
// The text repeats kMostTags and kMostTagBytes, and kTooLarge repeats kMostFileBytes, so a changed
// limit needs its message changed too.
constexpr std::string_view kRulesMessage = "Use up to 16 tags, each at most 64 bytes";
constexpr std::string_view kTooLarge = "Tag file exceeds 8 MiB";
constexpr std::string_view kUnsupported = "Unsupported tag file; left unchanged";
constexpr std::string_view kNameMessage = "A tag cannot contain \u201c/\u201d or \u201c\\\u201d, nor be \u201c.\u201d or \u201c..\u201d";

// A tag is a name of its own, never a path: no separator of either form, and not a folder's self or parent.
bool is_path_like(std::string_view tag) {
  return tag == "." || tag == ".." || tag.find_first_of("/\\") != std::string_view::npos;
}

bool has_control_character(std::string_view tag) {
  // The loop has no step of its own: decode_utf8 moves `at` past the character it reads.
  for (std::size_t at = 0; at < tag.size();) {
    if (base::is_control(base::decode_utf8(tag, at))) return true;
  }
  return false;
}

// The components of a path: "/" first for an absolute path, then its names; empty and "." left out.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into the caller's string, which must outlive the result.
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t at = 0;
  // The bound includes the end, where a trailing slash leaves one last empty part that is dropped.
  // "/a//b/" gives "/", "a", "b"; the leading "/" keeps an absolute path from equalling a relative
  // one.
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

}  // namespace

base::Result<nlohmann::json> read_tag_file(const std::string& path) {
  auto text = os::read_file(path, kMostFileBytes);
  if (!text) {
    // A missing file reads as an empty document, so the first change needs no separate creation
    // step.
    if (text.error() == ENOENT) return nlohmann::json{{"entries", nlohmann::json::object()}, {"version", 1}};
    if (text.error() == EFBIG) return base::fail(base::ErrorKind::limit, std::string(kTooLarge));
    return base::fail(os::error_text(text.error()));
  }
  auto document = base::read_json<nlohmann::json>(*text);
  if (!document) return base::fail(base::ErrorKind::invalid_input, "Invalid tag file: " + document.error().message);
  // On a value that is not an object, find returns end(), so both lookups may come before the
  // is_object test. The version must be stored as an unsigned integer: 1.0 or "1" is refused.
  const auto version = document->find("version");
  const auto entries = document->find("entries");
  if (!document->is_object() || version == document->end() || !version->is_number_unsigned() || *version != 1 ||
      entries == document->end() || !entries->is_object()) {
    return base::fail(base::ErrorKind::invalid_input, std::string(kUnsupported));
  }
  return std::move(*document);
}

base::Result<std::vector<std::string>> normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> normalized;
  for (const std::string& tag : tags) {
    const std::string_view trimmed = base::trim_white_space(tag);
    if (!trimmed.empty()) normalized.emplace_back(trimmed);
  }
  // Sorting brings equal tags together, which std::unique needs. The count is checked only
  // afterwards, so twenty inputs that reduce to sixteen distinct tags pass: {" b", "a", "b"}
  // becomes {"a", "b"}.
  std::sort(normalized.begin(), normalized.end());
  normalized.erase(std::unique(normalized.begin(), normalized.end()), normalized.end());
  if (normalized.size() > kMostTags) return base::fail(base::ErrorKind::invalid_input, std::string(kRulesMessage));
  for (const std::string& tag : normalized) {
    // The size is in bytes, not characters: 40 letters of two bytes each make 80 and are refused.
    if (tag.size() > kMostTagBytes || has_control_character(tag)) {
      return base::fail(base::ErrorKind::invalid_input, std::string(kRulesMessage));
    }
    if (is_path_like(tag)) return base::fail(base::ErrorKind::invalid_input, std::string(kNameMessage));
  }
  return normalized;
}

std::optional<std::string> name_inside(const std::string& path, const std::string& folder) {
  std::vector<std::string_view> parts = components(path);
  // A single component is either "/" or a bare name, and neither has a parent to compare.
  if (parts.size() < 2 || parts.back() == "/") return std::nullopt;
  const std::string_view name = parts.back();
  if (!base::is_valid_utf8(name)) return std::nullopt;
  parts.pop_back();
  // With the name removed, the rest must equal the folder's components: "/home/u/a.txt" lies in
  // "/home/u/" but not in "/home". A ".." is compared as an ordinary name, not resolved.
  if (parts != components(folder)) return std::nullopt;
  return std::string(name);
}

base::Status Tags::set_tags(const std::vector<std::string>& paths, const std::vector<std::string>& tags) {
  // The tags are checked before any lock is taken, so a refused list never waits for another
  // window.
  auto normalized = normalize_tags(tags);
  if (!normalized) return base::fail(std::move(normalized.error()));
  auto held = lock_.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  // The guard must be held before the read: otherwise a change by another window between the read
  // and the write would be lost. It is a local, so it lasts until the write below has returned.
  auto guard = store::guard_file(path_, patience_);
  if (!guard) return base::fail(std::move(guard.error()));
  auto document = read_tag_file(path_);
  if (!document) return base::fail(std::move(document.error()));
  nlohmann::json& entries = (*document)["entries"];
  for (const std::string& path : paths) {
    // Returning halfway through the loop is harmless to the file, because the earlier paths were
    // changed only in the document in memory. An ill-formed path would also make the dump below
    // throw.
    if (!base::is_valid_utf8(path)) return base::fail(base::ErrorKind::invalid_input, "Cannot tag a non-UTF-8 path");
    if (normalized->empty()) {
      // Erasing a path that has no entry does nothing.
      entries.erase(path);
    } else {
      entries[path] = *normalized;
    }
  }
  if (document->dump().size() > kMostFileBytes) return base::fail(base::ErrorKind::limit, std::string(kTooLarge));
  return store::write_json_atomic(path_, *document);
}

base::Result<std::map<std::string, std::vector<std::string>>> Tags::read_entries() {
  // Takes no lock itself, so the caller must already hold lock_. Once read_tag_file succeeds,
  // "entries" is known to be an object.
  auto document = read_tag_file(path_);
  if (!document) return base::fail(std::move(document.error()));
  return base::read_parsed_json<std::map<std::string, std::vector<std::string>>>((*document)["entries"]);
}

base::Result<std::map<std::string, std::vector<std::string>>> Tags::tags_in_folder(const std::string& folder) {
  auto held = lock_.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  auto entries = read_entries();
  if (!entries) return entries;
  std::map<std::string, std::vector<std::string>> inside;
  for (auto& [path, tags] : *entries) {
    // Two stored spellings of one item give the same name, and the later key in byte order wins:
    // "/a/b" replaces "/a//b".
    if (auto name = name_inside(path, folder)) inside.insert_or_assign(std::move(*name), std::move(tags));
  }
  return inside;
}

base::Result<std::set<std::string>> Tags::paths_tagged(std::string_view word) {
  auto held = lock_.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  auto entries = read_entries();
  if (!entries) return base::fail(std::move(entries.error()));
  const std::string wanted = base::lower_text(word);
  std::set<std::string> tagged;
  for (auto& [path, tags] : *entries) {
    // The match is a substring, not a whole tag: "Work" finds an item tagged "homework".
    if (std::any_of(tags.begin(), tags.end(),
                    [&](const std::string& tag) { return base::lower_text(tag).find(wanted) != std::string::npos; })) {
      tagged.insert(path);
    }
  }
  return tagged;
}

base::Result<std::vector<std::pair<std::string, std::uint64_t>>> Tags::tag_counts() {
  auto held = lock_.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  auto entries = read_entries();
  if (!entries) return base::fail(std::move(entries.error()));
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [path, tags] : *entries) {
    // Lists stored by set_tags hold no duplicates, so each item adds at most one to a tag.
    for (const std::string& tag : tags) ++counts[tag];
  }
  std::vector<std::pair<std::string, std::uint64_t>> ordered(counts.begin(), counts.end());
  // The map yields tags in byte order and the stable sort keeps that order among equal counts: a
  // 1, b 3, c 1 becomes b 3, a 1, c 1.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return ordered;
}

}  // namespace tags
