// EPUB covers from books zipped here, the lenient tag scanner and the reference resolution.

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "preview/epub.h"
#include "support/temp_dir.h"

namespace video_thumb {
namespace {

// Each cover case is a set of files that is written to a temporary folder, packed by the zip
// command and handed to epub_cover, so the archive reader, the package parsing and the choice of a
// cover are exercised together. This container sends the reader to OEBPS/content.opf, which is why
// the pictures and pages of the cases lie under OEBPS and their references are relative to it. A
// second test feeds the tag scanner and the reference resolver strings directly, for details that
// a whole book would hide.
const std::string kContainer =
    "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
    "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";

// Wraps the body in a root element only. Most cases pass bare items without a manifest around
// them, which works because the scanner reads a flat run of tags.
std::string package(const std::string& body) {
  return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">" + body +
         "</package>";
}

TEST(EpubTest, CoversAreFoundAsTheBookDescribesThem) {
  struct Case {
    std::string name;
    // Path inside the archive to the file's bytes.
    std::map<std::string, std::string> files;
    std::string expected;  // the cover's bytes, or the failure message
  };
  // Together the cases fix the order of the search: an item with the cover-image property, the
  // item a cover meta tag names, an item with "cover" in its id, the guide's cover page, then the
  // spine. A candidate that is not an image is passed over: in the second case both "page" and
  // "cover" are pages, so "Cover-Art" is taken, whatever its capitals. A missing page moves the
  // search on, but a chosen picture that is missing or too large ends it with an error. The
  // oversized container is 4 MiB of spaces on top of its XML.
  const std::vector<Case> cases = {
      {"properties win over a cover meta tag",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", package("<metadata><meta name=\"cover\" content=\"other\"/></metadata><manifest>"
                                      "<item id=\"other\" href=\"other.jpg\" media-type=\"image/jpeg\"/>"
                                      "<item id=\"c\" href=\"c.png\" properties=\"nav cover-image\" media-type=\"x\"/>"
                                      "</manifest>")},
        {"OEBPS/other.jpg", "other"},
        {"OEBPS/c.png", "property cover"}},
       "property cover"},
      {"a cover meta tag naming a page falls through to the names",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", package("<meta name=\"cover\" content=\"page\"/><item id=\"page\" href=\"p.xhtml\" "
                                      "media-type=\"application/xhtml+xml\"/><item id=\"cover\" href=\"c.html\" "
                                      "media-type=\"text/html\"/><item id=\"Cover-Art\" href=\"art.jpg\" "
                                      "media-type=\"image/jpeg\"/>")},
        {"OEBPS/art.jpg", "named cover"}},
       "named cover"},
      {"references are cut, decoded and resolved against the package",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf",
         package("<opf:item id=\"cover\" href=\"images/cover%20art.jpg#x\" media-type=\"image/jpeg\"/>")},
        {"OEBPS/images/cover art.jpg", "spaced"}},
       "spaced"},
      {"an SVG image on the guide's cover page",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", package("<item id=\"t\" href=\"Text/cover.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                      "<guide><reference type=\"cover\" href=\"Text/cover.xhtml\"/></guide>")},
        {"OEBPS/Text/cover.xhtml", "<html><p>a&nbsp;b</p><svg><image xlink:href=\"../Images/cover.jpeg\"/></svg></html>"},
        {"OEBPS/Images/cover.jpeg", "svg cover"}},
       "svg cover"},
      {"a missing guide page moves on to the spine",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", package("<item id=\"first\" href=\"one.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                      "<spine><itemref idref=\"first\"/></spine>"
                                      "<guide><reference type=\"cover\" href=\"gone.xhtml\"/></guide>")},
        {"OEBPS/one.xhtml", "<html><img src=\"pic.png\"/></html>"},
        {"OEBPS/pic.png", "spine picture"}},
       "spine picture"},
      {"a chosen cover that is missing is final",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", package("<item id=\"cover\" href=\"gone.jpg\" media-type=\"image/jpeg\"/>"
                                      "<guide><reference type=\"cover\" href=\"page.xhtml\"/></guide>")},
        {"OEBPS/page.xhtml", "<img src=\"pic.png\"/>"},
        {"OEBPS/pic.png", "unused"}},
       "OEBPS/gone.jpg: specified file not found in archive"},
      {"a cover larger than its limit",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", package("<item id=\"cover\" href=\"big.jpg\" media-type=\"image/jpeg\"/>")},
        {"OEBPS/big.jpg", std::string(40'000'000, '\0')}},
       "OEBPS/big.jpg is too large"},
      {"a container larger than its limit",
       {{"META-INF/container.xml", kContainer + std::string(4'194'304, ' ')}},
       "META-INF/container.xml is too large"},
      {"a package that breaks off keeps the items before the break",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", "<package><item id=\"cover\" href=\"c.gif\" media-type=\"image/gif\"/><item id="},
        {"OEBPS/c.gif", "before the break"}},
       "before the break"},
      {"no container",
       {{"mimetype", "application/epub+zip"}},
       "META-INF/container.xml: specified file not found in archive"},
      {"no cover at all",
       {{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", package("<item id=\"a\" href=\"a.xhtml\"/>")}},
       "This EPUB has no cover picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no file of an earlier book ends up in the next archive.
    testing_support::TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.write("book/" + name, bytes);
    // Zipping from inside the folder makes entry names start at META-INF and not at book/, and the
    // archive is written one level up so that it does not pack itself. A machine without zip fails
    // here, and the assertion ends the whole test.
    ASSERT_EQ(std::system(("cd '" + dir.str() + "/book' && zip -qr ../book.epub .").c_str()), 0);
    auto cover = epub_cover(dir.str() + "/book.epub");
    // Success and failure are folded into one string, so a case states either the picture's bytes
    // or the exact error message.
    EXPECT_EQ(cover ? *cover : cover.error().message, c.expected);
  }
}

TEST(EpubTest, TheScannerIsLenientAndReferencesResolve) {
  // The input packs the awkward forms together: a declaration with a ">" inside its brackets,
  // prefixed names, an entity XML does not define, and tags inside a comment, CDATA and a
  // processing instruction, which must not be reported. The last tag is cut short by another "<",
  // and neither of the two is reported.
  auto tags = xml_tags("<!DOCTYPE x [<!ENTITY a \"b\">]><a:root x:k=\"1\" k=\"2\" bad=\"&nbsp;\" t=\"a&#x41;&lt;\tz\">"
                       "<!-- <no/> --><![CDATA[<no/>]]><?pi <no/>?><empty/></a:root><broken <after/>");
  // An assertion, because the lines below index both tags.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].name, "root");
  // The prefixed x:k does not displace k, and "bad" is dropped for its unknown entity. In t,
  // &#x41; becomes "A", &lt; becomes "<" and the tab becomes a space.
  EXPECT_EQ(tags[0].attributes, (std::map<std::string, std::string>{{"k", "1"}, {"t", "aA< z"}}));
  EXPECT_EQ(tags[1].name, "empty");
  // The base is the package's folder: OEBPS plus ".." leaves the archive's root, then Images/c.png
  // follows.
  EXPECT_EQ(resolve_href("OEBPS/content.opf", "../Images/c.png"), "Images/c.png");
  // A leading slash starts at the archive's root and ignores the package's folder.
  EXPECT_EQ(resolve_href("OEBPS/content.opf", "/c.png"), "c.png");
  // A package at the root has no folder to prepend; the "." parts and the query are dropped.
  EXPECT_EQ(resolve_href("content.opf", "./a/./b.png?x"), "a/b.png");
  // "%zz" is not a hex escape and a byte FF cannot occur in UTF-8; the reference keeps both as
  // written instead of failing.
  EXPECT_EQ(resolve_href("a/b.opf", "%FF%zz.png"), "a/%FF%zz.png");
}

}  // namespace
}  // namespace video_thumb
