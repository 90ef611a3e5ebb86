// WebDriver automation: when the program runs under WebKitWebDriver, each automation session is handed the
// main web view.

#include "webview/application_internal.h"

namespace webview {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->automation_view_given || state->view == nullptr) return nullptr;
  state->automation_view_given = true;
  return state->view;
}

// Each automation session is handed the main view once. A session ends when the page's web process
// dies; the next one, started after the page was loaded again, takes the same view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  static_cast<State*>(data)->automation_view_given = false;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Plovik");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}
}  // namespace

void allow_automation(State* state, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
}

}  // namespace webview
