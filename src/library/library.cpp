/*
 * Reads the library file into a `Library`, changes it under two locks, and writes it back to disk
 * or out as an answer. `LibraryStore::change` calls `load`, which tokenizes the whole text and
 * hands the tokens to `read_library`, then runs the caller's function, then `save`. A failure in
 * reading or in the caller's function ends this path before `save`. `save` and `answer_json` share
 * `write_query`, so a stored query and an answered one carry the same keys. Top-level keys other
 * than the two known ones travel through `extra` and so survive a change.
 */
#include "library/library.h"

#include <cerrno>
#include <span>
#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"
#include "os/system_error.h"
#include "os/whole_file.h"
#include "store/atomic_file.h"

namespace library {
namespace {

using base::JsonToken;
using base::JsonTokenKind;

constexpr std::string_view kReadPrefix = "Cannot read library: ";

tl::unexpected<base::Error> unreadable(std::string message) {
  return base::fail(base::ErrorKind::invalid_input, std::string(kReadPrefix) + message);
}

// Every key of a query, absent values as null, in the record's order.
void write_query(base::JsonWriter& out, const Query& query) {
  // The key names must match those in `json_shape`: the reader skips unknown keys, so a name
  // spelled differently here would be written but come back as the field's default.
  out.begin_object();
  out.key("engine").value(query.engine);
  out.key("text").value(query.text);
  out.key("root").value(query.root);
  out.key("recursive").value(query.recursive);
  out.key("hidden").value(query.hidden);
  out.key("mode").value(query.mode);
  out.key("case_sensitive").value(query.case_sensitive);
  out.key("kind").value(query.kind);
  out.key("extensions").begin_array();
  for (const std::string& extension : query.extensions) out.value(extension);
  out.end_array();
  out.key("min_size").value(query.min_size);
  out.key("max_size").value(query.max_size);
  out.key("after").value(query.after);
  out.key("before").value(query.before);
  // Written even when empty: an absent key reads back as the default list, so a query saved with
  // no patterns would return ignoring ".git" and "node_modules".
  out.key("ignore").begin_array();
  for (const std::string& pattern : query.ignore) out.value(pattern);
  out.end_array();
  out.key("content").value(query.content);
  out.key("limit").value(query.limit);
  out.key("host_tools").value(query.host_tools);
  out.end_object();
}

// `save` parses this text again to place the query in its document, which leaves `write_query` as
// the single writer of a query's form.
std::string query_text(const Query& query) {
  base::JsonWriter out;
  write_query(out, query);
  return out.take();
}

// Reads the value at `tokens` (exactly one value) as `T` by its strict reader.
template <class T>
base::Status read_tokens(std::span<const JsonToken> tokens, T& out) {
  std::vector<JsonToken> own(tokens.begin(), tokens.end());
  base::JsonCursor cursor(own);
  return base::read_json_value(cursor, out);
}

// Needs a complete, non-empty token list: the loops below stop at a closing token and never test
// the list's length.
base::Result<Library> read_library(std::vector<JsonToken> tokens) {
  if (tokens.front().kind != JsonTokenKind::begin_object) {
    base::JsonCursor cursor(tokens);
    return unreadable(cursor.invalid_type("a map").message);
  }
  Library library;
  bool seen_queries = false;
  bool seen_collections = false;
  std::size_t at = 1;
  while (tokens[at].kind != JsonTokenKind::end_object) {
    const std::string key = tokens[at].text;
    const std::size_t start = at + 1;
    // `end` is one past the value, which is where the next key or the closing token stands. For
    // {"a":1,"queries":{}} the key "a" is at 1 and its value spans 2 to 3; "queries" is then at 3,
    // its value spans 4 to 6, and token 6 closes the object.
    const std::size_t end = base::json_value_end(tokens, start);
    const std::span<const JsonToken> value(tokens.data() + start, end - start);
    at = end;
    if (key == "queries") {
      if (seen_queries) return unreadable("duplicate field `queries`");
      seen_queries = true;
      library.queries.clear();
      if (value.front().kind != JsonTokenKind::begin_object) {
        return unreadable("invalid type for `queries`, expected a map");
      }
      for (std::size_t member = 1; value[member].kind != JsonTokenKind::end_object;) {
        const std::string name = value[member].text;
        const std::size_t query_end = base::json_value_end(value, member + 1);
        Query query;
        if (auto read = read_tokens(value.subspan(member + 1, query_end - member - 1), query); !read) {
          return unreadable(read.error().message + " in query `" + name + "`");
        }
        // A name given twice is not refused, unlike the key "queries" itself: the later query
        // replaces the earlier one.
        library.queries.insert_or_assign(name, std::move(query));
        member = query_end;
      }
    } else if (key == "collections") {
      if (seen_collections) return unreadable("duplicate field `collections`");
      seen_collections = true;
      library.collections.clear();
      if (value.front().kind != JsonTokenKind::begin_object) {
        return unreadable("invalid type for `collections`, expected a map");
      }
      for (std::size_t member = 1; value[member].kind != JsonTokenKind::end_object;) {
        const std::string name = value[member].text;
        const std::size_t list_end = base::json_value_end(value, member + 1);
        std::vector<std::string> locations;
        if (auto read = read_tokens(value.subspan(member + 1, list_end - member - 1), locations); !read) {
          return unreadable(read.error().message + " in collection `" + name + "`");
        }
        library.collections.insert_or_assign(name, std::move(locations));
        member = list_end;
      }
    } else {
      nlohmann::json extra;
      if (auto read = read_tokens(value, extra); !read) return unreadable(read.error().message + " in `" + key + "`");
      library.extra.insert_or_assign(key, std::move(extra));
    }
  }
  return library;
}

}  // namespace

base::Result<Library> LibraryStore::change(const std::function<base::Status(Library&)>& change) {
  // Both locks are held until the return and released in reverse order, the guard before the lock.
  auto held = lock_.lock();
  auto guard = store::guard_file(path_, patience_);
  if (!guard) return base::fail(std::move(guard.error()));
  auto library = load(path_);
  if (!library) return library;
  // The function edits a copy in memory, so when it fails halfway its partial edits are dropped
  // with that copy.
  if (auto changed = change(*library); !changed) return base::fail(std::move(changed.error()));
  if (auto saved = save(path_, *library); !saved) return base::fail(std::move(saved.error()));
  return library;
}

base::Result<Library> load(const std::string& path) {
  auto text = os::read_file(path, os::kAnySize);
  if (!text) {
    // Only a missing file counts as an empty library, which lets the first change create it. Any
    // other failure must stay an error, or `change` would save a nearly empty library over a file
    // that exists.
    if (text.error() == ENOENT) return Library{};
    return base::fail(os::error_text(text.error()));
  }
  auto tokens = base::tokenize_json(*text);
  if (!tokens) return unreadable(tokens.error().message);
  return read_library(std::move(*tokens));
}

base::Status save(const std::string& path, const Library& library) {
  // Starting from the extra keys carries them over; the two known keys are then set on top, as
  // empty objects when there is nothing to store.
  nlohmann::json document = library.extra;
  nlohmann::json& queries = document["queries"] = nlohmann::json::object();
  for (const auto& [name, query] : library.queries) queries[name] = nlohmann::json::parse(query_text(query));
  nlohmann::json& collections = document["collections"] = nlohmann::json::object();
  for (const auto& [name, locations] : library.collections) collections[name] = locations;
  return store::write_json_atomic(path, document);
}

std::string answer_json(const Library& library) {
  base::JsonWriter out;
  out.begin_object();
  out.key("queries").begin_object();
  for (const auto& [name, query] : library.queries) {
    out.key(name);
    write_query(out, query);
  }
  out.end_object();
  out.key("collections").begin_object();
  for (const auto& [name, locations] : library.collections) {
    out.key(name).begin_array();
    for (const std::string& location : locations) out.value(location);
    out.end_array();
  }
  out.end_object();
  // The writer puts keys out in the order of these calls. A library from `load` has no "queries"
  // or "collections" among its extra keys, so neither appears twice.
  for (const auto& [key, value] : library.extra) out.key(key).value(value);
  out.end_object();
  return out.take();
}

}  // namespace library
