/*
 * Finds a name's MIME type by cutting off its extension, lowering it and searching the sorted
 * table for it.
 */
#include "commands/mime_types.h"

#include <algorithm>
#include <string>

namespace commands {

// The result is a view into `name` and must not outlive it. For "a.tar.gz" it is "gz", for
// ".profile" it is empty.
std::string_view name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view mime_type_of_name(std::string_view name) {
  const std::string_view extension = name_extension(name);
  if (extension.empty()) return kUnknownMimeType;
  std::string key(extension);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const mime_internal::MimeRow* first = mime_internal::kMimeRows;
  const mime_internal::MimeRow* last = first + mime_internal::kMimeRowCount;
  // The binary search relies on the table's byte order; one row out of place can hide others.
  const auto* found = std::lower_bound(first, last, std::string_view(key),
                                       [](const mime_internal::MimeRow& row, std::string_view wanted) {
                                         return row.extension < wanted;
                                       });
  // The search gives the first row not below the key, so a miss lands on a neighbour or the end;
  // hence both checks.
  if (found == last || found->extension != key) return kUnknownMimeType;
  return found->types.substr(0, found->types.find(' '));
}

}  // namespace commands
