#pragma once
/// A location wrapper for tests that counts the renames passed through and runs a hook before the n-th
/// (from 1); a hook's failure is that rename's answer. It stands in for "another program acted between two
/// renames" and for failures of renames whose paths are not known in advance (temporary names).

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "vfs/forwarding_fs.h"

namespace testing_support {

class NumberedRenames final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;
  std::map<int, std::function<base::Status()>> before;
  mutable int count = 0;

 protected:
  base::Status admit(std::string_view operation, const std::string&) const override {
    if (operation != "rename") return {};
    auto hook = before.find(++count);
    return hook == before.end() ? base::Status{} : hook->second();
  }
};

}  // namespace testing_support
