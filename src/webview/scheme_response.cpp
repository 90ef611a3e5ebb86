// The answers every URI scheme of the window gives, and the reading of a request's body.

#include <libsoup/soup.h>

#include "base/json_read.h"
#include "base/json_write.h"
#include "webview/application_internal.h"

namespace webview {

std::string js_string(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& body,
            const std::vector<Header>& headers) {
  // g_bytes_new copies the body, so the caller's string may go away while WebKit still reads the
  // stream.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* http = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(http, "Content-Type", content_type);
  for (const Header& header : headers) soup_message_headers_append(http, header.name, header.value.c_str());
  // The response takes over the header object here, which is why it is not freed below with the
  // other three.
  webkit_uri_scheme_response_set_http_headers(response, http);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_ipc(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& body) {
  // Without this header the web view would keep the answer from a page script that fetches it
  // across origins.
  finish(request, status, content_type, body, {{"Access-Control-Allow-Origin", kPageOrigin}});
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char buffer[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    // Zero is the end of the stream and a negative count an error; what was read up to then is
    // returned in both cases.
    if (got <= 0) {
      if (error) g_error_free(error);
      break;
    }
    body.append(buffer, static_cast<size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

nlohmann::json request_arguments(const std::string& body) {
  // The depth is checked before the parser runs. Too deep a text and a syntax error both give a
  // discarded value, whose is_object() is false, so one type check in the caller refuses both.
  if (!base::check_json_depth(body)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace webview
