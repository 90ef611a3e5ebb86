// Thumbnails: the key and its cache file, the kinds and where they may come from, the limits, the queues
// and their cancellation, and the cache store with its pruning.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "pdf_fixture.h"
#include "pdf_render/pdf_render.h"
#include "picture/picture.h"
#include "preview/thumbnails.h"
#include "preview_fixture.h"
#include "support/waiting.h"

namespace preview {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the bytes of a PNG whose samples are all 200, so pictures differ by their size alone. The
// product is widened to size_t before multiplying, and the file is read back before the temporary
// folder goes out of scope.
std::string png_of(std::uint32_t width, std::uint32_t height) {
  testing_support::TempDir dir;
  picture::Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 200)};
  EXPECT_TRUE(picture::write_png_file(picture, dir.str() + "/p.png").has_value());
  return testing_support::read_file(dir.path() / "p.png");
}

// An undecodable file gives 0 × 0, so the caller's size comparison fails instead of reading an
// empty result.
std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& path) {
  auto picture = picture::decode_picture(testing_support::read_file(path));
  if (!picture) return {0, 0};
  return {picture->width, picture->height};
}

class ThumbnailTest : public commands_testing::PreviewFixture {
 protected:
  // Gives the path of the cached PNG as a JSON string, or an object with "rejected" on failure,
  // hence the is_string checks before the size is read.
  json thumbnail(const std::string& path) { return call("thumbnail", {{"path", path}, {"opId", "thumb-1"}}); }
  std::string thumbnails() const { return cache.str() + "/plovik/thumbnails"; }
};

TEST_F(ThumbnailTest, PicturesAndPdfsGetACachedPngUnderTheirKey) {
  dir.write("photo.png", png_of(640, 480));
  dir.write("doc.PDF", preview_testing::empty_pdf({{595, 842}}));
  const json picture = thumbnail(at("photo.png"));
  ASSERT_TRUE(picture.is_string()) << picture.dump();
  // The key contains the size and modification time, so this must be read before the photo is
  // rewritten below.
  auto meta = backend->router->stat(at("photo.png"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(picture, thumbnails() + "/" + cache_file_name(thumbnail_key(at("photo.png"), *meta, "")));
  // The longer side becomes 320: 640 × 480 is halved.
  EXPECT_EQ(size_of(picture), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  const json pdf = thumbnail(at("doc.PDF"));
  ASSERT_TRUE(pdf.is_string()) << pdf.dump();
  // 595 × 320 / 842 = 226.1, so the page is 226 wide.
  EXPECT_EQ(size_of(pdf), (std::pair<std::uint32_t, std::uint32_t>{226, 320}));
  // Asked again, the same file answers; changed, the item gets a new one and the old one stays.
  EXPECT_EQ(thumbnail(at("photo.png")), picture);
  // New content changes the metadata and with it the key, which leads to another cache file.
  dir.write("photo.png", png_of(100, 200));
  const json changed = thumbnail(at("photo.png"));
  EXPECT_NE(changed, picture);
  // Small pictures are enlarged too: 100 × 200 grows by 1.6.
  EXPECT_EQ(size_of(changed), (std::pair<std::uint32_t, std::uint32_t>{160, 320}));
  EXPECT_TRUE(fs::exists(picture.get<std::string>()));
}

TEST_F(ThumbnailTest, ALocalEbookShowsItsCover) {
  // The cover is found in steps: the container names content.opf, whose item with the id "cover"
  // names c.png.
  dir.write("book/META-INF/container.xml", "<container><rootfile full-path=\"content.opf\"/></container>");
  dir.write("book/content.opf", "<package><item id=\"cover\" href=\"c.png\" media-type=\"image/png\"/></package>");
  dir.write("book/c.png", png_of(100, 160));
  // Zipping from inside the folder keeps "book/" out of the member names, and the archive is
  // written outside the folder being packed.
  ASSERT_EQ(std::system(("cd '" + dir.str() + "/book' && zip -qr ../Book.EPUB .").c_str()), 0);
  const json cover = thumbnail(at("Book.EPUB"));
  ASSERT_TRUE(cover.is_string()) << cover.dump();
  // 100 × 160 is doubled to reach 320.
  EXPECT_EQ(size_of(cover), (std::pair<std::uint32_t, std::uint32_t>{200, 320}));
}

TEST_F(ThumbnailTest, VideosShowAKeyFrameFittedInto640) {
  const std::string videos = PLOVIK_VIDEO_FIXTURES;
  fs::copy_file(videos + "/color_1920x1080.mp4", file("wide.mp4"));
  fs::copy_file(videos + "/baseline_320x240.mp4", file("small.MOV"));
  fs::copy_file(videos + "/high_320x240.mkv", file("small.MKV"));
  // Videos have a larger box than pictures: 1920 × 1080 is divided by 3, and 320 × 240 is doubled.
  // The upper-case names check that the extension's case does not matter.
  const std::pair<const char*, std::pair<std::uint32_t, std::uint32_t>> cases[] = {
      {"wide.mp4", {640, 360}}, {"small.MOV", {640, 480}}, {"small.MKV", {640, 480}}};
  for (const auto& [name, size] : cases) {
    SCOPED_TRACE(name);
    const json made = thumbnail(at(name));
    ASSERT_TRUE(made.is_string()) << made.dump();
    EXPECT_EQ(size_of(made), size);
  }
  // What is no H.264 video fails with the reader's or the frame's message and caches nothing.
  dir.write("clip.mp4", "");
  EXPECT_EQ(thumbnail(at("clip.mp4"))["rejected"], "Damaged MP4 header");
  fs::copy_file(videos + "/hevc.mp4", file("hevc.mp4"));
  EXPECT_EQ(thumbnail(at("hevc.mp4"))["rejected"], "Only H.264 videos have thumbnails");
  // Opening a FIFO for reading can block until a writer comes, so the refusal has to come before
  // any such wait.
  ASSERT_EQ(::mkfifo(file("pipe.mp4").c_str(), 0600), 0);
  EXPECT_EQ(thumbnail(at("pipe.mp4"))["rejected"], "Not a regular file");
  // Three entries for the three clips that succeeded; the three refusals added none.
  EXPECT_EQ(std::distance(fs::directory_iterator(thumbnails()), fs::directory_iterator()), 3);
}

TEST(VideoThumbnailJobTest, ACancelledJobWritesNothing) {
  testing_support::TempDir cache;
  auto control = std::make_shared<vfs::OperationControl>();
  // With a single permit, the acquire at the end can succeed only if the job released the one it
  // was given.
  runtime::FifoSemaphore queue(1);
  // This source is never stopped, so a permit that was not given back would show as a hang at the
  // last acquire, not as a failed check.
  std::stop_source never;
  auto permit = queue.acquire(never.get_token());
  ASSERT_TRUE(permit.has_value());
  // Cancelled before the job starts, so the result does not depend on timing.
  control->cancel();
  // The permit moves into the job, which owns it from here on; the test keeps no share of it.
  auto made = video_thumbnail(ThumbnailJob{VideoSource{std::string(PLOVIK_VIDEO_FIXTURES) + "/high_320x240.mp4"},
                                           cache.str(), cache.str() + "/x.png", std::move(*permit), control});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, base::ErrorKind::cancelled);
  EXPECT_TRUE(fs::is_empty(cache.path()));
  // The permit was given back.
  EXPECT_TRUE(queue.acquire(never.get_token()).has_value());
}

TEST_F(ThumbnailTest, WhatCannotBeAThumbnailIsRefusedAndNothingIsCached) {
  // A name without an extension counts as a picture, so the refusal comes from its content.
  dir.write("notes", "plain text");
  EXPECT_EQ(thumbnail(at("notes"))["rejected"], "Unsupported picture format");
  fs::create_directory(file("folder.png"));
  EXPECT_EQ(thumbnail(at("folder.png"))["rejected"], kExceedsThumbnailLimit);
  {
    std::ofstream(file("big.jpg")).flush();
  }
  // Growing an empty file leaves a hole, so no data has to be written. The limit itself is still
  // accepted for reading; one byte more is refused by size.
  fs::resize_file(file("big.jpg"), kThumbnailSourceLimit);
  EXPECT_EQ(thumbnail(at("big.jpg"))["rejected"], "Unsupported picture format");  // read, then not decoded
  fs::resize_file(file("big.jpg"), kThumbnailSourceLimit + 1);
  EXPECT_EQ(thumbnail(at("big.jpg"))["rejected"], kExceedsThumbnailLimit);
  // A FIFO named as a picture is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo(file("photo.jpg").c_str(), 0600), 0);
  EXPECT_TRUE(thumbnail(at("photo.jpg")).contains("rejected"));
  // A header declaring 65,535 × 65,535 pixels fails with the codec's message.
  std::string huge = png_of(1, 1);
  // In a PNG the width is at bytes 16 to 19 and the height at 20 to 23, big-endian, after the
  // 8-byte signature and the chunk's length and type. Each becomes 00 00 FF FF, which is 65,535.
  huge[16] = huge[17] = huge[20] = huge[21] = 0;
  huge[18] = huge[19] = huge[22] = huge[23] = '\xff';
  dir.write("huge.png", huge);
  EXPECT_TRUE(thumbnail(at("huge.png")).contains("rejected"));
  EXPECT_EQ(call("thumbnail", {{"path", at("notes")}, {"opId", ""}})["rejected"], "operation id cannot be empty");
  // The folder may be missing or empty; existence is asked first because is_empty throws on a
  // missing path.
  EXPECT_FALSE(fs::exists(thumbnails()) && !fs::is_empty(thumbnails()));
}

TEST_F(ThumbnailTest, ArchiveMembersGivePicturesOnly) {
  dir.write("pack/photo.png", png_of(64, 32));
  // The content does not matter: the answer is the local-only message, not the one for a damaged
  // MP4 header, so the kind decides before the bytes are parsed.
  dir.write("pack/clip.mp4", "not really");
  ASSERT_EQ(std::system(("cd '" + dir.str() + "/pack' && zip -q ../a.zip photo.png clip.mp4").c_str()), 0);
  // "::" separates the archive's path from the path of the member inside it.
  const std::string inside = "zip://" + dir.str() + "/a.zip::/";
  const json picture = thumbnail(inside + "photo.png");
  ASSERT_TRUE(picture.is_string()) << picture.dump();
  EXPECT_EQ(size_of(picture), (std::pair<std::uint32_t, std::uint32_t>{320, 160}));
  EXPECT_EQ(thumbnail(inside + "clip.mp4")["rejected"], kLocalOnly);
}

TEST(ThumbnailKeyTest, KeysAndKinds) {
  vfs::FileMeta meta;
  meta.size = 12;
  // A missing modification time and a missing version tag are each written as None, which keeps
  // the number of fields fixed.
  EXPECT_EQ(thumbnail_key("/a/b.png", meta, ""), "v1:/a/b.png:12:None:None");
  meta.modified = 1'700'000'000'123;
  // Eight bytes with a quote, a backslash, a line feed and a control character, each of which must
  // appear escaped in the key.
  meta.version_tag = std::string("a\"b\\c\nd\x01", 8);
  EXPECT_EQ(thumbnail_key("local:///x", meta, ":5:stamp"),
            "v1:local:///x:12:Some(1700000000123):Some(\"a\\\"b\\\\c\\nd\\u{1}\"):5:stamp");
  // The intervals are 100 ns long and counted from 1601, where the Unix epoch is
  // 116444736000000000. The 150 ns add one whole interval and the remaining 50 are dropped.
  EXPECT_EQ(archive_stamp(5, 0, 150), ":5:Some(SystemTime { intervals: 116444736000000001 })");
  EXPECT_EQ(cache_file_name("v1:x").size(), 68u);
  EXPECT_EQ(thumbnail_kind("a/b.Pdf"), ThumbnailKind::pdf);
  EXPECT_EQ(thumbnail_kind("c.MKV"), ThumbnailKind::video);
  EXPECT_EQ(thumbnail_kind("d.Epub"), ThumbnailKind::epub);
  // Picture is the fallback kind.
  EXPECT_EQ(thumbnail_kind("noextension"), ThumbnailKind::picture);
}

// Calls make_thumbnail directly, without the command layer, so the tests can hold the queues'
// permits themselves. Declaration order matters: the router is built from the blocking pool and
// the previews from the cache folder, and destruction runs in reverse.
class ThumbnailQueueTest : public ::testing::Test {
 protected:
  runtime::BlockingPool blocking{2};
  testing_support::TempDir dir;
  testing_support::TempDir cache;
  std::shared_ptr<vfs::Vfs> router = [this] {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking);
    return std::make_shared<router::Router>(std::move(parts));
  }();
  Previews previews{cache.str()};
  pdf_render::RenderPool renders{1};
};

TEST_F(ThumbnailQueueTest, ACachedThumbnailNeedsNoQueueAndAWaiterCanBeCancelled) {
  dir.write("photo.png", png_of(8, 8));
  const std::string path = "local://" + dir.str() + "/photo.png";
  auto control = std::make_shared<vfs::OperationControl>();
  auto made = make_thumbnail(previews, router, control, blocking, renders, path);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  // The four results stay alive to the end of the test and use up both queues. The next call for
  // the same photo could not get a permit, so an answer proves that the cache is consulted before
  // the queue.
  auto local_1 = previews.local_queue().acquire({});
  auto local_2 = previews.local_queue().acquire({});
  auto other_1 = previews.other_queue().acquire({});
  auto other_2 = previews.other_queue().acquire({});
  EXPECT_EQ(make_thumbnail(previews, router, control, blocking, renders, path).value(), *made);

  dir.write("other.png", png_of(8, 8));
  auto waiting = std::make_shared<vfs::OperationControl>();
  // Written by the waiter thread and read after join, so it needs no lock.
  std::optional<base::Result<std::string>> outcome;
  std::thread waiter([&] {
    outcome = make_thumbnail(previews, router, waiting, blocking, renders, "local://" + dir.str() + "/other.png");
  });
  // Cancelling only once the thread is queued makes sure that the wait itself is interrupted, not
  // a call that has yet to reach it.
  ASSERT_TRUE(testing_support::eventually([&] { return previews.local_queue().waiting() == 1; }));
  waiting->cancel();
  waiter.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error().message, "cancelled");
  EXPECT_EQ(previews.local_queue().waiting(), 0u);
  // Both local permits are still held by the test: the cancelled waiter neither took one nor
  // released one that was not its own.
  EXPECT_EQ(previews.local_queue().available(), 0u);
}

TEST_F(ThumbnailQueueTest, TheStoreKeepsTheNewestThousandEntries) {
  const auto now = fs::file_time_type::clock::now();
  // Ages fall as the number rises: 0.png is 2000 hours old, 1.png 1999 and 998.png 1002, so 0.png
  // is the oldest file.
  for (int i = 0; i < 999; ++i) {
    const auto entry = cache.write(std::to_string(i) + ".png", "x");
    fs::last_write_time(entry, now - std::chrono::hours(2000 - i));
  }
  fs::create_directory(cache.path() / "stray");
  // Older than the files, so by age the folder comes ahead of 0.png.
  fs::last_write_time(cache.path() / "stray", now - std::chrono::hours(5000));
  vfs::OperationControl control;
  const std::string target = cache.str() + "/" + cache_file_name("v1:new");
  // The 1,000th entry: nothing goes.
  ASSERT_TRUE(store_thumbnail(cache.str(), target, std::string("png"), control).has_value());
  EXPECT_TRUE(fs::exists(cache.path() / "0.png"));
  // The 1,001st: the oldest file goes (the stray folder counts, but is no file to delete).
  ASSERT_TRUE(store_thumbnail(cache.str(), cache.str() + "/" + cache_file_name("v1:newer"), std::string("png"),
                              control).has_value());
  EXPECT_FALSE(fs::exists(cache.path() / "0.png"));
  EXPECT_TRUE(fs::exists(cache.path() / "1.png"));
  EXPECT_EQ(testing_support::read_file(target), "png");
  // A removed folder is made again; a cancelled store writes nothing.
  fs::remove_all(cache.path());
  ASSERT_TRUE(store_thumbnail(cache.str(), target, std::string("png"), control).has_value());
  // A control of its own, already cancelled before the call.
  vfs::OperationControl cancelled;
  cancelled.cancel();
  // The altered name would show up as a second entry if anything were written; the count below
  // expects just the one stored before.
  EXPECT_EQ(store_thumbnail(cache.str(), target + "2", std::string("png"), cancelled).error().message, "cancelled");
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace preview
