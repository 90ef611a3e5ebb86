/*
 * Tests write_all, which hands a buffer to a writer until all of it is taken. StingyWriter plays
 * the destination: it takes a few bytes a call and, once its budget is spent, either takes none or
 * fails, which covers partial writes, a full destination and a real error.
 */
#include "vfs/write_all.h"

#include <algorithm>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace vfs {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::IsOk;

/// Takes at most `step` bytes a call into `received`; after `budget` bytes it takes nothing, or fails with
/// `failure` when one is given.
class StingyWriter final : public ByteWriter {
 public:
  StingyWriter(std::size_t step, std::size_t budget, std::optional<base::Error> failure = std::nullopt)
      : step_(step), budget_(budget), failure_(std::move(failure)) {}

  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    if (received.size() >= budget_ && failure_) return base::fail(*failure_);
    // The inner min keeps the subtraction from wrapping below zero. With step 4 and budget 6 the
    // calls take 4, 2 and then 0 bytes.
    const std::size_t taken = std::min({size, step_, budget_ - std::min(budget_, received.size())});
    received.append(data, taken);
    return taken;
  }
  base::Status flush() override { return {}; }
  base::Status shutdown() override { return {}; }

  std::string received;

 private:
  std::size_t step_;
  std::size_t budget_;
  std::optional<base::Error> failure_;
};

TEST(WriteAll, GoesOnAfterPartialWritesUntilEveryByteIsTaken) {
  const std::string text = "every byte of this text arrives";
  // The text has 31 bytes, so at 3 a call the last write takes a single byte.
  StingyWriter writer(3, 1000);
  EXPECT_THAT(write_all(writer, text.data(), text.size()), IsOk());
  EXPECT_EQ(writer.received, text);
  // Zero bytes to write is success and must not be mistaken for a writer that takes nothing.
  EXPECT_THAT(write_all(writer, nullptr, 0), IsOk());
}

TEST(WriteAll, AWriterThatTakesNothingFailsAsUnreachableAndAFailureKeepsItsKind) {
  const std::string text = "more than fits";
  StingyWriter full(4, 6);
  // A write that takes 0 bytes has to end the loop, or it would repeat forever.
  EXPECT_THAT(write_all(full, text.data(), text.size()), FailsWith(ErrorKind::unreachable, "the destination took no bytes"));
  EXPECT_EQ(full.received, "more t");

  StingyWriter denied(4, 6, base::Error{ErrorKind::permission, "Permission denied"});
  EXPECT_THAT(write_all(denied, text.data(), text.size()), FailsWith(ErrorKind::permission, "Permission denied"));
}

}  // namespace
}  // namespace vfs
