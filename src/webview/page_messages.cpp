/*
 * Carries channel messages from the threads that produce them into the page load that asked for
 * them. A sink remembers its load; posting checks that load, parks bytes in a numbered map or
 * writes the payload into a script, and queues the script for the main thread, which checks the
 * load again. The load and destroy handlers update the load counter and then purge the map, while
 * the page's pulls empty it one entry at a time. Sinks, queued tasks and signal handlers share
 * ownership of the state, so it can outlive the widget.
 */
#include "webview/page_messages.h"

#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json_write.h"
#include "webview/main_thread.h"

namespace webview {

struct PageMessages::View {
  PageLoads loads;
  WebKitWebView* view = nullptr;  // main thread only; null once the view is destroyed

  struct Held {
    std::uint64_t load;
    std::string bytes;
  };
  std::mutex held_mutex;
  std::uint64_t next_number = 1;       // under held_mutex
  std::map<std::uint64_t, Held> held;  // under held_mutex

  std::uint64_t hold(std::uint64_t load, std::string bytes) {
    std::lock_guard lock(held_mutex);
    // Numbering runs on across page loads, so a number left over from an earlier page cannot name
    // a newer message.
    const std::uint64_t number = next_number++;
    held.emplace(number, Held{load, std::move(bytes)});
    return number;
  }

  /// Drops what no page shown from now on can pull.
  void drop_other_loads() {
    std::lock_guard lock(held_mutex);
    std::erase_if(held, [this](const auto& item) { return !loads.is_current(item.second.load); });
  }
};

namespace {

using View = PageMessages::View;

std::string js_string(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

// The decision to send is taken against the load counter on the sender's thread; the main thread checks
// again before it runs the script, so a message queued just before a reload never reaches the new page.
class LoadMessages : public ipc::MessageSink {
 public:
  LoadMessages(std::shared_ptr<View> view, std::uint64_t load) : view_(std::move(view)), load_(load) {}

  bool post(std::uint32_t channel_id, std::uint64_t index, Kind kind, std::string data) override {
    if (!view_->loads.is_current(load_)) return false;
    std::string payload;
    const char* kind_name = "json";
    if (kind == Kind::bytes) {
      kind_name = "pull";
      // Only the number enters the script: the first bytes message, sent on channel 7 at index 0,
      // becomes _deliver(7,0,"pull",1).
      payload = std::to_string(view_->hold(load_, std::move(data)));
    } else if (kind == Kind::end) {
      kind_name = "end";
      payload = "null";
    } else {
      payload = js_string(data);
    }
    // The && guard makes the script do nothing in a document that has not defined the receiving
    // object, instead of throwing.
    std::string script = "window.__PLOVIK_IPC__&&window.__PLOVIK_IPC__._deliver(" + std::to_string(channel_id) + "," +
                         std::to_string(index) + ",\"" + kind_name + "\"," + payload + ")";
    run_on_main_thread([view = view_, load = load_, script = std::move(script)] {
      if (view->view == nullptr || !view->loads.is_current(load)) return;
      webkit_web_view_evaluate_javascript(view->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
    // True means queued, not delivered: the page may still go away before the task runs.
    return true;
  }

 private:
  std::shared_ptr<View> view_;
  std::uint64_t load_;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // From the commit on, the view shows the new document; until then calls still come from the old one.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  View& view = **static_cast<std::shared_ptr<View>*>(data);
  // The counter must move before the purge, which compares each entry with the current load; in
  // the reverse order the old page's bytes would stay held.
  view.loads.committed();
  view.drop_other_loads();
}

void on_destroy(GtkWidget*, gpointer data) {
  View& view = **static_cast<std::shared_ptr<View>*>(data);
  view.loads.view_gone();
  view.view = nullptr;
  view.drop_other_loads();
}

void release(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<View>*>(data); }

}  // namespace

std::shared_ptr<PageMessages> PageMessages::follow(WebKitWebView* web_view) {
  auto view = std::make_shared<View>();
  view->view = web_view;
  // Each connection owns its own heap-allocated shared pointer, which release deletes when the
  // closure is finalized.
  g_signal_connect_data(web_view, "load-changed", G_CALLBACK(on_load_changed), new std::shared_ptr<View>(view),
                        release, GConnectFlags{});
  g_signal_connect_data(web_view, "destroy", G_CALLBACK(on_destroy), new std::shared_ptr<View>(view), release,
                        GConnectFlags{});
  return std::make_shared<PageMessages>(std::move(view));
}

std::shared_ptr<ipc::MessageSink> PageMessages::current_page() const {
  return std::make_shared<LoadMessages>(view_, view_->loads.current());
}

std::optional<std::string> PageMessages::take_bytes(std::string_view number_text) const {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  // from_chars stops at the first non-digit, so "12x" parses as 12 with the end short of the text
  // and is refused.
  if (number_text.empty() || error != std::errc() || end != number_text.data() + number_text.size()) return std::nullopt;
  std::lock_guard lock(view_->held_mutex);
  auto found = view_->held.find(number);
  // The load is checked here too, because a post that passed its own check just before a commit
  // can store its bytes after the purge.
  if (found == view_->held.end() || !view_->loads.is_current(found->second.load)) return std::nullopt;
  std::string bytes = std::move(found->second.bytes);
  view_->held.erase(found);
  return bytes;
}

}  // namespace webview
