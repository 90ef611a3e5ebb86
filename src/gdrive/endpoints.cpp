/*
 * Holds the process-wide set of Drive addresses and decides which ones may be used. A set is
 * checked as a whole before it replaces the current one, and the result, good or refused, is what
 * program_endpoints hands out.
 */
#include "gdrive/endpoints.h"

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

base::Result<Endpoints>& held_endpoints() {
  static base::Result<Endpoints> endpoints = Endpoints{};
  return endpoints;
}

}  // namespace

bool is_acceptable_endpoint(std::string_view address) {
  auto url = remote::parse_url(address);
  if (!url || !remote::is_plain_http_address(*url)) return false;
  return url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host));
}

base::Result<Endpoints> checked_endpoints(Endpoints endpoints) {
  // Checked in this order, so the first bad address is the one named. The scope and web host are
  // not checked.
  for (auto [name, address] : {std::pair{"authorization", &endpoints.authorization},
                               std::pair{"token", &endpoints.token}, std::pair{"revocation", &endpoints.revocation},
                               std::pair{"Drive API", &endpoints.api}, std::pair{"upload", &endpoints.upload}}) {
    if (!is_acceptable_endpoint(*address)) {
      return base::fail(base::ErrorKind::invalid_input, std::string("The Google ") + name +
                                                            " address must be an https address (plain http only on "
                                                            "this computer)");
    }
  }
  return endpoints;
}

const base::Result<Endpoints>& program_endpoints() { return held_endpoints(); }

// A refusal is stored too, so the earlier addresses do not stay in force behind it.
void use_program_endpoints(const Endpoints& endpoints) { held_endpoints() = checked_endpoints(endpoints); }

}  // namespace gdrive
