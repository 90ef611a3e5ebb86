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

/// `endpoints` when each of its five addresses that carry a request (authorization, token, revocation, API,
/// upload) may carry a token (`is_acceptable_endpoint`); a refused address fails (kind `invalid_input`) naming
/// which address it is.
[[nodiscard]] base::Result<Endpoints> checked_endpoints(Endpoints endpoints);

/// The addresses every Drive request of this process goes to: Google's published ones, unless the process
/// was started with others (`use_program_endpoints`, which only a test program calls). The shipped program
/// reads no address from its environment, so nothing outside it redirects where a user's tokens go.
[[nodiscard]] const base::Result<Endpoints>& program_endpoints();

/// Makes `checked_endpoints(endpoints)` the process's addresses: a refused set makes every Drive request fail
/// with its refusal. Called at start, before any thread asks for `program_endpoints`.
void use_program_endpoints(const Endpoints& endpoints);

/// Whether `address` may carry a token: https, or http to a loopback host, with a host and without user
/// name, password, query or fragment.
bool is_acceptable_endpoint(std::string_view address);

}  // namespace gdrive
