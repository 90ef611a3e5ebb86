/*
 * Creates the hidden folder through an open handle on the system's temporary folder, with no
 * journal to note it in; the staging object that made it then moves into the result, which owns it
 * from there on.
 */
#include "preview/temporary_folder.h"

#include <cstdlib>

#include "os/file_errors.h"
#include "os/files.h"
#include "os/temporary_folder.h"

namespace preview {

std::string temporary_parent() { return os::system_temporary_folder(); }

base::Result<TemporaryFolder> TemporaryFolder::make() {
  const std::string parent = temporary_parent();
  auto folder = os::open_folder(parent);
  if (!folder) return base::fail(os::file_error(folder.error(), parent));
  auto staging = operations_support::Staging::create(folder->get(), parent, operations_support::kPreviewPrefix,
                                             operations_support::StagedKind::folder, nullptr);
  if (!staging) return base::fail(std::move(staging.error()));
  return TemporaryFolder(std::move(*staging));
}

}  // namespace preview
