/*
 * Numbers the page loads, accepts or refuses IPC requests and reads channel id lists. `PageLoads`
 * keeps one atomic that the main thread writes and other threads compare against. The two free
 * functions hold no state.
 */
#include "webview/bridge.h"

#include <algorithm>
#include <charconv>

namespace webview {

void PageLoads::committed() {
  // Once the view is gone the value must stay `kGone`: adding one would wrap it to 0, the number
  // that stands for no load yet.
  if (load_.load() != kGone) load_.fetch_add(1);
}

void PageLoads::view_gone() { load_.store(kGone); }

RefusalKind check_ipc_request(std::string_view method, const char* origin, const char* key,
                              std::string_view expected_key) {
  if (method != "POST") return RefusalKind::method;
  if (origin == nullptr || std::string_view(origin) != "plovik://localhost") return RefusalKind::origin;
  // Without the test for an empty expected key, an empty key header would compare equal and pass.
  if (key == nullptr || expected_key.empty()) return RefusalKind::key;
  std::string_view given(key);
  if (given.size() != expected_key.size()) return RefusalKind::key;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected_key[i]);
  }
  return difference == 0 ? RefusalKind::none : RefusalKind::key;
}

std::vector<std::uint32_t> parse_channel_list(const char* header) {
  std::vector<std::uint32_t> ids;
  if (header == nullptr) return ids;
  std::string_view rest(header);
  while (!rest.empty()) {
    std::string_view item = rest.substr(0, rest.find(','));
    // The extra one removes the comma; the minimum covers the last item, which has none. "3,4"
    // leaves "4", then nothing.
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    std::uint32_t id = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), id);
    // `from_chars` stops at the first character that is no digit, so "3x" is skipped only because
    // `end` is compared too.
    if (!item.empty() && error == std::errc() && end == item.data() + item.size()) ids.push_back(id);
  }
  return ids;
}

}  // namespace webview
