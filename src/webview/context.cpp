/*
 * Gathers the values the window is built from, in one pass in which the key comes first and the
 * policy follows the media server.
 */
#include "webview/context.h"

#include <cstdio>
#include <utility>

#include "webview/csp.h"
#include "webview/local_file.h"
#include "webview/random_token.h"

namespace webview {

base::Result<Context> build_context(ContextInputs inputs) {
  Context context;
  auto key = random_token();
  if (!key) return base::fail(key.error());
  context.key = std::move(*key);
  PolicyOptions policy;
  policy.asset_scheme = kLocalFileScheme;
  // Must come before the policy is built, which names the server's port. When the start fails,
  // `media_port` stays unset and the policy lists no media server.
  if (auto media = MediaServer::start()) {
    context.media = std::move(*media);
    policy.media_port = context.media->port();
  } else {
    std::fprintf(stderr, "plovik: audio and video cannot be played: %s\n", media.error().message.c_str());
  }
  policy.update_origin = std::move(inputs.update_origin);
  context.policy = content_security_policy(policy);
  context.version = std::move(inputs.version);
  context.update_endpoint = std::move(inputs.update_endpoint);
  context.download_page = std::move(inputs.download_page);
  return context;
}

}  // namespace webview
