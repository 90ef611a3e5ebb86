#pragma once
/// The operation history a writing command records in: the state it runs with, and checks of the record it
/// leaves.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.h"
#include "commands/state_registry.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "state/backend.h"

namespace commands_testing {

/// Registers what a writing command runs with beside the state of its own: `backend`, the running
/// `operations`, the operation `history` and a page that takes every event.
inline void manage_writing_states(
    commands::StateRegistry& states, std::shared_ptr<state::Backend> backend,
    std::shared_ptr<operations::ActiveOperations> operations = std::make_shared<operations::ActiveOperations>(),
    std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>()) {
  states.manage(std::move(backend));
  states.manage(std::move(operations));
  states.manage(std::move(history));
  states.manage(std::make_shared<operations::EventSink>(
      operations::EventSink{[](std::string_view, std::string) { return true; }}));
}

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
