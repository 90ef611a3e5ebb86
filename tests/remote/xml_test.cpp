/*
 * Checks parse_xml_document from two sides: a table of documents it must accept or refuse, and two
 * documents whose parsed tree is compared in detail. Each call passes the document, the expected
 * namespace, the expected root name and whether elements without a namespace may pass. Refusals
 * share one fixed message, so a table row needs only a yes or no.
 */
#include "remote/xml.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace remote {
namespace {

using testing_support::IsOk;

constexpr std::string_view kS3 = "http://s3.amazonaws.com/doc/2006-03-01/";

// Wraps `innermost` in `depth` elements. The loop starts at 1 because the return line adds the
// outermost pair: depth 3 gives two pairs from the loop and one from the return.
std::string nested(std::size_t depth, const std::string& innermost) {
  std::string open;
  std::string close;
  for (std::size_t i = 1; i < depth; ++i) {
    open += "<a>";
    close = "</a>" + close;
  }
  return "<a>" + open + innermost + close + "</a>";
}

TEST(XmlTest, AcceptsOrRefusesEachDocument) {
  struct Case {
    std::string name;
    std::string document;
    std::string_view namespace_uri;
    std::string root;
    // Lets a document without a namespace pass; one that declares a different namespace is still
    // refused.
    bool allow_unqualified;
    bool ok;
  };
  const std::string multistatus = R"(<d:multistatus xmlns:d="DAV:"><d:response/></d:multistatus>)";
  // The last four rows fix the depth limit at 63 levels and show that an empty element counts as
  // one: 62 plus <x/> is 63 and passes, 63 plus <x/> is 64 and fails.
  const Case cases[] = {
      {"prefixed DAV", multistatus, "DAV:", "multistatus", false, true},
      {"no declaration", "<multistatus><response/></multistatus>", "DAV:", "multistatus", false, false},
      {"other namespace", R"(<d:multistatus xmlns:d="other"/>)", "DAV:", "multistatus", false, false},
      {"S3 without namespace", "<Error><Code>x</Code></Error>", kS3, "Error", true, true},
      {"S3 default namespace", R"(<Error xmlns="http://s3.amazonaws.com/doc/2006-03-01/"/>)", kS3, "Error", true, true},
      {"S3 other default", R"(<Error xmlns="urn:other"/>)", kS3, "Error", true, false},
      {"wrong root", "<Other/>", kS3, "Error", true, false},
      {"doctype", "<!DOCTYPE Error><Error/>", kS3, "Error", true, false},
      {"doctype with entity", R"(<!DOCTYPE e [<!ENTITY x "y">]><Error>&x;</Error>)", kS3, "Error", true, false},
      {"nbsp", "<Error>&nbsp;</Error>", kS3, "Error", true, false},
      {"reference zero", "<Error>&#0;</Error>", kS3, "Error", true, false},
      {"surrogate reference", "<Error>&#xD800;</Error>", kS3, "Error", true, false},
      {"two roots", "<Error/><Error/>", kS3, "Error", true, false},
      {"only a comment", "<!-- nothing -->", kS3, "Error", true, false},
      {"still open", "<Error><Code>", kS3, "Error", true, false},
      {"mismatched end", "<Error><Code></Key></Error>", kS3, "Error", true, false},
      {"space in end tag", "<Error><Code>x</Code  ></Error >", kS3, "Error", true, true},
      {"declaration and comment", "<?xml version=\"1.0\"?><!-- c --><Error><?pi x?></Error>", kS3, "Error", true, true},
      {"63 nested", nested(63, ""), kS3, "a", true, true},
      {"64 nested", nested(64, ""), kS3, "a", true, false},
      {"63 nested and an empty element", nested(63, "<x/>"), kS3, "a", true, false},
      {"62 nested and an empty element", nested(62, "<x/>"), kS3, "a", true, true},
  };
  for (const Case& c : cases) {
    auto parsed = parse_xml_document(c.document, c.namespace_uri, c.root, c.allow_unqualified);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.name;
    if (!parsed) {
      EXPECT_EQ(parsed.error().message, "Invalid service XML response") << c.name;
    }
  }
}

TEST(XmlTest, KeepsTextReferencesAndNames) {
  // The <y> inside CDATA stays text, &#65; and &#x42; become A and B, and both \r\n and a lone \r
  // end up as \n.
  auto text = parse_xml_document("<r>x<![CDATA[<y>]]>&amp;z &#65;&#x42;&lt;&gt;&apos;&quot;a\r\nb\rc</r>", kS3, "r", true);
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(text->text, "x<y>&z AB<>'\"a\nb\nc");

  auto tree = parse_xml_document(
      R"(<d:multistatus xmlns:d="DAV:">
  <d:response><x:prop xmlns:x="urn:other"><d:href> /a </d:href></x:prop><q:unbound/></d:response>
</d:multistatus>)",
      "DAV:", "multistatus", false);
  ASSERT_THAT(tree, IsOk());
  // Only the white space around <d:response> belongs to the root; text of descendants is not
  // merged in.
  EXPECT_EQ(tree->text, "\n  \n");
  const XmlElement* response = tree->child("response");
  ASSERT_NE(response, nullptr);
  ASSERT_EQ(response->children.size(), 2u);
  // A foreign element stays with an empty name; its children in the expected namespace keep theirs.
  EXPECT_EQ(response->children[0].name, "");
  // child_text trims the value, while the element's own `text` keeps its blanks.
  EXPECT_EQ(response->children[0].child_text("href"), "/a");
  EXPECT_EQ(response->children[0].children[0].text, " /a ");
  EXPECT_EQ(response->children[1].name, "");
  // Two children have an empty name, yet a lookup by the empty name must not find them.
  EXPECT_EQ(response->child(""), nullptr);
  // The lookup covers direct children only: href sits one level deeper, inside the foreign
  // element.
  EXPECT_EQ(response->child_text("href"), std::nullopt);
}

}  // namespace
}  // namespace remote
