// The page scheme: the embedded interface under "plovik://localhost/", each file with the content
// security policy.

#include <cstdio>

#include "webview/application_internal.h"
#include "webview/assets.h"

namespace webview {

// Checks run from address to method to asset, so a POST to a foreign address gets 404, not 405.
// HEAD takes the same path as GET, decompression included.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  guarded("serving a page", [&] {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    if (!(uri == kPageOrigin || uri.starts_with(kPageUrl))) {
      finish(request, 404, "text/plain; charset=utf-8", "Not found", {});
      return;
    }
    if (method != "GET" && method != "HEAD") {
      finish(request, 405, "text/plain; charset=utf-8", "Method not allowed", {});
      return;
    }
    const Asset* asset = find_asset(embedded_assets(), webkit_uri_scheme_request_get_path(request));
    if (asset == nullptr) {
      finish(request, 404, "text/plain; charset=utf-8", "Not found", {});
      return;
    }
    auto bytes = decompress_asset(*asset);
    if (!bytes) {
      // A failed decompression is reported twice: on stderr and as the body of the 500 answer.
      std::fprintf(stderr, "plovik: %s\n", bytes.error().message.c_str());
      finish(request, 500, "text/plain; charset=utf-8", bytes.error().message, {});
      return;
    }
    // Only this successful answer carries the policy; the refusals above pass no extra headers.
    // The temporary string gives the type a terminating null and lives until the call returns.
    finish(request, 200, std::string(asset->mime).c_str(), *bytes,
           {{"Content-Security-Policy", state->context.policy}});
  });
}

}  // namespace webview
