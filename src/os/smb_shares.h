#pragma once
/// The shared folders that an SMB server offers, through libsmbclient. The server is first asked for a TCP
/// connection on the SMB port within a short time, so that a server that does not exist or does not answer
/// is refused quickly with the system's reason; only a server that accepts the connection is enumerated.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace os {

enum class SmbShareKind { disk, printer, ipc, other };

struct SmbShare {
  std::string name;
  SmbShareKind kind = SmbShareKind::other;

  friend bool operator==(const SmbShare&, const SmbShare&) = default;
};

/// A user name and password to list a server's shares with, as the user gave them. Not copyable: each is
/// held once, for as long as the listing that needs it; the password's bytes are overwritten when it is
/// dropped or moved from. It has no output operator and is never logged.
struct SmbCredentials {
  std::string user;
  std::string domain;  ///< empty: the library's default workgroup
  std::string password;

  SmbCredentials() = default;
  SmbCredentials(std::string user, std::string domain, std::string password);
  SmbCredentials(SmbCredentials&& other) noexcept;
  SmbCredentials& operator=(SmbCredentials&& other) noexcept;
  SmbCredentials(const SmbCredentials&) = delete;
  SmbCredentials& operator=(const SmbCredentials&) = delete;
  ~SmbCredentials();
};

/// The TCP port of SMB.
inline constexpr unsigned kSmbPort = 445;

/// The shares of `server` (a host name, an IPv4 address or a bracketed IPv6 address) in the server's order,
/// logged in with `credentials`, or as a guest when there are none. Blocks for at most `timeout` per network step (connecting, each SMB request);
/// name resolution follows the system resolver's own limits. Errors: `invalid_input` for a text that is not
/// a host name; `unreachable` with the resolver's text or the system error text "{} (os error {})" when the
/// server cannot be resolved or reached or the enumeration fails on the network; `permission` when the
/// server refuses a guest or the credentials.
[[nodiscard]] base::Result<std::vector<SmbShare>> enumerate_smb_shares(const std::string& server,
                                                                      std::chrono::milliseconds timeout,
                                                                      const SmbCredentials* credentials = nullptr);

}  // namespace os
