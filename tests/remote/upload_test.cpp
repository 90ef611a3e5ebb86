/*
 * Exercises the writer returned by spawn_upload, which spools bytes into a folder and hands them
 * to an upload function when it is shut down. Each test passes a recording function in place of a
 * real server, writes through the stream, then checks what that function received and what the
 * writes and the shutdown reported. Between them the tests cover empty input, a busy pool, a
 * dropped writer, the size limit, a repeated shutdown and a full spool.
 */
#include "remote/upload.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/pool.h"
#include "support/matchers.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace remote {
namespace {

using testing_support::FailsWith;
using testing_support::IsOk;

/// Records what the upload function received.
struct Received {
  // Atomic because tests read the count while an upload could still run on another thread. The two
  // plain fields below are read after a shutdown has returned, or after the thread that called it
  // is joined.
  std::atomic<int> calls{0};
  std::uint64_t size = 0;
  std::string content;
};

// Keeps a reference to `received`, so that object must outlive the writer; each test declares it
// first. The file is read in 4096-byte pieces until end or error, so a failed read shows as
// content shorter than the announced size. `answer` becomes the outcome of the upload.
UploadFunction recording(Received& received, base::Status answer = {}) {
  return [&received, answer](SpooledUpload upload) -> base::Status {
    ++received.calls;
    received.size = upload.size;
    char buffer[4096];
    while (true) {
      auto got = upload.file.read(buffer, sizeof buffer);
      if (!got || *got == 0) break;
      received.content.append(buffer, *got);
    }
    return answer;
  };
}

/// Writes all of `data`, as a copy does.
base::Status write_all(vfs::ByteWriter& writer, const std::string& data) {
  std::size_t done = 0;
  // One write may take fewer bytes than offered, so the loop resumes after those taken. Empty data
  // makes no write at all.
  while (done < data.size()) {
    auto taken = writer.write(data.data() + done, data.size() - done);
    if (!taken) return base::fail(taken.error());
    done += *taken;
  }
  return {};
}

std::size_t files_in(const std::filesystem::path& folder) {
  // The empty braces become a default-constructed directory_iterator, which is the end position.
  // Entries of subfolders are not counted.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

class UploadTest : public ::testing::Test {
 protected:
  UploadOptions options(std::optional<UploadLimit> limit = std::nullopt) {
    return UploadOptions{std::move(limit), spool_.path().string()};
  }

  testing_support::TempDir spool_;
  // Declared after the spool folder, so it is destroyed before it.
  runtime::ElasticPool pool_;
};

TEST_F(UploadTest, NothingWrittenUploadsAnEmptyFile) {
  Received received;
  auto writer = spawn_upload(pool_, options(), recording(received));
  ASSERT_THAT(writer.stream->shutdown(), IsOk());
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.size, 0u);
  EXPECT_EQ(received.content, "");
}

TEST_F(UploadTest, TheWriterSpoolsOnItsOwnThreadAndUploadsOnlyAtItsShutdown) {
  // The one thread of this pool is busy: the writes must not need it.
  runtime::BlockingPool busy(1);
  // Must stay below `busy`: if an assertion leaves the test early, this promise is destroyed
  // first, which makes the future ready and lets the blocked task finish.
  std::promise<void> release;
  busy.post([gate = release.get_future().share()] { gate.wait(); });
  Received received;
  auto writer = spawn_upload(busy, options(), recording(received));
  const std::string data(300 * 1024, 'z');
  ASSERT_THAT(write_all(*writer.stream, data.substr(0, 1000)), IsOk());
  ASSERT_THAT(write_all(*writer.stream, data.substr(1000)), IsOk());
  EXPECT_EQ(received.calls, 0);
  // Shutdown may have to wait for the pool's single thread, which stays blocked until the next
  // line releases it. Called directly from here, it could wait forever.
  std::thread caller([&] { EXPECT_THAT(writer.stream->shutdown(), IsOk()); });
  release.set_value();
  caller.join();
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.size, data.size());
  EXPECT_EQ(received.content, data);
  EXPECT_THAT(writer.stream->write("late", 4), FailsWith(base::ErrorKind::unreachable, "Broken pipe"));
}

TEST_F(UploadTest, ADroppedWriterNeverUploadsAndLeavesNoFile) {
  Received received;
  {
    auto writer = spawn_upload(pool_, options(), recording(received));
    ASSERT_THAT(write_all(*writer.stream, std::string(100000, 'a')), IsOk());
  }
  // The checks below need any work the dropped writer left on the pool to be over, so the pool is
  // shut down first.
  pool_.shutdown();
  EXPECT_EQ(received.calls, 0);
  EXPECT_EQ(files_in(spool_.path()), 0u);
}

TEST_F(UploadTest, TheLimitPassesExactlyAndFailsOneByteAbove) {
  const UploadLimit limit{1000, "too large for this server"};
  Received exact;
  auto fits = spawn_upload(pool_, options(limit), recording(exact));
  ASSERT_THAT(write_all(*fits.stream, std::string(1000, 'b')), IsOk());
  EXPECT_THAT(fits.stream->shutdown(), IsOk());
  EXPECT_EQ(exact.size, 1000u);

  Received over;
  auto too_large = spawn_upload(pool_, options(limit), recording(over));
  const auto written = write_all(*too_large.stream, std::string(1001, 'b'));
  const auto shut = too_large.stream->shutdown();
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error().message, "too large for this server");
  // The write may already report the 1001st byte or may still succeed; both are accepted. The
  // shutdown must fail either way, with the limit's own text.
  if (!written) {
    EXPECT_EQ(written.error().message, "too large for this server");
  }
  EXPECT_EQ(over.calls, 0);
}

TEST_F(UploadTest, ShutdownTwiceGivesTheSameOutcome) {
  Received received;
  auto writer = spawn_upload(pool_, options(), recording(received, base::fail("server said no")));
  ASSERT_THAT(write_all(*writer.stream, "data"), IsOk());
  EXPECT_THAT(writer.stream->shutdown(), FailsWith(base::ErrorKind::other, "server said no"));
  EXPECT_THAT(writer.stream->shutdown(), FailsWith(base::ErrorKind::other, "server said no"));
  // The second shutdown repeats the stored failure without running the upload again.
  EXPECT_EQ(received.calls, 1);
}

TEST_F(UploadTest, AFullSpoolFailsTheNextWriteWithItsText) {
  testing_support::ScopedMount full(spool_.path() / "small", "tmpfs", "size=64k");
  if (!full.ok()) GTEST_FAIL() << "mounting a small tmpfs needs root";
  Received received;
  auto writer = spawn_upload(pool_, UploadOptions{std::nullopt, full.path()}, recording(received));
  // 4 MiB is 64 times the 64 KiB mount, so the space must run out during the writes, and the loop
  // in write_all stops at the first failure.
  const auto written = write_all(*writer.stream, std::string(4 << 20, 'c'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "No space left on device");
  EXPECT_THAT(writer.stream->shutdown(), FailsWith(base::ErrorKind::limit, "No space left on device"));
  EXPECT_EQ(received.calls, 0);
}

}  // namespace
}  // namespace remote
