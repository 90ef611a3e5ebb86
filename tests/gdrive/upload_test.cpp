/*
 * Tests resumable uploads to Google Drive, from the chunk ranges on the wire up to writing through
 * DriveFs. TextSource supplies the bytes and can fail, end unfinished or be dropped; upload()
 * opens a session with a POST and sends the content in PUT requests. The peer logs these requests,
 * and ranges() and methods() turn the log into lists to compare. Tests that run several uploads
 * call reset() between them and then ask for a new client, so that the log and the faults of one
 * upload do not reach the next.
 */
#include "gdrive/upload.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "gdrive/drive_fs.h"

namespace gdrive::api {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

/// Content handed over in pieces of 1 MiB; it may fail after `fail_after` bytes or end unfinished.
class TextSource final : public UploadSource {
 public:
  explicit TextSource(std::string content) : content_(std::move(content)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    // Checked before anything is copied, so a limit of 0 fails the very first read.
    if (fail_after && offset_ >= *fail_after) return base::fail(base::ErrorKind::other, "disk on fire");
    // Hands out at most 1 MiB, however much is asked for, so the uploader has to gather several
    // reads for one chunk. At the end the remainder is 0, and so is the returned count.
    const std::size_t count = std::min({size, content_.size() - offset_, std::size_t{1} << 20});
    std::copy_n(content_.data() + offset_, count, buffer);
    offset_ += count;
    if (offset_ > 0) reads_after_start = true;
    return count;
  }
  bool finished() const override { return finished_; }
  // Turns true once the first bytes have been handed over, so the drop is noticed in the middle of
  // an upload and not before it begins.
  bool dropped() const override { return dropped_after_start && reads_after_start; }

  std::optional<std::size_t> fail_after;
  // When false, the end of the data does not mean that the content is whole, and the upload has to
  // be cancelled instead of completed.
  bool finished_ = true;
  bool dropped_after_start = false;
  bool reads_after_start = false;

 private:
  std::string content_;
  std::size_t offset_ = 0;
};

std::string content_of(std::size_t size) {
  std::string content(size, '\0');
  // The letters repeat every 23 bytes, which does not divide a power of two. A piece shifted by 1
  // MiB or 4 MiB therefore shows up as different content.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
  return content;
}

class DriveUploadTest : public DriveFixture {
 protected:
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const auto& request : requests_to("/upload/drive/v3/files")) {
      // The POST that opens the session has no range, so just the PUT requests are collected.
      if (request["method"] == "PUT") out.push_back(request["headers"]["content-range"]);
    }
    return out;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& request : requests_to("/upload/drive/v3/files")) out.push_back(request["method"]);
    return out;
  }
};

TEST_F(DriveUploadTest, ChunksNameTheirRangeAndTheLastOneTheSize) {
  struct Case {
    std::size_t size;
    std::vector<std::string> ranges;
  };
  // A chunk is 8 MiB, or 8388608 bytes. A full chunk names its total as * because more may follow.
  // With 16 MiB the end is found after two full chunks, so an empty request states the size; with
  // 20 MiB the third chunk is short and carries the total itself.
  const std::vector<Case> cases = {
      {0, {"bytes */0"}},
      {16 << 20, {"bytes 0-8388607/*", "bytes 8388608-16777215/*", "bytes */16777216"}},
      {20 << 20, {"bytes 0-8388607/*", "bytes 8388608-16777215/*", "bytes 16777216-20971519/20971520"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.size);
    // Has to come before client(), so that the log holds the requests of this case alone.
    reset();
    auto drive = client();
    TextSource source(content_of(test.size));
    auto file = upload(*drive, "root", "big.bin", source);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->size, std::to_string(test.size));
    EXPECT_THAT(ranges(), ElementsAreArray(test.ranges));
    EXPECT_EQ(peer_.items()[file->id]["data"].get<std::string>().size(), test.size);
  }
  const auto session = requests_to("/upload/drive/v3/files").front();
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // prefix test. The field list behind it is left open.
  EXPECT_EQ(session["raw_query"].get<std::string>().rfind("uploadType=resumable&supportsAllDrives=true&fields=", 0), 0u);
  EXPECT_EQ(session["body"], R"({"name":"big.bin","parents":["root"]})");
}

TEST_F(DriveUploadTest, ResendsWhatDriveDidNotHold) {
  auto drive = client();
  // The peer keeps just 4194304 bytes of the first chunk. The next request starts at that offset
  // and ends at 8388607, so the rest of the chunk is sent again before new data follows.
  peer_.fault({{"method", "PUT"}, {"path", "/upload/drive/v3/files"}, {"accept", 4194304}});
  TextSource source(content_of(10 << 20));
  auto file = upload(*drive, "root", "partial.bin", source);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_THAT(ranges(), ElementsAre("bytes 0-8388607/*", "bytes 4194304-8388607/*", "bytes 8388608-10485759/10485760"));
  EXPECT_EQ(peer_.items()[file->id]["data"].get<std::string>(), content_of(10 << 20));
}

TEST_F(DriveUploadTest, UploadFailures) {
  struct Case {
    const char* name;
    nlohmann::json faults;
    std::size_t size;
    std::vector<std::string> methods;
    const char* message;
  };
  // Status 308 says that the upload is to be continued, and without a Range header it reports no
  // bytes held.
  const nlohmann::json no_progress = {{"method", "PUT"}, {"path", "/upload/drive/v3/files"}, {"status", 308},
                                      {"times", 3}};
  // With 9 MiB the first chunk is not the last, so it is tried three times before giving up. With
  // 100 bytes the first chunk is also the last, and one such answer is enough to fail. In the
  // third case the peer first holds 8388608 bytes and then reports 100, a step backwards that
  // cannot be repaired.
  const std::vector<Case> cases = {
      {"three 308 without a range", nlohmann::json::array({no_progress}), 9 << 20, {"POST", "PUT", "PUT", "PUT"},
       "Google Drive stopped accepting the upload"},
      {"a last chunk not wholly held", nlohmann::json::array({no_progress}), 100, {"POST", "PUT"},
       "Google Drive lost part of the upload"},
      {"a range below what was held",
       nlohmann::json::array({{{"method", "PUT"}, {"path", "/upload/drive/v3/files"}, {"status", 308},
                               {"headers", {{"Range", "bytes=0-8388607"}}}},
                              {{"method", "PUT"}, {"path", "/upload/drive/v3/files"}, {"status", 308},
                               {"headers", {{"Range", "bytes=0-99"}}}}}),
       (8 << 20) + 100, {"POST", "PUT", "PUT"}, "Google Drive lost part of the upload"},
      {"a session on another host",
       nlohmann::json::array({{{"method", "POST"}, {"path", "/upload/drive/v3/files"}, {"status", 200},
                               {"headers", {{"Location", "http://127.0.0.2:9/upload?upload_id=x"}}}}}),
       100, {"POST"}, "Google Drive did not start the upload"},
      {"a session without an address",
       nlohmann::json::array({{{"method", "POST"}, {"path", "/upload/drive/v3/files"}, {"status", 200}}}), 100,
       {"POST"}, "Google Drive did not start the upload"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    reset();
    auto drive = client();
    // Set after reset() and before the upload, since some of the faults hit the POST that opens
    // the session.
    peer_.fault(test.faults);
    TextSource source(content_of(test.size));
    auto file = upload(*drive, "root", "x.bin", source);
    ASSERT_FALSE(file);
    // Compares the kind together with the text, so a failure that is sorted differently would
    // show.
    EXPECT_EQ(file.error(), (DriveError{DriveErrorKind::Other, test.message}));
    EXPECT_THAT(methods(), ElementsAreArray(test.methods));
  }
}

TEST_F(DriveUploadTest, AnUnfinishedSourceCancelsTheSessionWithoutAToken) {
  auto drive = client();
  TextSource unfinished(content_of(100));
  unfinished.finished_ = false;
  auto file = upload(*drive, "root", "x.bin", unfinished);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "upload cancelled");
  EXPECT_THAT(methods(), ElementsAre("POST", "DELETE"));
  // The session is ended by its own address, and the access token is left out of that request.
  EXPECT_FALSE(requests_to("/upload/drive/v3/files").back()["headers"].contains("authorization"));

  reset();
  drive = client();
  TextSource failing(content_of(100));
  failing.fail_after = 0;
  file = upload(*drive, "root", "x.bin", failing);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "upload interrupted: disk on fire");
  // The read error comes up before a chunk is complete, so no PUT is sent, and the session that
  // was opened is still cancelled.
  EXPECT_THAT(methods(), ElementsAre("POST", "DELETE"));

  reset();
  drive = client();
  TextSource dropped(content_of(100));
  dropped.dropped_after_start = true;
  file = upload(*drive, "root", "x.bin", dropped);
  ASSERT_FALSE(file);
  // A dropped source stops the upload on the spot: no data is sent, and no DELETE either.
  EXPECT_THAT(methods(), ElementsAre("POST"));
}

TEST_F(DriveUploadTest, TheLocationWritesThroughTheUpload) {
  auto fs = std::make_shared<DriveFs>(client());
  // Five bytes more than one chunk, so the writer has to carry data over into a second request.
  const std::string content = content_of((8 << 20) + 5);
  {
    auto writer = fs->open_write("/My Drive/new.bin");
    ASSERT_TRUE(writer) << writer.error().message;
    for (std::size_t at = 0; at < content.size();) {
      auto wrote = (*writer)->write(content.data() + at, std::min<std::size_t>(100000, content.size() - at));
      ASSERT_TRUE(wrote) << wrote.error().message;
      // A write may take less than it was offered, so the position moves by the count it returned.
      at += *wrote;
    }
    // The upload is completed here, and its result has to be checked before the file is looked up.
    ASSERT_TRUE((*writer)->shutdown());
  }
  auto stat = fs->stat("/My Drive/new.bin");
  ASSERT_TRUE(stat) << stat.error().message;
  EXPECT_EQ(stat->size, content.size());
  EXPECT_EQ(fs->file_metadata("/My Drive/new.bin").value(), content.size());
  // Opening a name that already exists is refused, so a second write cannot replace the file.
  auto again = fs->open_write("/My Drive/new.bin");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, base::ErrorKind::already_exists);

  // An upload that fails reports its message at the shutdown, and no file appears.
  peer_.fault({{"method", "POST"}, {"path", "/upload/drive/v3/files"}, {"status", 403},
               {"reason", "storageQuotaExceeded"}});
  auto writer = fs->open_write("/My Drive/full.bin");
  // Opening succeeds although the session will be refused. The result of the write is ignored,
  // because the error is expected at the shutdown.
  ASSERT_TRUE(writer);
  (void)(*writer)->write("abc", 3);
  auto shut = (*writer)->shutdown();
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error().message, "Google Drive storage is full");
  EXPECT_FALSE(fs->exists("/My Drive/full.bin"));
}

}  // namespace
}  // namespace gdrive::api
