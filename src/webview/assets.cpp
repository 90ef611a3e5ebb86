/*
 * Maps a request path to an entry of a path-sorted asset table, falling back to the start page,
 * and separately unpacks an entry's Brotli data into a string.
 */
#include "webview/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace webview {
namespace {

const Asset* find_exact(std::span<const Asset> table, std::string_view path) {
  // The binary search needs `table` sorted by `path` in byte order; an unsorted table would miss
  // entries that exist.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& asset, std::string_view key) { return asset.path < key; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace

const Asset* find_asset(std::span<const Asset> table, std::string_view request_path) {
  std::string_view name = request_path;
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  std::string key(1, '/');
  key += name;
  // First match wins: "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html",
  // so null means the table lacks even that last one.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (const Asset* asset = find_exact(table, candidate)) return asset;
  }
  return nullptr;
}

base::Result<std::string> decompress_asset(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return base::fail("Could not start the asset decoder");
  std::string out;
  const std::uint8_t* next_in = asset.compressed.data();
  size_t available_in = asset.compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[64 * 1024];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // `available_out` is the space left unused: 65,536 minus 60,000 left appends 5,536 bytes.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated data ends the loop asking for more input, and bytes after the stream's end stay in
  // `available_in`; both fail.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return base::fail(base::ErrorKind::invalid_input,
                      "The interface file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

}  // namespace webview
