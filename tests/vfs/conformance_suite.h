#pragma once
/// The conformance suite every location backend must pass: the contracts the location interface states
/// (nothing is overwritten, a failed write leaves nothing, missing sources and existing targets are refused
/// alike, non-empty folders are deleted only recursively, names round-trip or are refused clearly, names and
/// navigation agree, listings agree, and what the capabilities say is absent is refused as unsupported).
///
/// A backend's test instantiates it in a few lines:
///
///   INSTANTIATE_TEST_SUITE_P(MemFs, ConformanceTest, ::testing::Values(ConformanceTarget{
///       "plain", [] { return ConformanceSetup{std::make_shared<MemFs>(), "/"}; }}),
///       conformance_target_name);
///
/// Each case works in a fresh random folder below the setup's root, so one failure does not cascade. A
/// backend lists the cases it is excused from, and the hostile names it refuses, in its target record. A
/// read-only backend gives its setup a seed, through which the cases build their fixtures, and is excused
/// from the cases that change things.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "vfs/vfs.h"

namespace vfs_testing {

struct ConformanceSetup {
  std::shared_ptr<vfs::Vfs> location;
  std::string root;                  ///< a writable folder of the location
  std::shared_ptr<void> keep_alive;  ///< whatever must live as long as the location (a temporary folder)
  /// For a location that cannot be written (an archive): makes a file with the given content, or a folder
  /// when there is none, appear at a path of the location by other means. The cases then build their
  /// fixtures through it instead of the location's own writer, and `root` need not be writable.
  std::function<void(const std::string& path, const std::optional<std::string>& content)> seed = nullptr;
};

struct ConformanceTarget {
  std::string name;
  std::function<ConformanceSetup()> open;
  std::set<std::string> excused_cases;  ///< cases the backend is excused from; they are skipped
  std::set<std::string> refused_names;  ///< hostile names the backend refuses with a clear error
};

std::string conformance_target_name(const ::testing::TestParamInfo<ConformanceTarget>& info);

/// Names the target in test listings instead of dumping its bytes.
inline void PrintTo(const ConformanceTarget& target, std::ostream* os) { *os << target.name; }

class ConformanceTest : public ::testing::TestWithParam<ConformanceTarget> {
 protected:
  void SetUp() override;

  /// The path of `name` in this case's folder.
  std::string path(const std::string& name) const;
  /// Writes a file through the location's own writer (or the setup's seed).
  void write_file(const std::string& file, const std::string& content);
  /// Creates a folder through the location (or the setup's seed).
  void make_dir(const std::string& folder);
  std::string read_file(const std::string& file);

  ConformanceSetup setup_;
  vfs::Vfs* fs_ = nullptr;
  std::string folder_;
};

}  // namespace vfs_testing
