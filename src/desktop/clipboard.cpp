#include "desktop/clipboard.h"

namespace desktop {
namespace {

/// The next component that counts, from `rest` (advanced past it); empty when none is left.
std::string_view next_component(std::string_view& rest) {
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!component.empty() && component != ".") return component;
  }
  return {};
}

}  // namespace

bool same_path(std::string_view first, std::string_view second) {
  if (first.starts_with('/') != second.starts_with('/')) return false;
  for (;;) {
    std::string_view one = next_component(first);
    std::string_view two = next_component(second);
    if (one != two) return false;
    if (one.empty()) return true;
  }
}

bool same_paths(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t index = 0; index < first.size(); ++index) {
    if (!same_path(first[index], second[index])) return false;
  }
  return true;
}

std::pair<bool, std::uint32_t> Clipboard::holds_cut(const std::vector<std::string>& paths) {
  auto held = file_lock.lock();
  if (held.poisoned()) return {false, 0};
  const bool holds = record.files && record.sequence != 0 && record.is_move && same_paths(*record.files, paths);
  return {holds, record.sequence};
}

}  // namespace desktop
