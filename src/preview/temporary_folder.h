#pragma once
/// A hidden folder of the one temporary-name scheme (`operations_support::kPreviewPrefix`) in the system's temporary
/// folder ($TMPDIR, else /tmp), for thumbnails and previews to write into; removed with everything in it
/// when the owner goes, whichever way it goes. One left by a kill is removed at the next start
/// (`temporary_parent` is where the start looks).

#include <optional>
#include <string>

#include "base/result.h"
#include "operations_support/staging.h"

namespace preview {

/// The folder the temporary folders are made in.
std::string temporary_parent();

class TemporaryFolder {
 public:
  /// Makes the folder (mode 0700); fails with the system's error text.
  [[nodiscard]] static base::Result<TemporaryFolder> make();

  TemporaryFolder(TemporaryFolder&&) = default;
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  TemporaryFolder(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  explicit TemporaryFolder(operations_support::Staging staging) : staging_(std::move(staging)), path_(staging_.path()) {}
  operations_support::Staging staging_;
  std::string path_;
};

}  // namespace preview
