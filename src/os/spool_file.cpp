/*
 * Keeps scratch data in a file that only its descriptor reaches. Writing and reading share that
 * descriptor's one position, so a caller writes, calls rewind, then reads back. Failed system
 * calls come back as errors built from the error number.
 */
#include "os/spool_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "os/full_io.h"
#include "os/system_error.h"
#include "os/temporary_folder.h"

namespace os {

base::Result<SpoolFile> SpoolFile::create(const std::string& folder) {
  const std::string where = folder.empty() ? system_temporary_folder() : folder;
  // With O_TMPFILE, O_EXCL keeps the file from being linked into a folder later.
  int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  // Other errors, such as EACCES or ENOSPC, skip the second attempt and are reported below.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // File systems without O_TMPFILE: a unique name, removed at once.
    std::string pattern = where + "/plovik-spool-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkostemp overwrites the X's in place and needs a terminated, writable buffer.
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.data());
  }
  if (fd < 0) return base::fail(system_error(errno));
  return SpoolFile(UniqueFd(fd));
}

base::Status SpoolFile::write_all(const char* data, std::size_t size) {
  if (const int error = os::write_all(fd_.get(), data, size); error != 0) return base::fail(system_error(error));
  return {};
}

base::Result<std::size_t> SpoolFile::read(char* buffer, std::size_t size) {
  const ssize_t got = retry_interrupted([&] { return ::read(fd_.get(), buffer, size); });
  if (got < 0) return base::fail(system_error(errno));
  return static_cast<std::size_t>(got);
}

base::Status SpoolFile::rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return base::fail(system_error(errno));
  return {};
}

}  // namespace os
