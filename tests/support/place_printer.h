#pragma once
/// How test failures show a `vfs::Place`: kind, name and path.

#include <ostream>

#include "vfs/interface_records.h"

namespace vfs {
inline void PrintTo(const Place& place, std::ostream* out) {
  *out << "{" << place.kind << ", " << place.name << ", " << place.path << "}";
}
}  // namespace vfs
