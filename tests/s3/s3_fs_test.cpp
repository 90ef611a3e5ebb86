#include "s3/s3_fs.h"

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "s3/listing.h"
#include "s3/objects.h"
#include "s3_fixture.h"
#include "support/matchers.h"
#include "support/waiting.h"
#include "vfs/operation_control.h"

namespace s3 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::IsOk;

std::shared_ptr<S3Fs> open_fs(testing_support::S3Peer& peer, std::string prefix = "") {
  return std::make_shared<S3Fs>(peer_bucket(peer, std::move(prefix)), runtime::task_pool());
}

std::vector<std::string> names(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name + (entry.is_dir ? "/" : ""));
  return out;
}

std::string read_all(vfs::Vfs& fs, const std::string& path) {
  auto reader = fs.open_read(path);
  if (!reader) return "<" + reader.error().message + ">";
  std::string all;
  char buffer[65536];
  while (true) {
    auto read = (*reader)->read(buffer, sizeof buffer);
    if (!read) return "<" + read.error().message + ">";
    if (*read == 0) return all;
    all.append(buffer, *read);
  }
}

base::Status write_all(vfs::Vfs& fs, const std::string& path, const std::string& content) {
  auto writer = fs.open_write(path);
  if (!writer) return base::fail(writer.error());
  std::size_t done = 0;
  while (done < content.size()) {
    auto wrote = (*writer)->write(content.data() + done, content.size() - done);
    if (!wrote) return base::fail(wrote.error());
    done += *wrote;
  }
  return (*writer)->shutdown();
}

std::size_t count_requests(testing_support::S3Peer& peer, const std::string& method) {
  std::size_t count = 0;
  for (const auto& request : peer.log()) count += request["method"] == method;
  return count;
}

// A listing gives times to the millisecond and a HEAD answer whole seconds: one object listed and looked at
// gives one time, or every check that a listed object is unchanged would fail.
TEST(S3FsTest, AListedObjectAndItsStatGiveOneTime) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  peer.control("put", {{"keys", {"one"}}, {"data", "bytes"}});
  auto fs = open_fs(peer);
  auto listing = fs->list_dir("/");
  ASSERT_THAT(listing, IsOk());
  ASSERT_EQ(listing->size(), 1u);
  auto stat = fs->stat("/one");
  ASSERT_THAT(stat, IsOk());
  ASSERT_TRUE(stat->modified.has_value());
  EXPECT_EQ(listing->front().modified, stat->modified);
}

TEST(S3FsTest, ListingsShowFoldersObjectsAndRenamedClashes) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  peer.control("put", {{"keys", {"top/x", "top/x/", "top/x/inner", "top/x (object)", "top/.hidden", "top/empty/"}},
                       {"data", ""}});
  auto fs = open_fs(peer, "top/");
  auto listing = fs->list_dir("/");
  ASSERT_THAT(listing, IsOk());
  EXPECT_THAT(names(*listing), ElementsAre("empty/", "x/", ".hidden", "x (object)", "x (object) (2)"));
  for (const auto& entry : *listing) {
    if (entry.name == "x (object) (2)") {
      EXPECT_EQ(entry.path, "/x");
    }
  }
  EXPECT_THAT(names(fs->list_dir("/x/").value()), ElementsAre("inner"));
  EXPECT_TRUE(fs->list_dir("/nothing/")->empty());

  EXPECT_EQ(fs->stat("/x")->is_dir, false);
  EXPECT_EQ(fs->stat("/x/")->path, "/x/");
  EXPECT_EQ(fs->resolve("/empty").value(), "/empty/");
  EXPECT_EQ(fs->stat("/nothing").error().message, "S3: HTTP 404: bucket or folder not found");
  EXPECT_EQ(fs->try_stat("/nothing").value(), std::nullopt);
  EXPECT_EQ(fs->stat("/")->name, "/");

  // A delimited listing rolls the marker into its common prefix; the folder's own listing shows it.
  peer.put("top/bad/", "content");
  EXPECT_EQ(fs->list_dir("/bad/").error().message,
            "S3: a non-empty object ending in '/' cannot be represented as a folder; use the provider console");
  peer.control("delete", {{"key", "top/bad/"}});
  peer.put("top//b", "1");
  EXPECT_EQ(fs->list_dir("/").error().message,
            "S3: keys with empty, dot or control-character path components cannot be represented in this folder "
            "view");
  peer.control("delete", {{"key", "top//b"}});
  peer.fault({{"list", true},
              {"listing", "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>top/x/deep/y</Key>"
                          "<Size>1</Size></Contents></ListBucketResult>"}});
  EXPECT_EQ(fs->list_dir("/").error().message, "S3: server ignored the folder delimiter");
}

TEST(S3FsTest, NavigationFollowsTheFolderForm) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  auto fs = open_fs(peer);
  EXPECT_EQ(fs->parent("/").value(), std::nullopt);
  EXPECT_EQ(fs->parent("/a").value(), "/");
  EXPECT_EQ(fs->parent("/a/b/").value(), "/a/");
  EXPECT_EQ(fs->join("/a", "b").value(), "/a/b");
  EXPECT_EQ(fs->join("/a/", "b").value(), "/a/b");
  EXPECT_THAT(fs->join("/a/", "..").error().message, HasSubstr("invalid name: "));
  EXPECT_EQ(fs->breadcrumb_parent("/a/b"), "/a/");
  EXPECT_EQ(fs->breadcrumb_parent("/a"), "/");
  EXPECT_EQ(fs->breadcrumb_parent("/"), std::nullopt);
  EXPECT_TRUE(fs->is_same_or_inside("/a/b", "/a/"));
  EXPECT_TRUE(fs->is_same_or_inside("/a", "/a"));
  EXPECT_FALSE(fs->is_same_or_inside("/a/b", "/a"));
  EXPECT_FALSE(fs->is_same_or_inside("/ab/", "/a/"));
  EXPECT_FALSE(key_in_prefix("x", ""));
  EXPECT_THAT(fs->places(), ElementsAre(vfs::Place{"home", "media", "/"}));
}

TEST(S3FsTest, WritesAreConditionalAndReadsGetTheVersionSeen) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  auto fs = open_fs(peer);
  std::string big(50 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  ASSERT_THAT(write_all(*fs, "/big.bin", big), IsOk());
  ASSERT_THAT(write_all(*fs, "/empty", ""), IsOk());
  auto objects = peer.objects();
  EXPECT_EQ(objects["big.bin"]["sha256"], sha256_hex(big));
  EXPECT_EQ(objects["empty"]["size"], 0);
  EXPECT_EQ(read_all(*fs, "/big.bin") == big, true);
  EXPECT_EQ(read_all(*fs, "/empty"), "");
  {
    auto guard = fs->bucket_access().written_etags->lock.lock();
    EXPECT_EQ(fs->bucket_access().written_etags->etags.size(), 2u);
  }

  EXPECT_EQ(fs->open_write("/big.bin").error().message, "S3: destination already exists");
  EXPECT_EQ(fs->open_write("/folder/").error().message, "S3: choose an object name");

  // Another client takes the key between our HEAD and our PUT.
  peer.fault({{"method", "PUT"}, {"key", "race"}, {"before", {{{"put", "race"}, {"data", "theirs"}}}}});
  EXPECT_EQ(write_all(*fs, "/race", "ours").error().message,
            "S3: HTTP 412 (PreconditionFailed): Destination already exists or the object changed. No overwrite was "
            "attempted.");
  EXPECT_EQ(read_all(*fs, "/race"), "theirs");

  peer.fault({{"method", "GET"}, {"key", "race"}, {"status_override", 206}});
  EXPECT_EQ(read_all(*fs, "/race"), "<S3: expected a complete object download>");
  peer.fault({{"method", "PUT"}, {"key", "no-etag"}, {"no_etag", true}});
  EXPECT_EQ(write_all(*fs, "/no-etag", "x").error().message,
            "S3: upload completed without an ETag; inspect the object before retrying");

  const std::size_t deletes = count_requests(peer, "DELETE");
  EXPECT_EQ(delete_object(fs->bucket_access(), "/race", "W/\"x\"").error().message,
            "S3: cannot safely delete an object without a strong ETag");
  EXPECT_EQ(delete_object(fs->bucket_access(), "/race", "").error().message,
            "S3: cannot safely delete an object without a strong ETag");
  EXPECT_EQ(count_requests(peer, "DELETE"), deletes);
}

TEST(S3FsTest, AnUploadCancelledDuringItsPutIsDeletedAgain) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  auto fs = open_fs(peer);
  peer.fault({{"method", "PUT"}, {"key", "late"}, {"hold", "put"}});
  auto writer = fs->open_write_for_transfer("/late");
  ASSERT_THAT(writer, IsOk());
  ASSERT_THAT(writer->stream->write("abc", 3), IsOk());
  auto finished = std::async(std::launch::async, [&] { return writer->stream->shutdown(); });
  ASSERT_TRUE(testing_support::eventually([&] { return peer.control("held") == nlohmann::json({"put"}); }));
  writer->flags->cancelled = true;
  peer.control("release", {{"name", "put"}});
  const auto outcome = finished.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "cancelled");
  EXPECT_FALSE(peer.objects().contains("late"));
}

TEST(S3FsTest, FolderDeletesCheckEveryEtagFirstAndReportNewKeys) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  auto fs = open_fs(peer);
  peer.control("put", {{"keys", {"d/", "d/a", "d/b", "d/c"}}, {"data", "1"}});
  peer.control("put", {{"key", "d/"}, {"data", ""}});

  // The stat probe and the whole listing both see the weak tag.
  peer.fault({{"list", true}, {"times", 2}, {"etag_key", "d/c"}, {"etag", "W/\"weak\""}});
  EXPECT_EQ(fs->delete_entry("/d", vfs::FolderDelete::with_contents).error().message,
            "S3: source deletion needs strong ETags");
  EXPECT_EQ(peer.objects().size(), 4u);

  peer.fault({{"method", "DELETE"}, {"key", "d/b"}, {"before", {{{"put", "d/b"}, {"data", "changed"}}}}});
  EXPECT_THAT(fs->delete_entry("/d/", vfs::FolderDelete::with_contents).error().message, HasSubstr("HTTP 412"));
  EXPECT_EQ(peer.objects().size(), 2u);  // d/ and d/a went first; d/b changed and d/c stay

  peer.fault({{"method", "DELETE"}, {"key", "d/c"}, {"before", {{{"put", "d/new"}, {"data", "n"}}}}});
  EXPECT_EQ(fs->delete_entry("/d/", vfs::FolderDelete::with_contents).error().message,
            "S3: new objects remain in this prefix; refresh before deleting again");
  EXPECT_TRUE(peer.objects().contains("d/new"));

  EXPECT_EQ(fs->delete_entry("/d", vfs::FolderDelete::only_if_empty).error().kind, base::ErrorKind::not_empty);
  ASSERT_THAT(fs->delete_entry("/d/new", vfs::FolderDelete::only_if_empty), IsOk());
  EXPECT_TRUE(peer.objects().empty());
  EXPECT_EQ(fs->delete_entry("/", vfs::FolderDelete::with_contents).error().message,
            "S3: the connection root cannot be deleted");
}

TEST(S3FsTest, CreateDirWritesOneMarkerAndNeverOverwrites) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  auto fs = open_fs(peer, "p/");
  ASSERT_THAT(fs->create_dir("/a"), IsOk());
  EXPECT_EQ(peer.objects()["p/a/"]["size"], 0);
  EXPECT_EQ(fs->create_dir("/a/").error().message, "S3: destination already exists");
  peer.put("p/o", "1");
  EXPECT_EQ(fs->create_dir("/o").error().message, "S3: destination already exists");
  EXPECT_EQ(fs->create_dir("/").error().message, "S3: the connection root cannot be changed");
  ASSERT_THAT(fs->create_file("/a/new", std::nullopt), IsOk());
  EXPECT_EQ(peer.objects()["p/a/new"]["size"], 0);
}

TEST(S3FsTest, MovesRemoveOnlyUnchangedSourcesAndCleanUpOnlyOwnOutput) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  auto fs = open_fs(peer);
  peer.put("a", "alpha");
  ASSERT_THAT(fs->rename("/a", "/b"), IsOk());
  EXPECT_FALSE(peer.objects().contains("a"));
  EXPECT_EQ(read_all(*fs, "/b"), "alpha");

  peer.fault({{"method", "DELETE"}, {"key", "b"}, {"before", {{{"put", "b"}, {"data", "changed"}}}}});
  vfs::OperationControl control;
  auto moved = fs->move_within("/b", "/c", control);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message,
            "Copied to /c, but original could not be removed: S3: HTTP 412 (PreconditionFailed): Destination "
            "already exists or the object changed. No overwrite was attempted.");
  EXPECT_EQ(read_all(*fs, "/b"), "changed");

  peer.control("put", {{"keys", {"src/", "src/1", "src/sub/", "src/sub/2", "src/3"}}, {"data", ""}});
  EXPECT_EQ(fs->copy_within("/src", "/src/in", control).error().message, "S3: cannot copy a prefix inside itself");
  peer.fault({{"method", "PUT"}, {"key", "dst/sub/2"}, {"status", 500}});
  EXPECT_THAT(fs->copy_within("/src/", "/dst/", control).error().message,
              HasSubstr("S3: HTTP 500: Check the S3 endpoint, region and permissions."));
  const auto after_failure = peer.objects();
  for (const auto& [key, value] : after_failure.items()) EXPECT_FALSE(key.starts_with("dst")) << key;
  ASSERT_THAT(fs->copy_within("/src/", "/dst/", control), IsOk());
  EXPECT_TRUE(peer.objects().contains("dst/sub/2"));

  EXPECT_EQ(fs->cleanup_output("/src/1").error().message,
            "S3: output ownership could not be established; no objects were removed");
  const std::size_t before = peer.log().size();
  ASSERT_THAT(fs->cleanup_output("/dst"), IsOk());
  std::vector<std::string> deleted;
  const auto log = peer.log();
  for (std::size_t i = before; i < log.size(); ++i) {
    if (log[i]["method"] == "DELETE") deleted.push_back(log[i]["path"]);
  }
  EXPECT_THAT(deleted, ElementsAre("/media/dst/sub/2", "/media/dst/sub/", "/media/dst/1", "/media/dst/3",
                                   "/media/dst/"));
}

}  // namespace
}  // namespace s3
