/*
 * Pins the policy text built from a PolicyOptions. The first test compares the whole default
 * string, so an added, lost or reordered directive fails there. The others set options and look
 * for the fragments these change, mostly up to the closing semicolon, so an extra source at the
 * end of a directive is noticed too.
 */
#include "webview/csp.h"

#include <gtest/gtest.h>

namespace webview {
namespace {

TEST(ContentSecurityPolicy, ProductionPolicyWithoutOptionalSources) {
  EXPECT_EQ(content_security_policy(PolicyOptions{}),
            "base-uri 'self'; connect-src 'self' ipc:; default-src 'self'; font-src 'self'; "
            "form-action 'none'; img-src 'self' data: blob:; media-src 'self' blob:; object-src 'none'; "
            "script-src 'self'; style-src 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; "
            "style-src-elem 'self' 'unsafe-inline'");
}

TEST(ContentSecurityPolicy, ListsTheAssetSchemeAndTheMediaServerWhenTheyExist) {
  PolicyOptions options;
  options.asset_scheme = "plovik-asset";
  options.media_port = 40123;
  std::string policy = content_security_policy(options);
  EXPECT_NE(policy.find("connect-src 'self' ipc: plovik-asset: http://127.0.0.1:40123;"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("img-src 'self' plovik-asset: data: blob:;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("media-src 'self' http://127.0.0.1:40123 blob:;"), std::string::npos) << policy;
}

TEST(ContentSecurityPolicy, NamesTheUpdateServiceOnlyWhenOneIsSet) {
  PolicyOptions options;
  options.media_port = 40123;
  EXPECT_EQ(content_security_policy(options).find("https://"), std::string::npos);
  options.update_origin = "https://updates.example.com:8443";
  std::string policy = content_security_policy(options);
  EXPECT_NE(policy.find("connect-src 'self' https://updates.example.com:8443 ipc: http://127.0.0.1:40123;"),
            std::string::npos)
      << policy;
  // The host starts 27 characters after the start of connect-src, so searching from 60 passes its
  // one expected mention and fails if a later directive names it again.
  EXPECT_EQ(policy.find("updates.example.com", policy.find("connect-src") + 60), std::string::npos) << policy;
}

TEST(ContentSecurityPolicy, DevelopmentPolicyAllowsTheDevServerAndInlineScripts) {
  PolicyOptions options;
  options.kind = PolicyKind::development;
  std::string policy = content_security_policy(options);
  EXPECT_NE(policy.find("connect-src 'self' ipc: ws://localhost:1430 ws://127.0.0.1:1430;"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("script-src 'self' 'unsafe-inline'; script-src-elem 'self' 'unsafe-inline'; style-src"),
            std::string::npos)
      << policy;
  // Without the development kind, script-src is followed directly by style-src, so this joint
  // between two directives must be missing.
  EXPECT_EQ(content_security_policy(PolicyOptions{}).find("unsafe-inline'; script-src-elem"), std::string::npos);
}

}  // namespace
}  // namespace webview
