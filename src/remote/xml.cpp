/*
 * Builds a tree of XmlElement from service XML with expat's callbacks. parse_xml_document sets up
 * a Reader and runs the parser once over the whole text; on_start pushes an element and its
 * namespace bindings, on_text fills the innermost open element, and on_end moves the finished
 * element into its parent. A callback that meets forbidden content marks the Reader as failed and
 * stops the parser, and the result is judged only after parsing ends.
 */
#include "remote/xml.h"

#include <map>
#include <utility>

#include <expat.h>

#include "base/unicode.h"

namespace remote {
namespace {

/// The reader's state between expat's callbacks. Expat runs without its own namespace processing (it
/// would stop at an unbound prefix, which this reader keeps as an unnamed element), so the xmlns scopes are
/// kept here.
struct Reader {
  XML_Parser parser = nullptr;
  // A view of the caller's text, needed only while the parse runs.
  std::string_view namespace_uri;
  bool allow_unqualified = false;
  bool failed = false;
  /// Open elements; the first is the document node.
  std::vector<XmlElement> open;
  /// The bindings each open element declared (prefix, or "" for the default namespace, to URI; an empty
  /// URI undeclares).
  std::vector<std::map<std::string, std::string, std::less<>>> scopes;

  // Stops the parser once; XML_FALSE makes the stop final. Expat may still deliver a few callbacks
  // afterwards, such as the end of an empty-element tag, so the handlers test `failed` first.
  void fail() {
    if (!failed) {
      failed = true;
      XML_StopParser(parser, XML_FALSE);
    }
  }

  /// The namespace bound to `prefix` in the scopes open now; none when unbound.
  std::optional<std::string_view> lookup(std::string_view prefix) const {
    // Searched from the innermost element outward, so an inner declaration hides an outer one. An
    // empty URI ends the search as unbound and does not fall back to the outer binding.
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
      const auto found = scope->find(prefix);
      if (found != scope->end()) {
        if (found->second.empty()) return std::nullopt;
        return std::string_view(found->second);
      }
    }
    return std::nullopt;
  }

  // Expects a name that passed is_qualified_name. An unbound prefix gives the empty name even when
  // unqualified names are allowed; that permission covers only names without a prefix.
  std::string name_of(std::string_view qualified) const {
    const std::size_t colon = qualified.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    const auto bound = lookup(prefix);
    if (bound && *bound == namespace_uri) return std::string(local);
    if (!bound && prefix.empty() && allow_unqualified) return std::string(local);
    return {};
  }
};

// Accepts "a" and "p:a", but refuses ":a", "p:" and "p:a:b".
bool is_qualified_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return true;
  return colon > 0 && colon + 1 < name.size() && name.find(':', colon + 1) == std::string_view::npos;
}

void on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<Reader*>(user);
  if (reader.failed) return;
  // The document node and 63 elements; an empty-element tag counts like any other.
  if (reader.open.size() > kMaxXmlDepth || !is_qualified_name(name)) return reader.fail();
  std::map<std::string, std::string, std::less<>> scope;
  for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
    const std::string_view key = attribute[0];
    if (key == "xmlns") {
      scope[""] = attribute[1];
    } else if (key.starts_with("xmlns:")) {
      scope[std::string(key.substr(6))] = attribute[1];
    }
  }
  // Pushed before name_of runs, because an element's own xmlns attributes apply to its own name.
  // `scopes` stays one shorter than `open`, as the document node has no entry.
  reader.scopes.push_back(std::move(scope));
  reader.open.push_back(XmlElement{reader.name_of(name), {}, {}});
}

void on_end(void* user, const XML_Char*) {
  auto& reader = *static_cast<Reader*>(user);
  if (reader.failed) return;
  // The document node must stay at the bottom, since it receives the root element.
  if (reader.open.size() < 2) return reader.fail();
  XmlElement done = std::move(reader.open.back());
  reader.open.pop_back();
  reader.scopes.pop_back();
  reader.open.back().children.push_back(std::move(done));
}

void on_text(void* user, const XML_Char* text, int length) {
  auto& reader = *static_cast<Reader*>(user);
  if (reader.failed) return;
  // Expat may deliver one run of text in several pieces, so they are appended.
  reader.open.back().text.append(text, static_cast<std::size_t>(length));
}

// Refusing the declaration itself also rules out entities declared in the document.
void on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(user)->fail();
}

void on_entity_declaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                           const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(user)->fail();
}

tl::unexpected<base::Error> invalid() {
  return base::fail(base::ErrorKind::other, std::string(kInvalidServiceXml));
}

}  // namespace

const XmlElement* XmlElement::child(std::string_view child_name) const {
  for (const XmlElement& element : children) {
    // The second test keeps a search for "" from returning an element whose name was dropped.
    if (element.name == child_name && !element.name.empty()) return &element;
  }
  return nullptr;
}

std::optional<std::string> XmlElement::child_text(std::string_view child_name) const {
  const XmlElement* found = child(child_name);
  if (found == nullptr) return std::nullopt;
  return std::string(base::trim_white_space(found->text));
}

base::Result<XmlElement> parse_xml_document(std::string_view document, std::string_view namespace_uri,
                                            std::string_view root_name, bool allow_unqualified) {
  // XML_Parse takes the length as an int, so larger documents are refused before the cast.
  if (!base::is_valid_utf8(document) || document.size() > static_cast<std::size_t>(INT32_MAX)) return invalid();
  Reader reader;
  reader.parser = XML_ParserCreate(nullptr);
  if (reader.parser == nullptr) return invalid();
  reader.namespace_uri = namespace_uri;
  reader.allow_unqualified = allow_unqualified;
  // Adds the document node, so on_end finds a parent even for the root.
  reader.open.emplace_back();
  XML_SetUserData(reader.parser, &reader);
  XML_SetElementHandler(reader.parser, &on_start, &on_end);
  XML_SetCharacterDataHandler(reader.parser, &on_text);
  XML_SetStartDoctypeDeclHandler(reader.parser, &on_doctype);
  XML_SetEntityDeclHandler(reader.parser, &on_entity_declaration);
  // Never read anything from outside the document.
  XML_SetParamEntityParsing(reader.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status status =
      XML_Parse(reader.parser, document.data(), static_cast<int>(document.size()), /*isFinal=*/XML_TRUE);
  // Freed before the checks below, so neither way out leaks the parser; the tree belongs to the
  // Reader and is unaffected.
  XML_ParserFree(reader.parser);
  if (status != XML_STATUS_OK || reader.failed || reader.open.size() != 1) return invalid();
  XmlElement& top = reader.open.front();
  // A root outside the expected namespace has the empty name and so cannot match a nonempty
  // root_name.
  if (top.children.size() != 1 || top.children.front().name != root_name) return invalid();
  return std::move(top.children.front());
}

}  // namespace remote
