/*
 * Builds the list in one pass over the sources and one over the names, leaving each name and join
 * to `locations`, so no path rule is written here.
 */
#include "router/transfer_targets.h"

namespace router {

TransferTargets transfer_sources(const vfs::Vfs& locations, bool include_sources,
                                 const std::vector<std::string>& sources, const std::string& destination,
                                 const std::vector<std::string>& names) {
  TransferTargets result;
  for (const std::string& source : sources) {
    auto name = locations.file_name(source);
    if (!name) continue;
    if (auto joined = locations.join(destination, *name)) result.targets.push_back(std::move(*joined));
  }
  for (const std::string& name : names) {
    if (auto joined = locations.join(destination, name)) result.targets.push_back(std::move(*joined));
  }
  // With source "/a/x" and destination "/a", "/a/x" is listed twice; duplicates are kept.
  if (include_sources) result.targets.insert(result.targets.end(), sources.begin(), sources.end());
  result.replace = locations.capabilities(destination).replace;
  return result;
}

}  // namespace router
