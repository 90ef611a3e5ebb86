#pragma once
/// Checks of the record a command leaves in the operation history.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.h"
#include "operations/registry.h"

namespace commands_testing {

/// Checks what one command added to `history`, which held `before` records when it started: with a `label`,
/// exactly one record, finished with that label, `status` and `kind`, which is given back; without one, no
/// record (and none is given back). A count that is off fails the test and gives none.
inline std::optional<operations::OperationRecord> expect_added_record(const operations::OperationHistory& history,
                                                                      std::size_t before,
                                                                      const std::optional<std::string>& label,
                                                                      operations::OperationStatus status,
                                                                      std::optional<base::ErrorKind> kind) {
  const std::vector<operations::OperationRecord> records = history.newest_first().value();
  if (!label) {
    EXPECT_EQ(records.size(), before);
    return std::nullopt;
  }
  EXPECT_EQ(records.size(), before + 1);
  if (records.size() != before + 1) return std::nullopt;
  const operations::OperationRecord& record = records.front();
  EXPECT_EQ(record.label, *label);
  EXPECT_EQ(record.status, status) << operations::status_name(record.status);
  EXPECT_TRUE(record.finished.has_value());
  EXPECT_EQ(record.error_kind, kind);
  return record;
}

}  // namespace commands_testing
