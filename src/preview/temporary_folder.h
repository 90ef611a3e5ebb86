#pragma once
/// A uniquely named folder in the system's temporary folder ($TMPDIR, else /tmp), removed with everything in
/// it when the owner goes, whichever way it goes.

#include <string>

#include "base/result.h"

namespace preview {

class TemporaryFolder {
 public:
  /// Makes the folder (mode 0700); fails with the system's error text.
  [[nodiscard]] static base::Result<TemporaryFolder> make();

  TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  TemporaryFolder(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::string& path() const { return path_; }

 private:
  explicit TemporaryFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace preview
