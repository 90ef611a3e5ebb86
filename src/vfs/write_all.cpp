/*
 * Repeats partial writes until the buffer is used up; a count of zero must fail, or the loop would
 * never end.
 */
#include "vfs/write_all.h"

#include <utility>

namespace vfs {

base::Status write_all(ByteWriter& writer, const char* data, std::size_t size) {
  while (size > 0) {
    auto took = writer.write(data, size);
    if (!took) return base::fail(std::move(took.error()));
    if (*took == 0) return base::fail(base::ErrorKind::unreachable, "the destination took no bytes");
    data += *took;
    size -= *took;
  }
  return {};
}

}  // namespace vfs
