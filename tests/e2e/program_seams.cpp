/*
 * Reads five environment variables into the fields of one Endpoints value and hands that value to
 * the seams only when at least one variable was set.
 */
#include "program_seams.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace e2e {

lib::ProgramSeams window_test_seams() {
  lib::ProgramSeams seams;
  gdrive::Endpoints endpoints;
  bool replaced = false;
  for (auto [variable, address] : {std::pair{"PLOVIK_GOOGLE_AUTH_URL", &endpoints.authorization},
                                   std::pair{"PLOVIK_GOOGLE_TOKEN_URL", &endpoints.token},
                                   std::pair{"PLOVIK_GOOGLE_REVOKE_URL", &endpoints.revocation},
                                   std::pair{"PLOVIK_GOOGLE_DRIVE_API_URL", &endpoints.api},
                                   std::pair{"PLOVIK_GOOGLE_UPLOAD_URL", &endpoints.upload}}) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset, so its field keeps its initial value while the others can
    // still be replaced.
    if (value == nullptr || *value == '\0') continue;
    *address = value;
    replaced = true;
  }
  if (replaced) seams.drive_endpoints = std::move(endpoints);
  return seams;
}

}  // namespace e2e
