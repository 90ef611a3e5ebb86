// Channel messages through a real web view on a private X server: a channel reaches the page load that
// made its call and no other, and its sends fail at once when that page is gone.
#include "webview/page_messages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "support/waiting.h"

// GTK, fontconfig and WebKit keep allocations for the process's lifetime.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\nleak:libglib-2.0\n"
         "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libfontconfig\nleak:libpango\nleak:libcairo\n"
         "leak:libharfbuzz\nleak:libdbus-1\nleak:libatspi\nleak:libatk-bridge\nleak:libX11\nleak:libatk\nleak:libepoxy\nleak:libgdk_pixbuf\n";
}

namespace webview {
namespace {

using namespace std::chrono_literals;

// A page that records every channel message the way the bridge script receives them.
constexpr const char* kRecorder =
    "window.__PLOVIK_IPC__ = {_deliver(id, index, kind, data) { (window.got ||= []).push([id, index, kind, data]); }};";

class PageMessagesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    int display[2];
    ASSERT_EQ(pipe2(display, O_CLOEXEC), 0);
    xvfb_ = fork();
    ASSERT_GE(xvfb_, 0);
    if (xvfb_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
      dup2(display[1], 3);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr);
      _exit(127);
    }
    close(display[1]);
    std::string number;
    char c;
    while (read(display[0], &c, 1) == 1 && c != '\n') number += c;
    close(display[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Pages of their own scheme, so that a reload loads the page again from here.
    webkit_web_context_register_uri_scheme(
        webkit_web_context_get_default(), "pagetest",
        +[](WebKitURISchemeRequest* request, gpointer) {
          std::string page = std::string("<p>") + webkit_uri_scheme_request_get_path(request) + "</p>";
          GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(page.c_str()), -1, g_free);
          webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
          g_object_unref(stream);
        },
        nullptr, nullptr);
  }

  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  void SetUp() override {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                     }), &loads_finished_);
    pages_ = PageMessages::follow(view_);
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, "pagetest://page/first");
    wait_for_load(1);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    // The destruction's own steps run before the next test's view is made.
    pump_until([] { return !g_main_context_pending(nullptr); });
  }

  /// Runs the main loop's pending work until `done()` holds; false after `limit`.
  template <class Done>
  bool pump_until(Done done, std::chrono::milliseconds limit = testing_support::kWaitLimit) {
    return testing_support::eventually(
        [&] {
          // A bounded drain: a source that is always ready must not keep the test from looking.
          for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
          }
          return done();
        },
        limit);
  }

  void wait_for_load(int count) {
    ASSERT_TRUE(pump_until([&] { return loads_finished_ >= count; })) << "the page did not load";
  }

  // What the page shown now received, in arrival order: [channel, index, kind, data] each.
  nlohmann::json received() {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view_, "JSON.stringify(window.got || [])", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto* result = static_cast<Result*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr);
          if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            result->text = text;
            g_free(text);
            g_object_unref(value);
          }
          result->done = true;
        },
        &result);
    EXPECT_TRUE(pump_until([&] { return result.done; }));
    return nlohmann::json::parse(result.text.empty() ? "null" : result.text);
  }

  // Runs the main loop until the page has received `count` messages, then returns all it received.
  nlohmann::json received_when(std::size_t count) {
    nlohmann::json got;
    EXPECT_TRUE(pump_until([&] {
      got = received();
      return got.size() >= count;
    })) << "the page received " << got.size() << " of " << count << " messages";
    return got;
  }

  static inline pid_t xvfb_ = 0;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int loads_finished_ = 0;
  std::shared_ptr<PageMessages> pages_;
};

TEST_F(PageMessagesTest, AChannelOfTheShownPageDeliversEveryKindAndHoldsBytesToBePulledOnce) {
  ipc::Channel channel(pages_->current_page(), 5);
  EXPECT_TRUE(channel.send_json(R"({"n":1})"));
  EXPECT_TRUE(channel.send_bytes(std::string("\0\xff", 2)));
  channel.end();
  const nlohmann::json got = received_when(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], nlohmann::json::parse(R"([5,0,"json","{\"n\":1}"])"));
  EXPECT_EQ(got[2], nlohmann::json::parse(R"([5,2,"end",null])"));
  // The bytes are never in the script: the page is told a number to pull them by.
  ASSERT_EQ(got[1].size(), 4u);
  EXPECT_EQ(got[1][2], "pull");
  ASSERT_TRUE(got[1][3].is_number_unsigned());
  const std::string number = std::to_string(got[1][3].get<std::uint64_t>());
  EXPECT_EQ(pages_->take_bytes(number), std::string("\0\xff", 2));
  EXPECT_EQ(pages_->take_bytes(number), std::nullopt);
  EXPECT_EQ(pages_->take_bytes("x1"), std::nullopt);
}

TEST_F(PageMessagesTest, BytesHeldForAPageAreDroppedWhenItReloads) {
  ipc::Channel channel(pages_->current_page(), 5);
  EXPECT_TRUE(channel.send_bytes("abc"));
  const nlohmann::json got = received_when(1);
  ASSERT_EQ(got.size(), 1u);
  const std::string number = std::to_string(got[0][3].get<std::uint64_t>());
  webkit_web_view_reload(view_);
  wait_for_load(2);
  EXPECT_EQ(pages_->take_bytes(number), std::nullopt);
}

TEST_F(PageMessagesTest, AfterAReloadTheChannelRefusesAndTheNewPageGetsNothing) {
  ipc::Channel channel(pages_->current_page(), 1);
  ASSERT_TRUE(channel.send_json("1"));
  EXPECT_EQ(received_when(1).size(), 1u);
  webkit_web_view_reload(view_);
  wait_for_load(2);
  EXPECT_FALSE(channel.send_json("2"));
  EXPECT_FALSE(channel.send_bytes("3"));
  // A call the new page makes gets channels that reach it; messages arrive in order, so what the old
  // channel might have sent would be there before this one.
  ipc::Channel fresh(pages_->current_page(), 2);
  EXPECT_TRUE(fresh.send_json("4"));
  EXPECT_EQ(received_when(1), nlohmann::json::parse(R"([[2,0,"json","4"]])"));
}

TEST_F(PageMessagesTest, AfterANavigationTheChannelRefuses) {
  ipc::Channel channel(pages_->current_page(), 1);
  webkit_web_view_load_uri(view_, "pagetest://page/other");
  wait_for_load(2);
  EXPECT_FALSE(channel.send_json("1"));
}

TEST_F(PageMessagesTest, AfterTheViewIsDestroyedTheChannelRefuses) {
  ipc::Channel channel(pages_->current_page(), 1);
  ASSERT_TRUE(channel.send_json("1"));
  gtk_widget_destroy(window_);
  window_ = nullptr;
  EXPECT_FALSE(channel.send_json("2"));
  // The message posted before the destruction is dropped on the main thread, not sent to a dead view: the
  // main loop runs until it has nothing ready, the message's step included.
  EXPECT_TRUE(pump_until([] { return !g_main_context_pending(nullptr); }));
}

TEST_F(PageMessagesTest, SendsFromWorkerThreadsKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  ipc::Channel channel(pages_->current_page(), 9);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([channel, t]() mutable {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(channel.send_json("[" + std::to_string(t) + "," + std::to_string(i) + "]"));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  nlohmann::json got;
  ASSERT_TRUE(pump_until([&] {
    got = received();
    return got.size() >= kThreads * kEach;
  }));
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  std::map<int, std::vector<int>> sent_by;     // thread -> its numbers in arrival order
  std::map<int, std::vector<std::uint64_t>> indices_by;
  std::vector<bool> seen(kThreads * kEach, false);
  for (const auto& message : got) {
    auto data = nlohmann::json::parse(message[3].get<std::string>());
    sent_by[data[0].get<int>()].push_back(data[1].get<int>());
    std::uint64_t index = message[1].get<std::uint64_t>();
    indices_by[data[0].get<int>()].push_back(index);
    ASSERT_LT(index, seen.size());
    EXPECT_FALSE(seen[index]) << "index " << index << " twice";
    seen[index] = true;
  }
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected(kEach);
    for (int i = 0; i < kEach; ++i) expected[i] = i;
    EXPECT_EQ(sent_by[t], expected) << "thread " << t;
    EXPECT_TRUE(std::is_sorted(indices_by[t].begin(), indices_by[t].end())) << "thread " << t;
  }
}

}  // namespace
}  // namespace webview
