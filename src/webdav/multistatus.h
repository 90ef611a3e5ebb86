#pragma once
/// What a WebDAV server says about its resources: PROPFIND with Depth "0" or "1", its Multi-Status answer
/// read within fixed limits, and one entry per resource of the collection that the answer names.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "remote/url.h"
#include "remote/xml.h"
#include "vfs/records.h"
#include "webdav/requests.h"

namespace webdav {

/// The PROPFIND body, byte for byte: resourcetype, getcontentlength, getlastmodified and getetag.
inline constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/>"
    "<d:getcontentlength/><d:getlastmodified/><d:getetag/></d:prop></d:propfind>";

/// The largest Multi-Status body read: 16 MiB bounds a folder listing.
inline constexpr std::size_t kMaxMultistatusBytes = 16 * 1024 * 1024;

/// The entries a PROPFIND of `path` answers, in document order (the resource itself included when the
/// server lists it). `depth` is "0" or "1". Only a 207 is accepted ("WebDAV: expected a Multi-Status
/// response to PROPFIND"); the body must fit 16 MiB ("WebDAV: folder listing is too large") and be UTF-8
/// ("WebDAV: folder listing is not UTF-8").
[[nodiscard]] base::Result<std::vector<vfs::FileMeta>> propfind(const Server& server, std::string_view path,
                                                                std::string_view depth);

/// The entries of a Multi-Status body answered for `answered` on a server whose collection is `collection`:
/// each response's href resolved against `answered`; responses on another origin, with credentials, a
/// query or a fragment, outside the collection, or deeper than one level below the requested resource
/// are skipped; the first response of a path wins. Every other fault fails the whole answer.
[[nodiscard]] base::Result<std::vector<vfs::FileMeta>> parse_multistatus(std::string_view body,
                                                                         const remote::Url& collection,
                                                                         const remote::Url& answered);

/// The "prop" elements of a response whose propstat status is 2xx, in document order.
std::vector<const remote::XmlElement*> successful_props(const remote::XmlElement& response);

}  // namespace webdav
