/*
 * Checks how the embedded interface files are found and unpacked. Lookup is tried on a small table
 * made here, and decompression on Brotli streams packed by the compress helper, both whole and
 * damaged. The last test runs the two together on the real embedded table, from request path to
 * decoded bytes.
 */
#include "webview/assets.h"

#include <array>
#include <string>

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace webview {
namespace {

using testing_support::FailsWith;
using testing_support::IsOk;

// size goes in as the room available and comes back as the length used, so the buffer is cut to it
// afterwards. Without that, the spare bytes would count as data after the stream.
std::vector<std::uint8_t> compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Kept in path order like the embedded table. The contents stay empty because the lookup tests
// compare paths only.
constexpr std::array<Asset, 5> kTable = {{
    {"/about.html", "text/html", {}},
    {"/assets/main-1a2b.js", "text/javascript", {}},
    {"/docs/index.html", "text/html", {}},
    {"/index.html", "text/html", {}},
    {"/logo.png", "image/png", {}},
}};

TEST(FindAsset, FollowsTheLookupFallbacks) {
  struct Case {
    const char* request;
    const char* expected;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/logo.png", "/logo.png"},
      {"/assets/main-1a2b.js", "/assets/main-1a2b.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/index.html"},  // "docs/" + ".html" and + "/index.html" do not exist
      {"/assets/unknown-9999.js", "/index.html"},
      {"/LOGO.PNG", "/index.html"},  // keys are exact
      {"logo.png", "/logo.png"},
  };
  for (const Case& c : cases) {
    const Asset* asset = find_asset(kTable, c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.expected) << c.request;
  }
}

TEST(FindAsset, GivesNothingOnlyWhenThePageIsMissing) {
  // The first three entries leave out "/index.html", so only the last fallback is lost and
  // "/about" is still found.
  std::span<const Asset> without_page(kTable.data(), 3);
  EXPECT_EQ(find_asset(without_page, "/nothing"), nullptr);
  ASSERT_NE(find_asset(without_page, "/about"), nullptr);
}

TEST(DecompressAsset, RestoresTheBytesWithoutAStoredLength) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += static_cast<char>(i * 7919 % 251);  // beyond one output buffer
  std::vector<std::uint8_t> packed = compress(text);
  auto bytes = decompress_asset(Asset{"/big.bin", "application/octet-stream", packed});
  ASSERT_THAT(bytes, IsOk());
  EXPECT_EQ(*bytes, text);

  // Empty text still packs into a valid stream, so an empty result is a success here and not a
  // sign of damage.
  std::vector<std::uint8_t> empty = compress("");
  auto none = decompress_asset(Asset{"/empty.txt", "text/plain", empty});
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(*none, "");
}

TEST(DecompressAsset, RefusesDamagedOrCutStreams) {
  std::vector<std::uint8_t> packed = compress(std::string(10000, 'x') + "tail");
  // Half a stream leaves the decoder waiting for more input, which must count as damage and not as
  // a shorter file.
  std::vector<std::uint8_t> cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  EXPECT_THAT(decompress_asset(Asset{"/cut.js", "text/javascript", cut}),
              FailsWith(base::ErrorKind::invalid_input, "The interface file /cut.js is damaged"));
  // The text itself decodes completely here; the one byte after the end of the stream is enough
  // for a refusal.
  std::vector<std::uint8_t> trailing = packed;
  trailing.push_back(0);
  EXPECT_THAT(decompress_asset(Asset{"/extra.js", "text/javascript", trailing}),
              FailsWith(base::ErrorKind::invalid_input));
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_THAT(decompress_asset(Asset{"/garbage.js", "text/javascript", garbage}),
              FailsWith(base::ErrorKind::invalid_input));
}

TEST(EmbeddedAssets, HoldTheSortedPageTableWithTypes) {
  std::span<const Asset> table = embedded_assets();
  ASSERT_FALSE(table.empty());
  // Strictly rising paths prove both the order and that no path appears twice.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
  const Asset* page = find_asset(table, "/");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");
  auto html = decompress_asset(*page);
  ASSERT_THAT(html, IsOk());
  EXPECT_THAT(*html, testing::HasSubstr("<title>Plovik</title>"));
  const Asset* logo = find_asset(table, "/logo.png");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->mime, "image/png");
  auto png = decompress_asset(*logo);
  ASSERT_THAT(png, IsOk());
  // The eight bytes of the PNG signature, which show that binary content comes through unchanged.
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace webview
