#include "gdrive/endpoints.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "remote/url.h"

namespace gdrive {
namespace {

/// The URL parser writes every IPv4 host as a dotted address, so digits and dots alone are an address.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

base::Status replace_from(std::string_view variable, std::string& address) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr || *value == '\0') return {};
  if (!is_acceptable_endpoint(value)) {
    return base::fail(base::ErrorKind::invalid_input,
                      std::string(variable) + " must be an https address (plain http only on this computer)");
  }
  address = value;
  return {};
}

}  // namespace

bool is_acceptable_endpoint(std::string_view address) {
  auto url = remote::parse_url(address);
  if (!url || !remote::is_plain_http_address(*url)) return false;
  return url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host));
}

base::Result<Endpoints> endpoints_from_environment() {
  Endpoints endpoints;
  for (auto [variable, address] : {std::pair{kAuthorizationVariable, &endpoints.authorization},
                                   std::pair{kTokenVariable, &endpoints.token},
                                   std::pair{kRevocationVariable, &endpoints.revocation},
                                   std::pair{kApiVariable, &endpoints.api},
                                   std::pair{kUploadVariable, &endpoints.upload}}) {
    if (auto status = replace_from(variable, *address); !status) return base::fail(std::move(status.error()));
  }
  return endpoints;
}

const base::Result<Endpoints>& program_endpoints() {
  static const base::Result<Endpoints> endpoints = endpoints_from_environment();
  return endpoints;
}

}  // namespace gdrive
