// The IPC scheme: page calls to "ipc://localhost/command/<name>", the window operations and the media
// grants, each checked for its method, origin, key and web view before anything is dispatched.

#include <utility>

#include <libsoup/soup.h>

#include "webview/application_internal.h"
#include "webview/bridge.h"
#include "webview/bridge_script.h"
#include "webview/main_thread.h"

namespace webview {

namespace {

constexpr const char* kIpcPrefix = "ipc://localhost/";

void finish_answer(WebKitURISchemeRequest* request, const ipc::Answer& answer) {
  switch (answer.kind) {
    case ipc::AnswerKind::json: finish_ipc(request, 200, "application/json", answer.body); break;
    case ipc::AnswerKind::bytes: finish_ipc(request, 200, "application/octet-stream", answer.body); break;
    case ipc::AnswerKind::rejection: finish_ipc(request, 400, "application/json", answer.body); break;
  }
}

// Finishes a scheme request from the main thread once a worker answers. The request is let go on the main
// thread, whichever thread drops the last hold on it.
ipc::AnswerSink scheme_answer(WebKitURISchemeRequest* request) {
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               [](WebKitURISchemeRequest* request) {
                                                 run_on_main_thread([request] { g_object_unref(request); });
                                               });
  return [held = std::move(held)](ipc::Answer answer) {
    run_on_main_thread([held, answer = std::move(answer)] { finish_answer(held.get(), answer); });
  };
}

bool is_command_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The page lets the media server give out one file under an id it drew; the file is read only when a media
// element asks for that id.
void grant_media(State& state, const std::string& body, WebKitURISchemeRequest* request) {
  nlohmann::json args = request_arguments(body);
  if (!args.is_object() || !args.contains("id") || !args["id"].is_string() || !args.contains("path") ||
      !args["path"].is_string()) {
    finish_ipc(request, 400, "application/json", js_string("media/grant needs an id and a path"));
    return;
  }
  if (!state.context.media) {
    finish_ipc(request, 400, "application/json", js_string("Audio and video cannot be played"));
    return;
  }
  auto granted = state.context.media->grant(args["id"].get<std::string>(), args["path"].get<std::string>());
  if (!granted) {
    finish_ipc(request, 400, "application/json", js_string(granted.error().message));
    return;
  }
  finish_ipc(request, 200, "application/json", "null");
}

}  // namespace

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  guarded("an IPC call", [&] {
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* key = headers ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
    const char* call_id = headers ? soup_message_headers_get_one(headers, kCallIdHeader) : nullptr;
    const char* channels = headers ? soup_message_headers_get_one(headers, kChannelsHeader) : nullptr;
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::uint64_t view_id = state->id_of(webkit_uri_scheme_request_get_web_view(request));

    RefusalKind refusal = check_ipc_request(method, origin, key, state->context.key);
    if (refusal != RefusalKind::none || view_id == 0 || !uri.starts_with(kIpcPrefix) || state->handler == nullptr) {
      finish_ipc(request, 403, "text/plain; charset=utf-8", "IPC call refused");
      return;
    }
    std::string_view path = uri.substr(std::string_view(kIpcPrefix).size());
    if (size_t query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
    std::string body = read_body(request);

    if (path.starts_with("window/")) {
      window_operation(*state, path.substr(7), body, request);
      return;
    }
    if (path == "media/grant") {
      grant_media(*state, body, request);
      return;
    }
    if (path.starts_with(kPulledMessagePath)) {
      auto page = state->pages.find(view_id);
      auto bytes = page == state->pages.end() ? std::nullopt
                                              : page->second->take_bytes(path.substr(kPulledMessagePath.size()));
      if (bytes) finish_ipc(request, 200, "application/octet-stream", *bytes);
      else finish_ipc(request, 404, "application/json", js_string("No such channel message"));
      return;
    }
    std::string_view command = path.starts_with("command/") ? path.substr(8) : std::string_view();
    if (!is_command_name(command)) {
      finish_ipc(request, 404, "application/json", js_string("Unknown IPC endpoint"));
      return;
    }
    auto page = state->pages.find(view_id);
    if (page == state->pages.end()) {
      finish_ipc(request, 403, "text/plain; charset=utf-8", "IPC call refused");
      return;
    }
    // The call's channels belong to the page load that made it.
    ipc::Call call(std::string(command), std::move(body), call_id ? call_id : "", scheme_answer(request),
                   page->second->current_page(), parse_channel_list(channels));
    // The call (and its reply) dies here if the handler throws, which answers the generic failure.
    state->handler->handle(std::move(call));
  });
}

}  // namespace webview
