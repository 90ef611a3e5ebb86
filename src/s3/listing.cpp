/*
 * Lists a bucket through signed GET requests and turns the XML answers into checked items.
 * list_all drives the loop: it asks list_objects for a page, passes that page's next token to the
 * following call, and ends when a page carries none. list_objects builds the query, limits and
 * checks the body, and hands it to parse_list_bucket_result, which works on text alone. The parser
 * gets the same unencoded prefix that went into the query, so it can test each decoded key against
 * it.
 */
#include "s3/listing.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "base/unicode.h"
#include "base/percent_encoding.h"
#include "remote/xml.h"

namespace s3 {
namespace {

constexpr std::string_view kNamespace = "http://s3.amazonaws.com/doc/2006-03-01/";

tl::unexpected<base::Error> refuse(const char* message) { return base::fail(base::ErrorKind::other, message); }

std::string encode(std::string_view value) { return base::percent_encode(value, base::Slashes::encoded); }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers test for digits first, and pass at most four. The result of from_chars is ignored, so
// text without a leading digit would read as 0.
int number(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day last: 2024-02-29 belongs to year 2023.
  year -= month <= 2;
  // An era is 400 years. Division truncates toward zero, so negative years are shifted first: year
  // -1 gives era -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // Months run from March = 0, and (153 * m + 2) / 5 is the number of days before month m: 0 for
  // March, 306 for January. The -3 wraps in unsigned arithmetic, but the sum comes out right.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 is the count of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 gives
  // 584388 and day_of_era is 135080, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() < 20) return {};
  // Unchecked indexing; the length test above covers the positions used below.
  const auto at = [&](std::size_t index, char c) { return text[index] == c; };
  if (!at(4, '-') || !at(7, '-') || !(at(10, 'T') || at(10, 't')) || !at(13, ':') || !at(16, ':')) return {};
  for (const std::size_t start : {0u, 5u, 8u, 11u, 14u, 17u}) {
    if (!all_digits(text.substr(start, start == 0 ? 4 : 2))) return {};
  }
  const int year = number(text.substr(0, 4));
  const int month = number(text.substr(5, 2));
  const int day = number(text.substr(8, 2));
  const int hour = number(text.substr(11, 2));
  const int minute = number(text.substr(14, 2));
  const int second = number(text.substr(17, 2));
  // Second 60 admits a leap second; it yields the same time as second 0 of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return {};
  std::size_t index = 19;
  std::int64_t milliseconds = 0;
  if (index < text.size() && text[index] == '.') {
    const std::size_t start = ++index;
    while (index < text.size() && text[index] >= '0' && text[index] <= '9') ++index;
    if (index == start) return {};
    // Cut or padded to exactly three digits, so ".5" gives 500 and ".1239" gives 123.
    std::string digits(text.substr(start, std::min<std::size_t>(index - start, 3)));
    digits.resize(3, '0');
    milliseconds = number(digits);
  }
  std::int64_t offset_minutes = 0;
  // The zone must be all that remains, so trailing text makes the whole time invalid.
  const std::string_view zone = text.substr(index);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
             all_digits(zone.substr(1, 2)) && all_digits(zone.substr(4, 2))) {
    offset_minutes = number(zone.substr(1, 2)) * 60 + number(zone.substr(4, 2));
    if (zone[0] == '-') offset_minutes = -offset_minutes;
  } else {
    return {};
  }
  // A local time ahead of UTC is later on the clock, so the offset is subtracted: 01:00+02:00 is
  // 23:00 UTC on the day before.
  const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + milliseconds;
}

base::Result<ListPage> list_objects(const Bucket& bucket, const std::string& path,
                                    const std::optional<std::string>& delimiter,
                                    const std::optional<std::string>& token, int max_keys) {
  auto prefix = object_key(bucket.connection, path);
  if (!prefix) return base::fail(std::move(prefix.error()));
  auto url = object_url(bucket.connection, std::nullopt);
  if (!url) return base::fail(std::move(url.error()));
  // encoding-type=url asks for encoded keys because a key may hold control characters that XML 1.0
  // cannot carry.
  std::string query = "list-type=2&encoding-type=url&prefix=" + encode(*prefix) + "&max-keys=" + std::to_string(max_keys);
  if (delimiter) query += "&delimiter=" + encode(*delimiter);
  if (token) query += "&continuation-token=" + encode(*token);
  auto response = send_signed(bucket, make_request("GET", *url + "?" + query), kEmptyPayloadHash);
  if (!response) return base::fail(std::move(response.error()));
  if (response->status != 200) {
    response->body.close();
    return refuse("S3: expected a complete bucket listing");
  }
  auto body = read_body(bucket, response->body, kListingBodyLimit);
  if (!body) return base::fail(std::move(body.error()));
  if (!base::is_valid_utf8(*body)) return refuse("S3: listing is not UTF-8");
  return parse_list_bucket_result(*body, *prefix);
}

base::Result<ListPage> parse_list_bucket_result(std::string_view body, std::string_view prefix) {
  auto root = remote::parse_xml_document(body, kNamespace, "ListBucketResult", /*allow_unqualified=*/true);
  if (!root) return base::fail("S3: " + root.error().message);
  const auto encoding = root->child_text("EncodingType");
  // A missing or empty EncodingType means the keys are literal. Any other value than "url" is
  // refused, since its keys would be misread.
  const bool url_encoded = encoding && *encoding == "url";
  if (encoding && !encoding->empty() && !url_encoded) return refuse("S3: unsupported listing encoding");
  ListPage page;
  for (const remote::XmlElement& entry : root->children) {
    const bool is_object = entry.name == "Contents";
    if (!is_object && entry.name != "CommonPrefixes") continue;
    const remote::XmlElement* key_element = entry.child(is_object ? "Key" : "Prefix");
    if (!key_element) return refuse("S3: listing is missing an object key");
    ListItem item;
    item.is_prefix = !is_object;
    item.key = key_element->text;
    if (url_encoded) {
      // The service writes a space as "+" and a "+" as %2B (form encoding), so "+" reads as a space: read
      // literally, the key "a b" would be shown as "a+b" and every request on it would name another key.
      std::replace(item.key.begin(), item.key.end(), '+', ' ');
      // Decoding comes after the replacement: "a%2Bb+c" becomes "a%2Bb c", then "a+b c". In the
      // other order the real plus would turn into a space too.
      item.key = base::percent_decode(item.key, base::BadEscapes::kept).value_or(item.key);
      // The check on the whole body cannot see this case: an escape such as %FF is plain ASCII
      // until it is decoded.
      if (!base::is_valid_utf8(item.key)) return refuse("S3: invalid key encoding");
    }
    // Run on the decoded key, so that an escape cannot hide characters from the path rules.
    if (auto checked = check_location_path("/" + item.key); !checked) return base::fail(std::move(checked.error()));
    if (!std::string_view(item.key).starts_with(prefix)) {
      return refuse("S3: server returned an object outside the requested prefix");
    }
    if (is_object) {
      const auto size_text = entry.child_text("Size");
      if (!size_text) return refuse("S3: listing is missing an object size");
      const auto size = parse_decimal_size(*size_text);
      if (!size) return refuse("S3: invalid object size");
      // A common prefix must end in a slash and be longer than the requested prefix. Under "a/",
      // "a/b/" passes but "a/" is refused: a folder listed inside itself would send a recursive
      // walk round forever.
      item.size = *size;
    } else if (!item.key.ends_with('/') || item.key == prefix) {
      return refuse("S3: invalid common prefix");
    }
    // A HEAD answer's Last-Modified holds whole seconds, so a listed time keeps whole seconds too: a time to
    // the millisecond would never match the same object's stat, and every check that the object is
    // unchanged since it was listed would fail.
    if (const auto modified = entry.child_text("LastModified")) {
      if (const auto milliseconds = parse_rfc3339(*modified)) {
        // Rounds down for times before 1970 as well: 1500 gives 1000 and -1500 gives -2000. An
        // unreadable time leaves the field empty and does not fail the listing.
        item.modified = *milliseconds - (*milliseconds % 1000 + 1000) % 1000;
      }
    }
    item.etag = entry.child_text("ETag");
    page.items.push_back(std::move(item));
  }
  const auto truncated = root->child_text("IsTruncated");
  // Only the exact words "true" and "false" are accepted. Treating a missing value as the last
  // page could silently drop the remaining keys.
  if (truncated && *truncated == "true") {
    const remote::XmlElement* token = root->child("NextContinuationToken");
    if (!token || token->text.empty()) return refuse("S3: truncated listing has no continuation token");
    page.next_token = token->text;
  } else if (!truncated || *truncated != "false") {
    return refuse("S3: listing has no valid truncation state");
  }
  return page;
}

base::Result<std::vector<ListItem>> list_all(const Bucket& bucket, const std::string& path,
                                             const std::optional<std::string>& delimiter) {
  // The flag in the map key lets an object and a common prefix both named "a/" survive. It also
  // gives the final order, as false sorts before true. If pages repeat an entry, the later one
  // wins.
  std::map<std::pair<std::string, bool>, ListItem> items;
  std::set<std::string> seen_tokens;
  std::optional<std::string> token;
  while (true) {
    auto page = list_objects(bucket, path, delimiter, token, kListPageKeys);
    if (!page) return base::fail(std::move(page.error()));
    for (ListItem& item : page->items) {
      // The key is copied before the item is moved from on the next line.
      auto key = std::make_pair(item.key, item.is_prefix);
      items.insert_or_assign(std::move(key), std::move(item));
    }
    if (!page->next_token) break;
    // Remembering every token, not just the last, also catches a longer cycle such as A, B, A,
    // which would otherwise never end.
    if (!seen_tokens.insert(*page->next_token).second) {
      return refuse("S3: server repeated a listing continuation token");
    }
    token = std::move(page->next_token);
  }
  std::vector<ListItem> ordered;
  ordered.reserve(items.size());
  for (auto& [key, item] : items) ordered.push_back(std::move(item));
  return ordered;
}

}  // namespace s3
