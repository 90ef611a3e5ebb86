#pragma once
/// The window's side of the IPC contract (ipc/call.h): which requests to the IPC scheme are page calls,
/// and which page load a call's channels belong to. Nothing here needs the GTK main loop, so the rules are
/// tested without a window.

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace webview {

/// The page loads of one web view as channel senders see them. The main thread numbers every load the
/// view commits and marks the view gone; any thread asks, without waiting for the main thread, whether the
/// page of a load is still the one shown.
class PageLoads {
 public:
  /// The number of the load shown now (0 before the first one commits).
  std::uint64_t current() const { return load_.load(); }
  bool is_current(std::uint64_t load) const { return load_.load() == load; }
  /// A new page load committed: pages of earlier loads are gone. Main thread only.
  void committed();
  /// The web view is gone: no load is current any more, for good. Main thread only.
  void view_gone();

 private:
  static constexpr std::uint64_t kGone = ~std::uint64_t{0};
  std::atomic<std::uint64_t> load_{0};
};

/// Why an IPC request is refused, checked before anything is dispatched.
enum class RefusalKind { none, method, origin, key };

/// The check of one request to the IPC scheme: a POST from the page origin "plovik://localhost" that
/// carries the per-process key. Keys are compared in constant time.
RefusalKind check_ipc_request(std::string_view method, const char* origin, const char* key,
                              std::string_view expected_key);

/// The channel ids of a call's channel header: decimal ids separated by commas ("3,4"). A missing or empty
/// header names none; an item that is not a channel id is skipped.
std::vector<std::uint32_t> parse_channel_list(const char* header);

}  // namespace webview
