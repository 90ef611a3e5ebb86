#pragma once
/// The strict reader of service XML: WebDAV multistatus answers and S3 listings and errors become a small
/// tree of elements found by local name. Attributes, comments, processing instructions and the XML
/// declaration are dropped; a document type declaration, any entity beyond the five predefined ones, more
/// than 63 nested elements, or anything malformed fails with the one message "Invalid service XML response".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace remote {

inline constexpr std::string_view kInvalidServiceXml = "Invalid service XML response";

/// The deepest nesting of elements accepted; the root is the first.
inline constexpr std::size_t kMaxXmlDepth = 63;

struct XmlElement {
  /// The local name when the element is in the expected namespace (or in none, where that is allowed);
  /// otherwise empty, so it is never found by name. The element keeps its text and children either way.
  std::string name;
  /// All character data directly inside, in document order, nothing trimmed; line ends normalized to LF.
  std::string text;
  std::vector<XmlElement> children;

  /// The first child named `child_name` (byte for byte), or null.
  const XmlElement* child(std::string_view child_name) const;
  /// The text of `child(child_name)` without leading and trailing white space, or none.
  std::optional<std::string> child_text(std::string_view child_name) const;
};

/// Parses `document` (UTF-8). Names resolve against the xmlns declarations in scope: an element bound to
/// exactly `namespace_uri` keeps its local name, an element in no namespace keeps it when
/// `allow_unqualified`, any other gets the empty name. The document must hold exactly one root element,
/// whose name must then be `root_name`.
[[nodiscard]] base::Result<XmlElement> parse_xml_document(std::string_view document, std::string_view namespace_uri,
                                                          std::string_view root_name, bool allow_unqualified);

}  // namespace remote
