#pragma once
/// Every Google address the Drive location talks to, in one record handed to whoever sends a request.

#include <string>
#include <string_view>

#include "base/result.h"

namespace gdrive {

struct Endpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string revocation = "https://oauth2.googleapis.com/revoke";
  std::string api = "https://www.googleapis.com/drive/v3";  ///< the Drive API root; paths are appended
  std::string upload = "https://www.googleapis.com/upload/drive/v3/files";
  std::string scope = "https://www.googleapis.com/auth/drive";
  std::string web_host = "drive.google.com";  ///< where the user restores items and empties the trash

  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

/// The environment variables that replace one address each (a test points the program at a local fake).
inline constexpr std::string_view kAuthorizationVariable = "PLOVIK_GOOGLE_AUTH_URL";
inline constexpr std::string_view kTokenVariable = "PLOVIK_GOOGLE_TOKEN_URL";
inline constexpr std::string_view kRevocationVariable = "PLOVIK_GOOGLE_REVOKE_URL";
inline constexpr std::string_view kApiVariable = "PLOVIK_GOOGLE_DRIVE_API_URL";
inline constexpr std::string_view kUploadVariable = "PLOVIK_GOOGLE_UPLOAD_URL";

/// Google's published addresses with each variable above that is set and not empty put in its place. Every
/// address must be an https URL without user name, password, query or fragment; plain http is accepted only
/// for a loopback host (127.0.0.0/8, [::1], localhost), where the token never leaves the machine. A refused
/// address fails (kind `invalid_input`) naming the variable.
[[nodiscard]] base::Result<Endpoints> endpoints_from_environment();

/// `endpoints_from_environment` read once, at the first call, for the life of the process.
[[nodiscard]] const base::Result<Endpoints>& program_endpoints();

/// Whether `address` may carry a token: https, or http to a loopback host, with a host and without user
/// name, password, query or fragment.
bool is_acceptable_endpoint(std::string_view address);

}  // namespace gdrive
