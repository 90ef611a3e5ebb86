/*
 * Finds the cover picture of an EPUB book and returns its bytes undecoded. The book is opened as a
 * ZIP archive, META-INF/container.xml names the package document, and that document's tags are
 * searched for a cover, from the clearest mark to the weakest guess. If none is found there, the
 * first picture on the cover page or on the first page in reading order is taken. XML is flattened
 * into a list of start tags in document order, without nesting, so the searches look at names and
 * attributes only. References are resolved against the document that holds them before an entry is
 * read.
 */
#include "preview/epub.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "archive_formats/archive_file.h"
#include "archive_formats/zip_reader.h"
#include "base/unicode.h"

namespace video_thumb {
namespace {

constexpr std::string_view kMissingEntry = "specified file not found in archive";

// Names are ended by these characters, not checked against XML's rules: a colon, digits and bytes
// above 127 all count as part of the name.
bool is_name_char(char c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/' || c == '=' || c == '<' ||
           c == '"' || c == '\'');
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Drops the namespace prefix, so "opf:item" is found as "item" and "xlink:href" as "href",
// whichever prefix a book declares.
std::string local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

/// The attribute value with white space made spaces and references replaced; none for an unknown entity or
/// a bad character reference.
std::optional<std::string> normalised(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      // Each white space character becomes one space and runs are not shortened. One written as a
      // reference, such as "&#10;", takes the other branch and stays a line feed.
      out += ' ';
    } else if (c == '&') {
      const std::size_t end = raw.find(';', i);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view name = raw.substr(i + 1, end - i - 1);
      if (name == "lt") out += '<';
      else if (name == "gt") out += '>';
      else if (name == "amp") out += '&';
      else if (name == "apos") out += '\'';
      else if (name == "quot") out += '"';
      else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        // Eight digits at most keep `code` within 32 bits: hexadecimal FFFFFFFF just fits, and
        // decimal stops at 99999999.
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        std::uint32_t code = 0;
        for (char d : digits) {
          int value = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                                    : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
          if (value < 0) return std::nullopt;
          code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
        }
        // Zero, values beyond Unicode and the surrogate halves have no valid UTF-8 form. "&#x41;"
        // passes with 65 and becomes "A".
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
        base::append_utf8(out, code);
      } else {
        return std::nullopt;
      }
      // Stops on the semicolon; the loop's own step then moves past it.
      i = end;
    } else {
      out += c;
    }
  }
  return out;
}

/// `text` split at white space.
bool has_token(std::string_view text, std::string_view token) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    // Whole words only: "svg cover-image" holds the token "cover-image", while "cover-images" does
    // not.
    if (end > at && text.substr(at, end - at) == token) return true;
    at = end;
  }
  return false;
}

// A missing attribute and an empty one both come back as an empty string; callers that must tell
// them apart look in `attributes` themselves.
std::string attribute(const XmlTag& tag, const std::string& key) {
  auto found = tag.attributes.find(key);
  return found == tag.attributes.end() ? std::string() : found->second;
}

bool is_picture_item(const XmlTag& item) {
  auto type = item.attributes.find("media-type");
  return type != item.attributes.end() && type->second.starts_with("image/");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// One book opened as a ZIP archive.
class Book {
 public:
  static base::Result<Book> open(const std::string& path) {
    std::error_code code;
    // The overload with an error code reports failures without throwing. The type is tested before
    // the file is opened, so a directory or a pipe is turned away first.
    const auto status = std::filesystem::status(path, code);
    if (code) return base::fail(code.message());
    if (!std::filesystem::is_regular_file(status)) return base::fail(base::ErrorKind::invalid_input, "Not a regular file");
    auto file = archive_formats::ArchiveFile::open(path);
    if (!file) return base::fail(std::move(file.error()));
    auto directory = archive_formats::zip::read_directory(**file);
    if (!directory) return base::fail(base::ErrorKind::invalid_input, "Not an EPUB: " + directory.error().message);
    return Book(std::move(*file), std::move(*directory));
  }

  base::Result<std::string> read_entry(const std::string& name, std::uint64_t limit) {
    // Names must match exactly, including case, and the first entry wins if the archive repeats a
    // name.
    auto entry = std::find_if(directory_.entries.begin(), directory_.entries.end(),
                              [&](const archive_formats::zip::Entry& e) { return e.name == name; });
    if (entry == directory_.entries.end()) {
      return base::fail(base::ErrorKind::not_found, name + ": " + std::string(kMissingEntry));
    }
    // Refuses early by the size the directory declares. The loop below counts the real output as
    // well, because the declared size may be wrong.
    if (entry->uncompressed_size > limit) return base::fail(base::ErrorKind::limit, name + " is too large");
    // The reader gets an ArchiveFile of its own, copied from the book's, so `file_` stays
    // available for the entries read later.
    auto reader = archive_formats::zip::open_entry(std::make_unique<archive_formats::ArchiveFile>(*file_), *entry);
    if (!reader) return base::fail(reader.error().kind, name + ": " + reader.error().message);
    std::string bytes;
    std::vector<char> buffer(65'536);
    while (true) {
      // Asks for up to one byte more than the limit, so that an entry that is too long shows
      // itself. With a limit of 100 the first request is for 101 bytes; 100 bytes followed by an
      // end pass, and 101 fail. As `bytes` never exceeds the limit here, the request is never zero
      // and a read of 0 means the end.
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit + 1 - bytes.size()));
      auto read = (*reader)->read(buffer.data(), wanted);
      if (!read) return base::fail(std::move(read.error()));
      if (*read == 0) break;
      bytes.append(buffer.data(), *read);
      if (bytes.size() > limit) return base::fail(base::ErrorKind::limit, name + " is too large");
    }
    return bytes;
  }

  base::Result<std::string> read_entry_text(const std::string& name) {
    auto bytes = read_entry(name, kXmlEntryLimit);
    if (!bytes) return bytes;
    return base::to_display_utf8(*bytes);
  }

 private:
  Book(std::unique_ptr<archive_formats::ArchiveFile> file, archive_formats::zip::Directory directory)
      : file_(std::move(file)), directory_(std::move(directory)) {}
  std::unique_ptr<archive_formats::ArchiveFile> file_;
  archive_formats::zip::Directory directory_;
};

}  // namespace

// Never fails: at the first syntax error or cut-off tag it returns the tags completed so far. A
// caller therefore cannot tell a broken document from a short one.
std::vector<XmlTag> xml_tags(std::string_view text) {
  std::vector<XmlTag> tags;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find('<', at);
    if (open == std::string_view::npos) return tags;
    const std::string_view rest = text.substr(open);
    // Moves `at` behind the next `end` after the current "<"; false means that the construct is
    // never closed, and the scan ends.
    auto skip_to = [&](std::string_view end) {
      const std::size_t found = text.find(end, open + 1);
      if (found == std::string_view::npos) return false;
      at = found + end.size();
      return true;
    };
    // Comments and CDATA are tested before the general "<!" case, which they would also match.
    // Their content may hold ">" or whole tags that must not be taken for markup.
    if (rest.starts_with("<!--")) {
      if (!skip_to("-->")) return tags;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skip_to("]]>")) return tags;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skip_to("?>")) return tags;
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("</")) {
      // Declarations and end tags: passed over up to their ">" (a DOCTYPE's inner subset included).
      std::size_t i = open + 2;
      int depth = 0;
      for (; i < text.size(); ++i) {
        // In `<!DOCTYPE x [<!ENTITY a "b">]>` the first ">" stands at depth 1 and is passed over;
        // the one after "]" ends the declaration.
        if (text[i] == '[') ++depth;
        if (text[i] == ']') --depth;
        if (text[i] == '>' && depth <= 0) break;
      }
      if (i >= text.size()) return tags;
      at = i + 1;
      continue;
    }
    std::size_t i = open + 1;
    const std::size_t name_start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    if (i == name_start) return tags;  // "<" followed by no name: a syntax error
    XmlTag tag;
    tag.name = local_name(text.substr(name_start, i - name_start));
    while (true) {
      while (i < text.size() && is_space(text[i])) ++i;
      if (i >= text.size()) return tags;
      if (text[i] == '>') {
        ++i;
        break;
      }
      if (text[i] == '/') {
        // A slash is accepted only as part of "/>". Empty-element tags are recorded just like
        // start tags.
        if (i + 1 >= text.size() || text[i + 1] != '>') return tags;
        i += 2;
        break;
      }
      const std::size_t key_start = i;
      while (i < text.size() && is_name_char(text[i])) ++i;
      if (i == key_start) return tags;
      const std::string key = local_name(text.substr(key_start, i - key_start));
      while (i < text.size() && is_space(text[i])) ++i;
      if (i >= text.size() || text[i] != '=') return tags;
      ++i;
      while (i < text.size() && is_space(text[i])) ++i;
      if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return tags;
      const char quote = text[i];
      // Only the quote that opened the value closes it, so the other kind may appear inside.
      const std::size_t close = text.find(quote, i + 1);
      if (close == std::string_view::npos) return tags;
      const std::string_view raw = text.substr(i + 1, close - i - 1);
      // XML forbids a bare "<" in a value. Finding one usually means that a closing quote is
      // missing and the value has run into the next tag.
      if (raw.find('<') != std::string_view::npos) return tags;
      i = close + 1;
      // A value with a bad reference costs only its attribute, and the tag is kept. The first
      // usable value wins; as prefixes are gone, "href" and "xlink:href" compete for the same key.
      if (auto value = normalised(raw); value && !tag.attributes.contains(key)) tag.attributes.emplace(key, *value);
    }
    // Reached only through ">" or "/>", so a half-read tag never enters the list.
    tags.push_back(std::move(tag));
    at = i;
  }
}

// Gives an entry name counted from the archive's root. For the document "OEBPS/text/cover.xhtml"
// and the reference "../images/a%20b.png#x", the fragment goes, "%20" becomes a space, ".."
// removes "text", and "OEBPS/images/a b.png" remains.
std::string resolve_href(std::string_view document, std::string_view reference) {
  // Cut before decoding, so that an escaped "%23" stays part of the file name instead of starting
  // a fragment.
  reference = reference.substr(0, reference.find_first_of("#?"));
  std::string decoded;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    // A percent sign without two hexadecimal digits behind it is kept as it stands.
    if (reference[i] == '%' && i + 2 < reference.size() + 0 && hex_value(reference[i + 1]) >= 0 &&
        hex_value(reference[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(reference[i + 1]) * 16 + hex_value(reference[i + 2]));
      i += 2;
    } else {
      decoded += reference[i];
    }
  }
  // If the decoded bytes are not valid UTF-8, the reference is used with its escapes left in
  // place.
  if (!base::is_valid_utf8(decoded)) decoded = std::string(reference);
  std::vector<std::string> segments;
  const std::size_t slash = document.rfind('/');
  // A leading slash means the archive's root, so the document's folder is left out; so it is when
  // the document itself lies at the root.
  if (slash != std::string_view::npos && !decoded.starts_with("/")) {
    std::string_view folder = document.substr(0, slash);
    std::size_t start = 0;
    while (true) {
      const std::size_t end = folder.find('/', start);
      segments.emplace_back(folder.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string segment = decoded.substr(start, end - start);
    if (segment == "..") {
      // ".." at the root is ignored, so the result never climbs above the archive. Because escapes
      // were decoded earlier, "%2E%2E" and "%2F" are treated here like their plain forms.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string joined;
  for (std::size_t i = 0; i < segments.size(); ++i) joined += (i ? "/" : "") + segments[i];
  return joined;
}

// Takes the first HTML "img" with a "src" or SVG "image" with an "href", in document order; a tag
// lacking its attribute is passed over. The result is already resolved against `page`.
std::optional<std::string> page_picture(const std::vector<XmlTag>& tags, std::string_view page) {
  for (const XmlTag& tag : tags) {
    const char* key = tag.name == "img" ? "src" : tag.name == "image" ? "href" : nullptr;
    if (!key) continue;
    auto found = tag.attributes.find(key);
    if (found != tag.attributes.end()) return resolve_href(page, found->second);
  }
  return std::nullopt;
}

base::Result<std::string> epub_cover(const std::string& path) {
  auto book = Book::open(path);
  if (!book) return base::fail(std::move(book.error()));
  auto container = book->read_entry_text("META-INF/container.xml");
  if (!container) return container;
  std::optional<std::string> package;
  for (const XmlTag& tag : xml_tags(*container)) {
    if (tag.name != "rootfile") continue;
    // Only the first "rootfile" is considered: the loop ends there even if it has no "full-path",
    // and the book is then refused.
    if (auto full = tag.attributes.find("full-path"); full != tag.attributes.end()) package = full->second;
    break;
  }
  if (!package) return base::fail(base::ErrorKind::invalid_input, "The EPUB names no package file");
  auto document = book->read_entry_text(*package);
  if (!document) return document;
  const std::vector<XmlTag> tags = xml_tags(*document);
  // These pointers lead into `tags`, which is const and outlives them, so they stay valid through
  // all the searches below.
  std::vector<const XmlTag*> items;
  for (const XmlTag& tag : tags) {
    if (tag.name == "item") items.push_back(&tag);
  }
  const XmlTag* cover = nullptr;
  for (const XmlTag* item : items) {
    if (has_token(attribute(*item, "properties"), "cover-image")) {
      cover = item;
      break;
    }
  }
  if (!cover) {
    // The older way of marking a cover: a "meta" named "cover" whose content is the id of an item.
    // The item must also be of an image type, since the id may belong to a page.
    auto meta = std::find_if(tags.begin(), tags.end(),
                             [](const XmlTag& tag) { return tag.name == "meta" && attribute(tag, "name") == "cover"; });
    if (meta != tags.end()) {
      const std::string content = attribute(*meta, "content");
      auto named = std::find_if(items.begin(), items.end(), [&](const XmlTag* item) { return attribute(*item, "id") == content; });
      if (named != items.end() && is_picture_item(**named)) cover = *named;
    }
  }
  if (!cover) {
    for (const XmlTag* item : items) {
      // With no mark at all, the first image item with "cover" anywhere in its id or href is
      // taken, in any mix of upper and lower case.
      if (is_picture_item(*item) && (base::ascii_lower(attribute(*item, "id")).find("cover") != std::string::npos ||
                                     base::ascii_lower(attribute(*item, "href")).find("cover") != std::string::npos)) {
        cover = item;
        break;
      }
    }
  }
  // Once an item is chosen its read decides the outcome: a missing or oversized entry is returned
  // as the error, and the pages below are not tried. Item references count from the package
  // document's folder.
  if (cover) return book->read_entry(resolve_href(*package, attribute(*cover, "href")), kCoverLimit);

  // Pages that may show the cover, in order of trust: first the one the "reference" tag of type
  // "cover" names, then the first in reading order. Both may be the same page.
  std::vector<std::string> pages;
  auto reference = std::find_if(tags.begin(), tags.end(),
                                [](const XmlTag& tag) { return tag.name == "reference" && attribute(tag, "type") == "cover"; });
  if (reference != tags.end() && reference->attributes.contains("href")) {
    pages.push_back(resolve_href(*package, attribute(*reference, "href")));
  }
  auto spine = std::find_if(tags.begin(), tags.end(), [](const XmlTag& tag) { return tag.name == "itemref"; });
  if (spine != tags.end()) {
    const std::string idref = attribute(*spine, "idref");
    auto item = std::find_if(items.begin(), items.end(), [&](const XmlTag* i) { return attribute(*i, "id") == idref; });
    if (item != items.end()) pages.push_back(resolve_href(*package, attribute(**item, "href")));
  }
  for (const std::string& page : pages) {
    auto text = book->read_entry_text(page);
    // A page that cannot be read is passed over, so a bad reference still leaves the first reading
    // page to try.
    if (!text) continue;
    if (auto picture = page_picture(xml_tags(*text), page)) return book->read_entry(*picture, kCoverLimit);
  }
  return base::fail(base::ErrorKind::not_found, "This EPUB has no cover picture");
}

}  // namespace video_thumb
