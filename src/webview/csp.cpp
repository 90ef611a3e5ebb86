/*
 * Builds the content security policy as one header value. Optional origins are first turned into
 * source texts, empty when absent; these go into a list of name and value pairs, which is then
 * joined. The development kind adds the development server's sockets and inline scripts.
 */
#include "webview/csp.h"

#include <string_view>
#include <utility>
#include <vector>

namespace webview {

std::string content_security_policy(const PolicyOptions& options) {
  const bool development = options.kind == PolicyKind::development;
  std::string asset = options.asset_scheme ? *options.asset_scheme + ":" : std::string();
  std::string media = options.media_port ? "http://127.0.0.1:" + std::to_string(*options.media_port) : std::string();
  std::string update = options.update_origin.value_or(std::string());

  auto sources = [](std::initializer_list<std::string_view> list) {
    std::string out;
    for (std::string_view source : list) {
      if (source.empty()) continue;
      if (!out.empty()) out += ' ';
      out += source;
    }
    return out;
  };

  std::vector<std::pair<std::string_view, std::string>> directives = {
      {"base-uri", "'self'"},
      {"connect-src", sources({"'self'", update, "ipc:", asset, media,
                               development ? "ws://localhost:1430" : "", development ? "ws://127.0.0.1:1430" : ""})},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"form-action", "'none'"},
      {"img-src", sources({"'self'", asset, "data:", "blob:"})},
      {"media-src", sources({"'self'", media, "blob:"})},
      {"object-src", "'none'"},
      {"script-src", development ? "'self' 'unsafe-inline'" : "'self'"},
  };
  // Added at this point to keep the directives in name order, between script-src and style-src. In
  // production it is left out, and script elements fall under script-src.
  if (development) directives.emplace_back("script-src-elem", "'self' 'unsafe-inline'");
  directives.emplace_back("style-src", "'self' 'unsafe-inline'");
  directives.emplace_back("style-src-attr", "'unsafe-inline'");
  directives.emplace_back("style-src-elem", "'self' 'unsafe-inline'");

  std::string out;
  for (const auto& [name, value] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += value;
  }
  return out;
}

}  // namespace webview
