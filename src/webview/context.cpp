#include "webview/context.h"

#include <cstdio>

#include "webview/csp.h"
#include "webview/local_file.h"
#include "webview/random_token.h"

namespace webview {

base::Result<Context> build_context() {
  Context context;
  auto key = random_token();
  if (!key) return base::fail(key.error());
  context.key = std::move(*key);
  PolicyOptions policy;
  policy.asset_scheme = kLocalFileScheme;
  if (auto media = MediaServer::start()) {
    context.media = std::move(*media);
    policy.media_port = context.media->port();
  } else {
    std::fprintf(stderr, "plovik: audio and video cannot be played: %s\n", media.error().message.c_str());
  }
  context.policy = content_security_policy(policy);
  return context;
}

}  // namespace webview
