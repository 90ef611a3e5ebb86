#include "webview/page_messages.h"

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
      kind_name = "bytes";
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
      payload = js_string(encoded);
      g_free(encoded);
    } else if (kind == Kind::end) {
      kind_name = "end";
      payload = "null";
    } else {
      payload = js_string(data);
    }
    std::string script = "window.__PLOVIK_IPC__&&window.__PLOVIK_IPC__._deliver(" + std::to_string(channel_id) + "," +
                         std::to_string(index) + ",\"" + kind_name + "\"," + payload + ")";
    run_on_main_thread([view = view_, load = load_, script = std::move(script)] {
      if (view->view == nullptr || !view->loads.is_current(load)) return;
      webkit_web_view_evaluate_javascript(view->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
    return true;
  }

 private:
  std::shared_ptr<View> view_;
  std::uint64_t load_;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // From the commit on, the view shows the new document; until then calls still come from the old one.
  if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<std::shared_ptr<View>*>(data))->loads.committed();
}

void on_destroy(GtkWidget*, gpointer data) {
  View& view = **static_cast<std::shared_ptr<View>*>(data);
  view.loads.view_gone();
  view.view = nullptr;
}

void release(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<View>*>(data); }

}  // namespace

std::shared_ptr<PageMessages> PageMessages::follow(WebKitWebView* web_view) {
  auto view = std::make_shared<View>();
  view->view = web_view;
  g_signal_connect_data(web_view, "load-changed", G_CALLBACK(on_load_changed), new std::shared_ptr<View>(view),
                        release, GConnectFlags{});
  g_signal_connect_data(web_view, "destroy", G_CALLBACK(on_destroy), new std::shared_ptr<View>(view), release,
                        GConnectFlags{});
  return std::make_shared<PageMessages>(std::move(view));
}

std::shared_ptr<ipc::MessageSink> PageMessages::current_page() const {
  return std::make_shared<LoadMessages>(view_, view_->loads.current());
}

}  // namespace webview
