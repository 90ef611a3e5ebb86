#pragma once
/// The content security policy sent with every page of the page scheme.

#include <cstdint>
#include <optional>
#include <string>

namespace webview {

enum class PolicyKind {
  production,   ///< pages served from the embedded asset table
  development,  ///< pages loaded from the interface's development server on port 1430
};

struct PolicyOptions {
  PolicyKind kind = PolicyKind::production;
  /// The scheme of the local-file asset protocol ("plovik-asset" gives "plovik-asset:"); none while the
  /// program does not register one.
  std::optional<std::string> asset_scheme;
  /// The port of the loopback media server, known only once it listens; none while it does not run.
  std::optional<std::uint16_t> media_port;
  /// The origin of the update service the interface asks for newer releases, the only outside address it
  /// may reach; none when no service is set, and then the page can reach no outside address at all.
  std::optional<std::string> update_origin;
};

/// The policy header value: directives in name order, joined by "; ", each directive's sources in their
/// fixed order separated by single spaces. Carries no nonce and no hash: the only script the program
/// injects is a user script, which the policy does not govern, and nonces would switch off
/// 'unsafe-inline' for the styles the interface's toolkit injects.
std::string content_security_policy(const PolicyOptions& options);

}  // namespace webview
