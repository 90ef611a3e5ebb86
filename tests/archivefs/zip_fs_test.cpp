/*
 * Exercises reading archives as a read-only file system: listing, path lookup, tree walks, member
 * reads and the errors they give. Most tests build a real archive in a temporary folder with
 * command line tools or byte by byte, open a ZipFS on it and compare what comes back. A listing
 * table is built from the archive and then used to open members, so several tests change, remove
 * or damage the archive to see which step notices. The chunk stream tests run a producer thread
 * against a bounded queue and check how dropping or cancelling the consumer ends both sides.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_formats/chunk_stream.h"
#include "archive_formats/zip_reader.h"
#include "archivefs/zip_fs.h"
#include "fixtures.h"
#include "runtime/pool.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "vfs/operation_control.h"

namespace archivefs {
namespace {

using archive_formats::testing::read_path;
using archive_formats::testing::run;
using archive_formats::testing::shell_quote;
using archive_formats::testing::tar_end;
using archive_formats::testing::tar_record;
using ::testing::ElementsAre;

// Keeps the order of the entries, so that ElementsAre on the result also checks the sorting.
std::vector<std::string> names(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) result.push_back(entry.name);
  return result;
}

/// A ZIP (under a name without archive extension) of folders A and a, files b.txt and B.txt, a hidden file
/// and a nested document.
class ZipFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A and a, like b.txt and B.txt, differ only in case, so the temporary folder must be on a
    // case-sensitive file system.
    dir_.write("src/A/x", "x");
    dir_.write("src/a/y", "y");
    dir_.write("src/b.txt", "b");
    dir_.write("src/B.txt", "B");
    dir_.write("src/.profile", "p");
    dir_.write("src/docs/readme.txt", "read me");
    // The archive is written beside src, not into it, so that zip does not pack its own output.
    run("cd " + shell_quote(dir_.str() + "/src") + " && zip -q -r ../backup.bin .");
    archive_ = dir_.str() + "/backup.bin";
    fs_ = std::make_shared<ZipFS>(archive_, archive_formats::testing::reader_pool());
  }

  testing_support::TempDir dir_;
  std::string archive_;
  std::shared_ptr<ZipFS> fs_;
};

TEST_F(ZipFsTest, ListsFoldersFirstThenByLowerCaseName) {
  auto root = fs_->list_dir("/");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  // Names equal in lower case still need a fixed order: A comes before a, and B.txt before b.txt.
  // The indexes used below rely on it, with .profile at 3, B.txt at 4 and b.txt at 5.
  EXPECT_THAT(names(*root), ElementsAre("A", "a", "docs", ".profile", "B.txt", "b.txt"));
  EXPECT_TRUE((*root)[3].hidden);
  EXPECT_EQ((*root)[0].child_count, 1u);
  // Files have no child count at all, which differs from a folder with a count of zero.
  EXPECT_EQ((*root)[4].child_count, std::nullopt);
  EXPECT_EQ((*root)[5].path, "/b.txt");
  auto file = fs_->list_dir("/b.txt");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, archive_ + ": /b.txt: not a folder");
}

TEST_F(ZipFsTest, StatsAndResolvesInnerPaths) {
  auto root = fs_->stat("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->name, "/");
  EXPECT_TRUE(root->is_dir);
  // Counts direct children only: three folders and three files, not readme.txt, x or y.
  EXPECT_EQ(root->child_count, 6u);
  // stat takes a path as it stands and does not drop the trailing slash; resolve is the call that
  // normalises.
  EXPECT_FALSE(fs_->stat("/docs/").has_value());
  EXPECT_TRUE(fs_->exists("/docs/readme.txt"));
  EXPECT_FALSE(fs_->exists("/docs/missing"));
  // Goes into docs, back to the root and into docs again, skipping the dot and the doubled slash.
  // A ".." at the root stays at the root, and a normalised path must also exist.
  EXPECT_EQ(fs_->resolve("docs/./../docs//readme.txt"), "/docs/readme.txt");
  EXPECT_EQ(fs_->resolve(".."), "/");
  auto missing = fs_->resolve("/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, archive_ + ": /missing: no such file or folder");
  EXPECT_EQ(fs_->parent("/docs/readme.txt"), std::optional<std::string>("/docs"));
  EXPECT_EQ(fs_->file_metadata("/docs/readme.txt"), 7u);
}

TEST_F(ZipFsTest, ReadsMembersAndRefusesFolders) {
  EXPECT_EQ(read_path(*fs_, "/docs/readme.txt"), "read me");
  auto folder = fs_->open_read("/");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, archive_ + ": /: not a file");
  auto link = fs_->read_link("/b.txt");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message, archive_ + ": /b.txt: not a symbolic link");
}

TEST_F(ZipFsTest, WalksTheTree) {
  // Twelve bytes: five files of one byte and the seven of "read me". Then come six files, three
  // folders without the root, and the partial flag.
  EXPECT_EQ(fs_->walk("/", archive_formats::testing::reader_pool(), {}), (vfs::FolderSize{12, 6, 3, false}));
  EXPECT_EQ(fs_->walk("/docs/readme.txt", archive_formats::testing::reader_pool(), {}), (vfs::FolderSize{7, 1, 0, false}));
  std::stop_source stop;
  stop.request_stop();
  // A walk stopped before it starts returns the empty result, with the partial flag unset.
  EXPECT_EQ(fs_->walk("/", archive_formats::testing::reader_pool(), stop.get_token()), vfs::FolderSize{});
  // Constructing a ZipFS on a missing file does not fail; the error appears when the archive is
  // needed. walk and exists have no way to report it and answer with an empty size and false,
  // while list_dir passes the message on.
  ZipFS unreadable(dir_.str() + "/missing.zip", archive_formats::testing::reader_pool());
  EXPECT_EQ(unreadable.walk("/", archive_formats::testing::reader_pool(), {}), vfs::FolderSize{});
  EXPECT_FALSE(unreadable.exists("/"));
  auto listing = unreadable.list_dir("/");
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().message,
            "cannot read " + dir_.str() + "/missing.zip: No such file or directory (os error 2)");
}

TEST_F(ZipFsTest, RefusesEveryChange) {
  vfs::OperationControl control;
  // Wrapping the calls as functions returning a Status lets one loop check them. open_write yields
  // a writer on success, so its value is mapped away. The source of move_within does not exist,
  // yet the same read-only message is expected, so the refusal must take precedence over a missing
  // path.
  const std::vector<std::pair<const char*, std::function<base::Status()>>> changes{
      {"create_dir", [&] { return fs_->create_dir("/new"); }},
      {"create_file", [&] { return fs_->create_file("/new", std::nullopt); }},
      {"delete", [&] { return fs_->delete_entry("/b.txt", vfs::FolderDelete::with_contents); }},
      {"rename", [&] { return fs_->rename("/b.txt", "/c.txt"); }},
      {"copy_within", [&] { return fs_->copy_within("/b.txt", "/c.txt", control); }},
      {"copy_entries", [&] { return fs_->copy_entries("/b.txt", "/c.txt", control, vfs::LossPolicy::refuse); }},
      {"move_within", [&] { return fs_->move_within("/missing", "/c.txt", control); }},
      {"open_write", [&] { return base::Status(fs_->open_write("/c.txt").map([](auto&&) {})); }},
      {"set_permissions", [&] { return fs_->set_permissions("/b.txt", 0644); }},
      {"trash", [&] { return fs_->trash({"/b.txt"}); }},
      {"empty_trash", [&] { return fs_->empty_trash(); }},
      {"create_symlink", [&] { return fs_->create_symlink("/b.txt", "/l"); }},
  };
  for (const auto& [name, change] : changes) {
    const base::Status outcome = change();
    ASSERT_FALSE(outcome.has_value()) << name;
    EXPECT_EQ(outcome.error().message, "ZipFS is currently read-only") << name;
  }
  EXPECT_EQ(fs_->capabilities("/"), vfs::Capabilities{});
}

TEST(ZipFsTables, RebuildWhenTheArchiveChangesAndBuildOnceForConcurrentCallers) {
  testing_support::TempDir dir;
  dir.write("a.tar", tar_record("one.txt", '0', "first") + tar_end());
  const std::string archive = dir.str() + "/a.tar";
  ZipFS fs(archive, archive_formats::testing::reader_pool());

  // Both first listings share one build: a TAR listing takes exactly one listing generation.
  const std::uint64_t before = archive_formats::formats::LISTING_GENERATION.load();
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) callers.emplace_back([&fs] { EXPECT_TRUE(fs.list_dir("/").has_value()); });
  for (auto& caller : callers) caller.join();
  // One build serves both callers whether their calls overlap or run one after the other, because
  // the archive does not change between them.
  EXPECT_EQ(archive_formats::formats::LISTING_GENERATION.load(), before + 1);

  auto held = fs.open_table();
  ASSERT_TRUE(held.has_value());
  // Same length, other content and time: the held table no longer matches the file.
  dir.write("a.tar", tar_record("two.txt", '0', "later") + tar_end());
  // Setting the time explicitly makes the change visible even if both writes fall within one clock
  // tick; the size cannot reveal it, since both names and both contents have equal lengths.
  run("touch -d @1000 " + shell_quote(archive));
  // A table held by the caller is checked against the file but not rebuilt, so opening through it
  // fails. The list_dir call below fetches its own table and therefore sees the new content.
  auto stale = fs.open_member(*held, "/one.txt");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message, archive + ": /one.txt: archive changed while opening this member");

  auto listing = fs.list_dir("/");
  ASSERT_TRUE(listing.has_value());
  EXPECT_THAT(names(*listing), ElementsAre("two.txt"));
  EXPECT_EQ(read_path(fs, "/two.txt"), "later");
}

TEST(ZipFsMembers, ChecksSizesAgainstTheDirectory) {
  testing_support::TempDir dir;
  run("cd " + shell_quote(dir.str()) + " && python3 -c \"import zipfile; z=zipfile.ZipFile('s.zip','w'); "
      "z.writestr('a.txt', 'abcdef'); z.close()\"");
  const std::string original = testing_support::read_file(dir.path() / "s.zip");
  // The uncompressed size in the central directory says 3, then 10, for 6 stored bytes.
  for (const auto& [declared, message] : std::vector<std::pair<char, std::string>>{
           {3, "corrupt archive (member exceeds its declared size)"}, {10, "corrupt archive (member size mismatch)"}}) {
    std::string bytes = original;
    // The uncompressed size is at offset 24 of a central directory entry, low byte first, so one
    // byte is enough to change it. The compressed size and the local header still say 6. With 3
    // declared the reader meets more data than promised; with 10 the data ends four bytes early.
    bytes[bytes.find("PK\x01\x02") + 24] = declared;
    dir.write("s.zip", bytes);
    ZipFS fs(dir.str() + "/s.zip", archive_formats::testing::reader_pool());
    auto read = read_path(fs, "/a.txt");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, message);
  }
}

TEST(ZipFsMembers, RefusesEncryptedMembers) {
  testing_support::TempDir dir;
  dir.write("src/secret.txt", "s");
  run("cd " + shell_quote(dir.str() + "/src") + " && zip -q -P abc ../c.zip secret.txt");
  ZipFS fs(dir.str() + "/c.zip", archive_formats::testing::reader_pool());
  // The refusal comes from open_read itself, before any data is requested.
  auto read = fs.open_read("/secret.txt");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, dir.str() + "/c.zip: /secret.txt: encrypted members are not supported");
}

TEST(ZipFsMembers, ReadsCompressedTarsUpToTheLeadInLimit) {
  // The limit of 256 MiB is inclusive. One byte more is refused, and the message still says 256
  // because it shows whole MiB.
  EXPECT_TRUE(check_lead_in(268'435'456).has_value());
  auto refused = check_lead_in(268'435'457);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "too far into a compressed archive to read here (after 256 MiB of other data)");
  EXPECT_EQ(check_lead_in(300ull << 20).error().message,
            "too far into a compressed archive to read here (after 300 MiB of other data)");

  // The second member's data begins exactly 256 MiB into the decompressed stream.
  testing_support::TempDir dir;
  // The 1024 bytes left out are the two 512-byte headers: 512 + first_size + 512 = 268435456.
  // first_size is a multiple of 512, so the first member needs no padding.
  const std::uint64_t first_size = 268'435'456 - 1024;
  // Rewrite the size field of the first header for the large member.
  std::string big = tar_record("zeros", '0', "");
  {
    char field[12];
    std::uint64_t value = first_size;
    // Fills eleven octal digits from the right, three bits at a time, leaving leading zeros;
    // first_size becomes 01777776000.
    for (int i = 10; i >= 0; --i, value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
    field[11] = '\0';
    std::memcpy(big.data() + 124, field, 12);
    // The checksum is taken with its own eight bytes counted as spaces, and after the size has
    // been set, because the sum covers that field too.
    std::memset(big.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(big[i]);
    // Six octal digits always suffice, as 512 bytes of at most 255 add up to 130560, below 8^6 =
    // 262144. A NUL follows, and the last of the eight spaces stays.
    for (int i = 153; i >= 148; --i, sum >>= 3) big[i] = static_cast<char>('0' + (sum & 7));
    big[154] = '\0';
  }
  dir.write("first", big.substr(0, 512));
  dir.write("second", tar_record("after.txt", '0', "after") + tar_end());
  const std::string archive = dir.str() + "/far.tar.gz";
  // The zeros are piped straight into gzip, so the large member is never stored uncompressed on
  // disk.
  run("(cat " + shell_quote(dir.str() + "/first") + "; head -c " + std::to_string(first_size) + " /dev/zero; cat " +
      shell_quote(dir.str() + "/second") + ") | gzip -1 > " + shell_quote(archive));
  ZipFS fs(archive, archive_formats::testing::reader_pool());
  EXPECT_EQ(read_path(fs, "/after.txt"), "after");
}

// A slow consumer holds its reader at four queued chunks; dropping the stream ends the reader at its next
// chunk instead of letting it decode the rest of the member.
TEST(ChunkStreams, DroppingTheStreamStopsTheReader) {
  // A source without an end that counts the bytes it hands out, so the count shows how far the
  // reader thread got. The counter is atomic because that thread updates it, and it must outlive
  // the reader.
  class Endless final : public vfs::ByteReader {
   public:
    explicit Endless(std::atomic<std::uint64_t>& delivered) : delivered_(delivered) {}
    base::Result<std::size_t> read(char* buffer, std::size_t size) override {
      std::fill_n(buffer, size, 'z');
      delivered_ += size;
      return size;
    }

   private:
    std::atomic<std::uint64_t>& delivered_;
  };
  std::atomic<std::uint64_t> delivered{0};
  auto [sender, receiver] = runtime::Channel<archive_formats::formats::ChunkMessage>(archive_formats::formats::kChunkQueue);
  std::thread reader([&delivered, sender = std::move(sender)]() mutable {
    // pump_member receives a function that opens the reader, so the source is created by the pump
    // on the reader thread.
    archive_formats::formats::pump_member([&delivered]() -> base::Result<std::unique_ptr<vfs::ByteReader>> {
      return std::make_unique<Endless>(delivered);
    }, archive_formats::formats::ChunkSender(std::uint64_t{1} << 30, std::move(sender)));
  });
  {
    // The stream must be gone before the join below. While it lives unread, the full queue keeps
    // the reader thread blocked and the join would not return.
    archive_formats::formats::ChunkStream stream(std::move(receiver));
    std::string head(10 * 1024, '\0');
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so the loop continues until the 10 KiB are
    // complete.
    while (filled < head.size()) {
      auto got = stream.read(head.data() + filled, head.size() - filled);
      ASSERT_TRUE(got.has_value());
      filled += *got;
    }
    EXPECT_EQ(head, std::string(head.size(), 'z'));
  }
  reader.join();
  // The one chunk taken, four queued, and the one whose send found the stream gone.
  EXPECT_LE(delivered.load(), 6u * archive_formats::formats::kChunkSize);
}

// A copy waiting for a chunk that a stuck reader does not send is freed by its cancel, and the reader ends
// at its next chunk.
TEST(ChunkStreams, AWaitingReadEndsOnTheCopysCancel) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  base::Status pumped;
  auto [sender, receiver] = runtime::Channel<archive_formats::formats::ChunkMessage>(archive_formats::formats::kChunkQueue);
  std::thread reader([&, sender = std::move(sender)]() mutable {
    archive_formats::formats::ChunkSender chunks(std::nullopt, std::move(sender));
    std::unique_lock lock(mutex);
    // The predicate keeps the thread waiting through spurious wake-ups and lets it pass at once if
    // the release came first.
    changed.wait(lock, [&] { return released; });
    pumped = chunks.write("late");
  });
  auto flags = std::make_shared<vfs::TransferFlags>();
  archive_formats::formats::ChunkStream stream(std::move(receiver), flags);
  // The cancel comes once the read waits for its chunk (the reader thread waits for its release).
  std::thread canceller([&flags] {
    EXPECT_TRUE(testing_support::eventually_quiet());
    flags->cancelled.store(true);
  });
  char buffer[16];
  auto got = stream.read(buffer, sizeof buffer);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, base::ErrorKind::cancelled);
  EXPECT_EQ(got.error().message, "cancelled");
  {
    // Released only after the read has returned, so the cancel alone must have ended it. The flag
    // changes under the mutex so that the waiting thread cannot miss it.
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  reader.join();
  // pumped is read after the join, when the reader thread can no longer write it. The stream
  // object still exists at this point, so it is the cancelled read that closed the channel, not
  // its destruction.
  ASSERT_FALSE(pumped.has_value());
  EXPECT_EQ(pumped.error().message, "reader closed");
  // The cancel is reported once; a further read gives zero bytes, the end of the stream.
  EXPECT_EQ(stream.read(buffer, sizeof buffer), std::size_t{0});
}

// Transfer streams of member readers carry the flags; members served without a reader read as usual.
TEST(ChunkStreams, TransferReadersOfArchiveMembersCarryTheirFlags) {
  testing_support::TempDir dir;
  dir.write("src/a.txt", std::string(200'000, 'a'));
  run("cd " + shell_quote(dir.str() + "/src") + " && zip -q ../m.zip a.txt");
  ZipFS fs(dir.str() + "/m.zip", archive_formats::testing::reader_pool());
  auto transfer = fs.open_read_for_transfer("/a.txt");
  ASSERT_TRUE(transfer.has_value()) << transfer.error().message;
  ASSERT_TRUE(transfer->flags);
  EXPECT_EQ(archive_formats::testing::read_all(*transfer->stream), std::string(200'000, 'a'));
  auto cancelled = fs.open_read_for_transfer("/a.txt");
  ASSERT_TRUE(cancelled.has_value());
  // Set before any read, so the first one must report the cancel although the member has data to
  // give.
  cancelled->flags->cancelled.store(true);
  char buffer[16];
  auto got = cancelled->stream->read(buffer, sizeof buffer);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, base::ErrorKind::cancelled);
}

}  // namespace
}  // namespace archivefs

namespace archivefs {
namespace {

// Small readmes and images near the top of a compressed TAR are kept from the listing and read from memory.
TEST(ZipFsContents, HoldsSmallTopMembersOfCompressedTars) {
  testing_support::TempDir dir;
  // A process-wide total of held bytes, compared with its earlier value here and again after the
  // block.
  const std::uint64_t before = archive_formats::formats::CACHED_CONTENT_BYTES.load();
  std::string tar;
  // Only the first two members are expected to be held. The second logo lies two folders deep, the
  // photo has 13 MiB, and readme.en.md comes after it, more than 15 MiB into the TAR.
  tar += tar_record("readme.md", '0', std::string(100 * 1024, 'r'));
  tar += tar_record("img/logo.png", '0', std::string(2 << 20, 'l'));
  tar += tar_record("a/b/logo.png", '0', "deep");
  tar += tar_record("photo.jpg", '0', std::string(13 << 20, 'p'));
  tar += tar_record("readme.en.md", '0', "en");
  dir.write("c.tar", tar + tar_end());
  const std::string archive = dir.str() + "/c.tar.gz";
  run("gzip -1 -c " + shell_quote(dir.str() + "/c.tar") + " > " + shell_quote(archive));
  {
    ZipFS fs(archive, archive_formats::testing::reader_pool());
    auto table = fs.open_table();
    ASSERT_TRUE(table.has_value()) << table.error().message;
    std::set<std::string> held;
    for (const auto& [path, content] : (*table)->listing.contents) held.insert(path);
    EXPECT_EQ(held, (std::set<std::string>{"/readme.md", "/img/logo.png"}));
    // 102400 bytes of readme and 2097152 of logo. The total must fall back once both the file
    // system and the table, which go out of scope together, are released.
    EXPECT_EQ(archive_formats::formats::CACHED_CONTENT_BYTES.load(), before + 100 * 1024 + (2 << 20));
    // Held bytes are served without the archive.
    std::filesystem::remove(archive);
    auto reader = fs.open_member(*table, "/readme.md");
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(archive_formats::testing::read_all(**reader), std::string(100 * 1024, 'r'));
  }
  EXPECT_EQ(archive_formats::formats::CACHED_CONTENT_BYTES.load(), before);
}

/// A stored ZIP written byte by byte: each body is a local header and its data, one after another; each
/// central entry names a body by its index and may point `shift` bytes past that body's local header.
struct ZipBody {
  std::string name;
  std::string data;
};
// The name goes into the central entry and may differ from the one in the body's local header, so
// several entries can name one body. A shift of 0 gives an ordinary entry.
struct ZipName {
  std::string name;
  std::size_t body = 0;
  std::uint32_t shift = 0;
};

// Writes the lowest `bytes` bytes of the value, least significant first: le(20, 2) gives 0x14
// 0x00. Higher bytes are dropped silently, and `bytes` must not exceed 8, the width of the value.
std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The CRC-32 that ZIP uses, computed bit by bit without a table. Empty data gives 0.
std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : data) {
    crc ^= byte;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Writes the bodies, then the central directory, then the end record. Each entry's body index must
// be valid, as it is not checked. The sizes and checksum of an entry come from its body, so apart
// from a chosen shift or a repeated body the archive is consistent.
std::string stored_zip(const std::vector<ZipBody>& bodies, const std::vector<ZipName>& names) {
  std::string out;
  std::vector<std::size_t> offsets;
  for (const ZipBody& body : bodies) {
    // Taken before the header is appended, so it is the position of the header and not of the
    // data.
    offsets.push_back(out.size());
    out += "PK\x03\x04" + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc32_of(body.data), 4) +
           le(body.data.size(), 4) + le(body.data.size(), 4) + le(body.name.size(), 2) + le(0, 2) + body.name +
           body.data;
  }
  const std::size_t directory = out.size();
  for (const ZipName& entry : names) {
    const ZipBody& body = bodies[entry.body];
    out += "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc32_of(body.data), 4) +
           le(body.data.size(), 4) + le(body.data.size(), 4) + le(entry.name.size(), 2) + le(0, 2) + le(0, 2) +
           le(0, 2) + le(0, 2) + le(0, 4) + le(offsets[entry.body] + entry.shift, 4) + entry.name;
  }
  // The sizes are evaluated before the append, so out.size() - directory covers the central
  // entries without this end record.
  out += "PK\x05\x06" + le(0, 2) + le(0, 2) + le(names.size(), 2) + le(names.size(), 2) +
         le(out.size() - directory, 4) + le(directory, 4) + le(0, 2);
  return out;
}

TEST(ZipFsMembers, RefusesMembersThatShareTheirData) {
  struct Case {
    const char* title;
    std::vector<ZipBody> bodies;
    std::vector<ZipName> names;
    std::set<std::string> refused;  ///< the members whose reading is refused; the others read their body
  };
  // Each body takes 36 bytes: 30 of fixed header, 1 of name and 5 of data. So a fills bytes 0 to
  // 35 and b 36 to 71, and a shift of 33 lands on the third data byte of a.
  const std::vector<ZipBody> two{{"a", "alpha"}, {"b", "bravo"}};
  // Every member that takes part in an overlap is refused, not just the later one, and the order
  // of the directory must not matter. In the last case a shares nothing and stays readable.
  const std::vector<Case> cases = {
      {"members one after another", two, {{"a", 0}, {"b", 1}}, {}},
      {"three names on one member", two, {{"a", 0}, {"x", 0}, {"y", 0}, {"b", 1}}, {"/a", "/x", "/y"}},
      // z's stretch (its header and a's five bytes, 33 bytes into a) reaches into b's header as well.
      {"a member starting inside another's data", two, {{"a", 0}, {"z", 0, 33}, {"b", 1}}, {"/a", "/z", "/b"}},
      {"the same member listed twice, in reverse order", two, {{"b", 1}, {"a", 0}, {"again", 1}}, {"/b", "/again"}},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    dir.write("s.zip", stored_zip(c.bodies, c.names));
    ZipFS fs(dir.str() + "/s.zip", archive_formats::testing::reader_pool());
    auto listed = fs.list_dir("/");
    ASSERT_TRUE(listed.has_value()) << c.title << ": " << listed.error().message;
    // Sharing data affects reading alone: the listing still shows each name.
    EXPECT_EQ(listed->size(), c.names.size()) << c.title;
    for (const ZipName& entry : c.names) {
      auto read = read_path(fs, "/" + entry.name);
      if (c.refused.contains("/" + entry.name)) {
        ASSERT_FALSE(read.has_value()) << c.title << ": " << entry.name;
        EXPECT_EQ(read.error().message, archive_formats::zip::kSharedData) << c.title << ": " << entry.name;
        EXPECT_EQ(read.error().kind, base::ErrorKind::invalid_input) << c.title;
      } else {
        EXPECT_EQ(read, c.bodies[entry.body].data) << c.title << ": " << entry.name;
      }
    }
  }
}

TEST(ZipFsListing, AListingStoppedByItsBudgetStreamsAsPartial) {
  testing_support::TempDir dir;
  std::string tar;
  for (int i = 0; i < 6; ++i) tar += tar_record("f" + std::to_string(i), '0', "");
  dir.write("a.tar", tar + tar_end());
  // Five items taken before a sixth is seen: partial. Seven allowed: the end of the archive is reached.
  for (const std::uint64_t max_items : {std::uint64_t{5}, std::uint64_t{7}}) {
    archive_formats::formats::BudgetSettings budget;
    budget.max_items = max_items;
    ZipFS fs(dir.str() + "/a.tar", archive_formats::testing::reader_pool(), budget);
    auto stream = fs.list_dir_stream("/");
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    // next() returns an optional around a result: an empty optional is the end of the stream, and
    // a result without a value is an error. Both are ruled out before the double dereference
    // below.
    auto item = (*stream)->next();
    ASSERT_TRUE(item && item->has_value());
    const vfs::ListingBatch& batch = **item;
    // complete is set in both runs, while partial tells whether the budget cut the listing short.
    // With 5 items allowed five entries arrive and partial is set; with 7 all six arrive and it is
    // not.
    EXPECT_TRUE(batch.complete);
    EXPECT_EQ(batch.partial, max_items == 5) << max_items;
    EXPECT_EQ(batch.entries.size(), std::min<std::uint64_t>(max_items, 6)) << max_items;
    EXPECT_FALSE((*stream)->next().has_value());
    // The walk works on the same limited listing and has to pass the partial mark on, so that a
    // total that is too small can be recognised.
    EXPECT_EQ(fs.walk("/", archive_formats::testing::reader_pool(), {}).partial, max_items == 5);
  }
}

}  // namespace
}  // namespace archivefs
