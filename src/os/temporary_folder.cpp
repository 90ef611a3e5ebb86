/*
 * Reads TMPDIR afresh on each call, without checking that the folder exists.
 */
#include "os/temporary_folder.h"

#include <cstdlib>

namespace os {

std::string system_temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp");
}

}  // namespace os
