/*
 * Tests a reader that wraps another one, counts the bytes delivered, and fails once a byte limit
 * is passed or the operation is cancelled. An endless source of zeros stands in for the archive,
 * so that a stop can come only from the wrapper; seeking is tested on a real file.
 */
#include "archive_formats/limited_reader.h"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace archive_formats::extract {
namespace {

/// Delivers as many zero bytes as asked for, forever, and counts the reads.
class Zeros final : public vfs::ByteReader {
 public:
  explicit Zeros(int& reads) : reads_(reads) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    ++reads_;
    std::fill_n(buffer, size, '\0');
    return size;
  }

 private:
  // A reference, because the wrapper takes ownership of this object; the test reads the counter
  // through its own variable, which must outlive the reader.
  int& reads_;
};

TEST(LimitedReader, PassesExactlyTheLimit) {
  int reads = 0;
  auto control = std::make_shared<vfs::OperationControl>();
  LimitedReader reader(std::make_unique<Zeros>(reads), control, 1 << 20);
  std::string buffer(1 << 19, '\0');
  EXPECT_EQ(reader.read(buffer.data(), buffer.size()), buffer.size());
  EXPECT_EQ(reader.read(buffer.data(), buffer.size()), buffer.size());
  EXPECT_EQ(reader.count(), 1u << 20);
  // Two reads of 512 KiB have used up the 1 MiB limit exactly, so a single further byte must fail.
  auto over = reader.read(buffer.data(), 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "Archive exceeds the 100 GiB extraction limit");
}

TEST(LimitedReader, StopsBeforeReadingOnceCancelled) {
  int reads = 0;
  auto control = std::make_shared<vfs::OperationControl>();
  LimitedReader reader(std::make_unique<Zeros>(reads), control);
  char byte = 0;
  ASSERT_TRUE(reader.read(&byte, 1).has_value());
  // Paused as well as cancelled: the read has to return with the error and not wait to be resumed.
  control->set_paused(true);
  control->cancel();
  auto cancelled = reader.read(&byte, 1);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, "cancelled");
  // Still the one read from before the cancel, so the source was not touched again.
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(reader.seek(0).has_value());
}

TEST(LimitedReader, SeeksInTheFileForm) {
  testing_support::TempDir dir;
  dir.write("a", "0123456789");
  auto file = ArchiveFile::open(dir.str() + "/a");
  ASSERT_TRUE(file.has_value());
  LimitedReader reader(std::move(*file), std::make_shared<vfs::OperationControl>());
  ASSERT_TRUE(reader.seek(6).has_value());
  char bytes[4] = {};
  EXPECT_EQ(reader.read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  // Counts bytes delivered, not the position, which is 10 by now.
  EXPECT_EQ(reader.count(), 4u);
}

}  // namespace
}  // namespace archive_formats::extract
