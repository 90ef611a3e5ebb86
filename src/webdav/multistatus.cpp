/*
 * Sends a PROPFIND and turns its Multi-Status answer into file entries whose paths are relative to
 * the collection. `propfind` builds and sends the request, reads the body within the size limit
 * and passes it to `parse_multistatus` with the address that really answered. There each response
 * is resolved, filtered by origin and place, and reduced to the properties the server reported as
 * successful. A response about some other place is skipped, while a malformed or failed one ends
 * the whole listing with an error.
 */
#include "webdav/multistatus.h"

#include <charconv>
#include <optional>
#include <unordered_set>
#include <utility>

#include <curl/curl.h>

#include "base/unicode.h"
#include "vfs/slash_paths.h"
#include "vfs/vfs.h"
#include "webdav/paths.h"

namespace webdav {
namespace {

tl::unexpected<base::Error> refuse(std::string message) {
  return base::fail(base::ErrorKind::other, std::move(message));
}

/// Trimmed, an optional "+", then decimal digits that fit 64 bits; anything else is 0.
std::uint64_t parse_length(std::string_view text) {
  text = base::trim_white_space(text);
  // `std::from_chars` does not accept a leading "+", so it is removed here.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "12" gives 12, while "12 bytes", "-1" and a number beyond
  // 64 bits give 0.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

/// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", and the other forms libcurl's date reader takes) in
/// milliseconds since 1970.
std::optional<std::int64_t> parse_http_date(const std::string& text) {
  const time_t seconds = curl_getdate(text.c_str(), nullptr);
  // `curl_getdate` answers -1 for a text it cannot read; the entry then has no modification time.
  if (seconds == -1) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

std::uint16_t effective_port(const remote::Url& url) {
  return url.port ? *url.port : remote::default_port(url.scheme).value_or(0);
}

/// The first successful prop's child `name`, in document order.
const remote::XmlElement* first_property(const std::vector<const remote::XmlElement*>& props, std::string_view name) {
  for (const remote::XmlElement* prop : props) {
    if (const remote::XmlElement* found = prop->child(name)) return found;
  }
  return nullptr;
}

}  // namespace

// The pointers refer into `response`, so they are valid only while the parsed document lives. A
// server may split properties over several propstat elements, one per status; those with a missing
// or unsuccessful status are left out.
std::vector<const remote::XmlElement*> successful_props(const remote::XmlElement& response) {
  std::vector<const remote::XmlElement*> props;
  for (const remote::XmlElement& child : response.children) {
    if (child.name != "propstat") continue;
    const auto status = child.child_text("status");
    if (!status || !status_is_success(*status)) continue;
    if (const remote::XmlElement* prop = child.child("prop")) props.push_back(prop);
  }
  return props;
}

base::Result<std::vector<vfs::FileMeta>> parse_multistatus(std::string_view body, const remote::Url& collection,
                                                           const remote::Url& answered) {
  auto root = remote::parse_xml_document(body, "DAV:", "multistatus", /*allow_unqualified=*/false);
  if (!root) return refuse("WebDAV: " + root.error().message);
  auto base = decode_resource_path(collection.path);
  if (!base) return base::fail(std::move(base.error()));
  auto requested = decode_resource_path(answered.path);
  if (!requested) return base::fail(std::move(requested.error()));
  // The root becomes an empty prefix so that cutting it off keeps the leading slash of the path.
  const std::string base_prefix = *base == "/" ? std::string() : *base;

  std::vector<vfs::FileMeta> entries;
  std::unordered_set<std::string> taken;
  for (const remote::XmlElement& response : root->children) {
    if (response.name != "response") continue;
    const auto href = response.child_text("href");
    if (!href) return refuse("WebDAV: response is missing its resource address");
    // Relative hrefs are resolved against the address that answered, which after a followed
    // redirect differs from the one first requested.
    auto resolved = remote::resolve_reference(answered, *href);
    if (!resolved || !resolved->special) return refuse("WebDAV: invalid resource address");
    if (resolved->scheme != collection.scheme || resolved->host != collection.host ||
        effective_port(*resolved) != effective_port(collection) || !resolved->username.empty() ||
        !resolved->password.empty() || resolved->query || resolved->fragment) {
      continue;
    }
    auto path = decode_resource_path(resolved->path);
    if (!path) return base::fail(std::move(path.error()));
    if (!vfs::path_is_within(*path, *base)) continue;
    // Keeps the requested resource itself and its direct children. `decode_resource_path` drops
    // trailing slashes, so "/dav/a/" and "/dav/a" compare equal here.
    if (*path != *requested && vfs::parent_of(*path) != std::optional<std::string>(*requested)) continue;
    if (const auto status = response.child_text("status"); status && !status_is_success(*status)) {
      return refuse("WebDAV: resource unavailable (" + *status + ")");
    }
    const auto props = successful_props(response);
    const remote::XmlElement* type = first_property(props, "resourcetype");
    // Without a resource type a folder cannot be told from a file, so the listing fails instead of
    // guessing.
    if (type == nullptr) return refuse("WebDAV: server did not provide the resource type");

    // With the base "/dav", the path "/dav" becomes "/" and "/dav/a/b" becomes "/a/b". With the
    // base "/" the prefix is empty and the path stays whole.
    std::string location = path->size() == base_prefix.size() ? std::string(1, '/') : path->substr(base_prefix.size());
    // Must run before `location` is moved into the entry; a repeated path is dropped and the first
    // response stays.
    if (!taken.insert(location).second) continue;

    vfs::FileMeta entry;
    entry.name = vfs::default_display_name(location);
    entry.path = std::move(location);
    entry.is_dir = type->child("collection") != nullptr;
    entry.hidden = entry.name.starts_with('.');
    if (const remote::XmlElement* length = first_property(props, "getcontentlength")) {
      entry.size = parse_length(length->text);
    }
    if (const remote::XmlElement* modified = first_property(props, "getlastmodified")) {
      entry.modified = parse_http_date(std::string(base::trim_white_space(modified->text)));
    }
    if (const remote::XmlElement* tag = first_property(props, "getetag")) {
      entry.version_tag = std::string(base::trim_white_space(tag->text));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

base::Result<std::vector<vfs::FileMeta>> propfind(const Server& server, std::string_view path, std::string_view depth) {
  auto builder = build_request(server, "PROPFIND", path);
  if (!builder) return base::fail(std::move(builder.error()));
  builder->header("Depth", std::string(depth));
  builder->header("Content-Type", "application/xml; charset=utf-8");
  builder->request.body = std::string(kPropfindBody);
  auto answer = send(server, std::move(*builder));
  if (!answer) return base::fail(std::move(answer.error()));
  // `send` lets every 2xx status through, so a plain 200 page has to be refused here.
  if (answer->response.status != 207) {
    answer->response.body.close();
    return refuse("WebDAV: expected a Multi-Status response to PROPFIND");
  }
  auto body = answer->response.body.read_all(kMaxMultistatusBytes);
  if (!body) {
    if (body.error().kind == base::ErrorKind::limit) {
      return base::fail(base::ErrorKind::limit, "WebDAV: folder listing is too large");
    }
    // A body that breaks off counts as a lost connection: `connection_failed` also clears the
    // server's `connected` flag.
    return base::fail(connection_failed(server, body.error()));
  }
  if (!base::is_valid_utf8(*body)) return refuse("WebDAV: folder listing is not UTF-8");
  return parse_multistatus(*body, server.collection, answer->url);
}

}  // namespace webdav
