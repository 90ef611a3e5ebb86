// Settings the benchmark programs read from the environment, and the numbered input names they make.
#pragma once

#include <cstdlib>
#include <string>

namespace bench_support {

/// The whole number in the environment variable `name`, or `fallback` when it is unset or empty.
inline int int_setting(const char* name, int fallback) {
  const char* given = std::getenv(name);
  return given != nullptr && *given != '\0' ? std::atoi(given) : fallback;
}

/// `stem` with `index` written in at least three digits, then `extension`: "photo007.jpg".
inline std::string numbered(const std::string& stem, int index, const std::string& extension) {
  std::string number = std::to_string(index);
  return stem + std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number + extension;
}

}  // namespace bench_support
