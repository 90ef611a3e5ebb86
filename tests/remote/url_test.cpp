/*
 * Compares URL parsing, reference resolution and serialization with expected texts. The first two
 * tests take their rows from a JSON table read from disk, where a null href marks an input that
 * must be refused. The other two spell out their cases here: absent against empty query and
 * fragment, and the text forms of IPv6 addresses.
 */
#include "remote/url.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.h"

namespace remote {
namespace {

using testing_support::IsOk;

nlohmann::json url_cases() {
  // If the file cannot be opened, the text stays empty and json::parse throws, so the calling test
  // fails instead of running without rows.
  std::ifstream file(PLOVIK_URL_CASES);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

// The table was written by a WHATWG URL implementation (make_url_cases.js); ours must give the same bytes.
TEST(UrlTest, ParsesLikeTheStandard) {
  const nlohmann::json cases = url_cases();
  // Guards against a truncated table, with which the loop would pass while checking little or
  // nothing.
  ASSERT_GT(cases["parse"].size(), 50u);
  for (const auto& row : cases["parse"]) {
    const std::string input = row["input"];
    auto url = parse_url(input);
    if (row["href"].is_null()) {
      EXPECT_FALSE(url) << input << " gave " << (url ? url->serialize() : "");
    } else {
      ASSERT_THAT(url, IsOk()) << input;
      EXPECT_EQ(url->serialize(), row["href"].get<std::string>()) << input;
    }
  }
}

TEST(UrlTest, ResolvesReferencesLikeTheStandard) {
  const nlohmann::json cases = url_cases();
  for (const auto& row : cases["resolve"]) {
    // Both the base and the resolved reference must succeed in every row; this part of the table
    // has no refused entries.
    auto base = parse_url(row["base"].get<std::string>());
    ASSERT_THAT(base, IsOk());
    auto resolved = resolve_reference(*base, row["reference"].get<std::string>());
    ASSERT_THAT(resolved, IsOk()) << row["reference"];
    EXPECT_EQ(resolved->serialize(), row["href"].get<std::string>()) << row["reference"];
  }
}

TEST(UrlTest, KeepsNullAndEmptyQueriesApart) {
  auto bare = parse_url("http://h/p");
  auto empty = parse_url("http://h/p?#");
  ASSERT_THAT(bare, IsOk());
  ASSERT_THAT(empty, IsOk());
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_FALSE(bare->fragment.has_value());
  // Compared as an optional, so an absent query does not pass for an empty one.
  EXPECT_EQ(empty->query, std::optional<std::string>(""));
  EXPECT_EQ(empty->fragment, std::optional<std::string>(""));
}

TEST(UrlTest, Ipv6TextForms) {
  struct Case {
    std::string input;
    std::string serialized;  // empty: refused
  };
  const Case cases[] = {
      {"::1", "::1"},           {"::", "::"},         {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},              {"fe80::1%eth0", ""},
      {"1::2::3", ""},          {"12345::", ""},      {"", ""},
      {"1:2:3:4:5:6:7", ""},    {"::1.2.3", ""},      {"0:0:0:0:0:0:0:1", "::1"},
  };
  for (const Case& c : cases) {
    auto address = parse_ipv6(c.input);
    // A refused input is mapped to "", which cannot be mistaken for an address, since the shortest
    // one is "::".
    EXPECT_EQ(address ? serialize_ipv6(*address) : "", c.serialized) << c.input;
  }
}

}  // namespace
}  // namespace remote
