#pragma once
/// The cover picture of an EPUB book, found the way the book describes it: META-INF/container.xml names the
/// package document, whose manifest, metadata, guide and spine lead to the cover picture, directly or
/// through a cover page whose first picture is taken. Only the entries the search needs are inflated, each
/// within its limit, and an entry is refused from its declared size before any of it is read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace video_thumb {

inline constexpr std::uint64_t kXmlEntryLimit = 4'194'304;
inline constexpr std::uint64_t kCoverLimit = 33'554'432;

/// One start or empty-element tag: local names, attribute values normalised.
struct XmlTag {
  std::string name;
  std::map<std::string, std::string> attributes;
};

/// The start and empty-element tags of `text` in document order. Lenient: end tags, text, comments,
/// processing instructions, CDATA and declarations are passed over; an attribute whose value holds an
/// unknown entity or a bad character reference is left out, and so is a repeated key (the first value
/// stays); the scan stops quietly at the first syntax error, keeping the tags before it.
std::vector<XmlTag> xml_tags(std::string_view text);

/// The archive entry name that `reference`, written in the document at `document`, points to.
std::string resolve_href(std::string_view document, std::string_view reference);

/// The entry name of the first picture of a page (an img with "src", or an image with "href"), resolved
/// against the page's path.
std::optional<std::string> page_picture(const std::vector<XmlTag>& tags, std::string_view page);

/// The cover picture's bytes of the local EPUB at `path`, as stored in the book. Only a regular file is
/// opened.
[[nodiscard]] base::Result<std::string> epub_cover(const std::string& path);

}  // namespace video_thumb
