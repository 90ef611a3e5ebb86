#include "archive_formats/member_writer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "os/unique_fd.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace archive_formats::extract {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;

/// Hands out `bytes` in pieces of at most `piece` bytes and counts the reads.
class Bytes final : public vfs::ByteReader {
 public:
  explicit Bytes(std::string bytes, std::size_t piece = kPieceSize) : bytes_(std::move(bytes)), piece_(piece) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    ++reads;
    const std::size_t count = std::min({size, piece_, bytes_.size() - at_});
    bytes_.copy(buffer, count, at_);
    at_ += count;
    return count;
  }
  int reads = 0;

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

/// A destination folder opened as an extraction opens it, with a fresh context.
struct Destination {
  Destination() : fd(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    context.destination = fd.get();
    context.control = std::make_shared<vfs::OperationControl>();
  }
  base::Status put(const std::string& name, MemberKind kind, std::string bytes = {},
                   std::optional<std::uint64_t> size = std::nullopt, std::optional<std::uint32_t> mode = std::nullopt) {
    Bytes data(std::move(bytes));
    return write_member(context, ArchiveMember{size, std::nullopt, name, mode, kind}, data);
  }
  base::Status file(const std::string& name, std::string bytes = "x") {
    const std::uint64_t size = bytes.size();
    return put(name, MemberKind::file, std::move(bytes), size);
  }
  std::vector<std::string> items() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      found.push_back(fs::relative(entry.path(), dir.path()).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  testing_support::TempDir dir;
  os::UniqueFd fd;
  ExtractContext context;
};

std::string components(int count) {
  std::string name = "c";
  for (int index = 1; index < count; ++index) name += "/c";
  return name;
}

TEST(MemberWriter, WritesOrRefusesEachName) {
  struct Case {
    std::string name;
    std::optional<std::string> written;  // the path below the destination, or none when refused as unsafe
  };
  const std::string long_component(256, 'n');
  const std::vector<Case> cases = {
      {"/abs", std::nullopt},
      {"\\abs", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"folder/../x", std::nullopt},
      {"a\x01" "b", std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\u0085b", std::nullopt},
      {components(129), std::nullopt},
      {"d/" + long_component, std::nullopt},
      {"e/" + std::string(255, 'n'), "e/" + std::string(255, 'n')},
      {components(128), components(128)},
      {"folder/./sub//file.txt", "folder/sub/file.txt"},
      {"win\\style.txt", "win/style.txt"},
      {"a:b", "a:b"},
      {"CON.txt", "CON.txt"},
      {"x?.txt", "x?.txt"},
      {"trailing. ", "trailing. "},
      {"README", "README"},
      {"readme", "readme"},
  };
  Destination destination;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 80));
    auto answer = destination.file(c.name, "data of " + c.name);
    if (!c.written) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().message, "Unsafe archive member name: " + c.name);
      continue;
    }
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(testing_support::read_file(destination.dir.path() / *c.written), "data of " + c.name);
  }
  EXPECT_FALSE(fs::exists(destination.dir.path().parent_path() / "x"));
  EXPECT_FALSE(fs::exists(destination.dir.path() / "b"));
  EXPECT_FALSE(fs::exists(destination.dir.path() / "d"));
}

TEST(MemberWriter, NeverReplacesOrFollowsWhatIsThere) {
  Destination destination;
  ASSERT_THAT(destination.file("a/b.txt", "first"), IsOk());
  // The same path twice, also spelt with the other separator, fails at the exclusive create.
  for (const std::string name : {"a/b.txt", "a\\b.txt"}) {
    auto again = destination.file(name, "second");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "The archive holds more than one item named \u201C" + name +
                                         "\u201D, so it cannot be unpacked whole (File exists (os error 17))");
    EXPECT_EQ(again.error().kind, base::ErrorKind::already_exists);
  }
  EXPECT_EQ(testing_support::read_file(destination.dir.path() / "a/b.txt"), "first");
  // A folder listed twice is simply there already.
  ASSERT_THAT(destination.put("a/", MemberKind::directory), IsOk());

  // A link planted where a folder goes is never entered, nor is a dangling link at a file's name followed.
  testing_support::TempDir outside;
  fs::create_directory_symlink(outside.path(), destination.dir.path() / "linked");
  fs::create_symlink(outside.path() / "planted", destination.dir.path() / "dangling");
  EXPECT_FALSE(destination.file("linked/x.txt").has_value());
  EXPECT_FALSE(destination.put("linked/sub/", MemberKind::directory).has_value());
  EXPECT_FALSE(destination.file("dangling").has_value());
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // A file where a folder is needed.
  EXPECT_FALSE(destination.file("a/b.txt/c").has_value());
}

TEST(MemberWriter, AFolderTradedForALinkMeanwhileFailsTheExtractionAndLeadsNowhereElse) {
  /// Trades the folder `traded` of the destination for a link to another folder while the first member
  /// is written; the writer still holds the folder it opened, now at "{traded}.moved".
  class Trader final : public vfs::ByteReader {
   public:
    Trader(fs::path folder, const fs::path& elsewhere) : folder_(std::move(folder)), elsewhere_(elsewhere) {}
    base::Result<std::size_t> read(char* buffer, std::size_t) override {
      if (done_) return 0;
      done_ = true;
      fs::rename(folder_, folder_.string() + ".moved");
      fs::create_directory_symlink(elsewhere_, folder_);
      buffer[0] = 'x';
      return 1;
    }

   private:
    fs::path folder_;
    fs::path elsewhere_;
    bool done_ = false;
  };
  struct Case {
    std::string traded;             // below the destination
    std::vector<std::string> next;  // members after the first, written into the folder held open
    std::optional<std::string> elsewhere;  // a member that leaves the held path, failing there
  };
  const std::vector<Case> cases = {
      {"a", {"a/b/second", "a/third"}, "c/fourth"},
      {"a/b", {"a/b/second"}, "fourth"},
      {"a/b", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traded);
    Destination destination;
    testing_support::TempDir outside;
    Trader trader(destination.dir.path() / c.traded, outside.path());
    ASSERT_THAT(write_member(destination.context, ArchiveMember{1, {}, "a/b/first", {}, MemberKind::file}, trader),
                IsOk());
    for (const std::string& name : c.next) ASSERT_THAT(destination.file(name), IsOk());
    const std::string replaced = c.traded + ": it was replaced by another item since it was listed";
    if (c.elsewhere) {
      auto failed = destination.file(*c.elsewhere);
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().message, replaced);
      EXPECT_FALSE(fs::exists(destination.dir.path() / *c.elsewhere));
    } else {
      auto released = release_folders(destination.context);
      ASSERT_FALSE(released.has_value());
      EXPECT_EQ(released.error().message, replaced);
    }
    // Nothing went through the link; what followed the trade went into the folder that was opened.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    const auto moved = [&](const std::string& name) {
      return destination.dir.path() / (c.traded + ".moved" + name.substr(c.traded.size()));
    };
    EXPECT_EQ(testing_support::read_file(moved("a/b/first")), "x");
    for (const std::string& name : c.next) EXPECT_TRUE(fs::exists(moved(name))) << name;
    // Once the trade is found nothing of that path is trusted: the next member opens its folders anew
    // and is refused at the link.
    EXPECT_TRUE(destination.context.held.empty());
    EXPECT_FALSE(destination.file("a/b/again").has_value());
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }

  // Without a trade, letting go of the held folders succeeds.
  Destination quiet;
  ASSERT_THAT(quiet.file("a/b/c/first"), IsOk());
  ASSERT_THAT(quiet.file("a/b/second"), IsOk());
  EXPECT_THAT(release_folders(quiet.context), IsOk());
  EXPECT_TRUE(quiet.context.held.empty());
}

TEST(MemberWriter, RefusesEverythingButFilesAndFolders) {
  for (MemberKind kind : {MemberKind::special, MemberKind::contiguous, MemberKind::metadata}) {
    Destination destination;
    auto answer = destination.put("link", kind, "target", 6);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "Archive contains a link or special entry");
    EXPECT_TRUE(destination.items().empty());
  }
}

TEST(MemberWriter, EmptyNames) {
  Destination destination;
  EXPECT_THAT(destination.put("./", MemberKind::directory), IsOk());
  EXPECT_EQ(destination.context.control->items, 0u);
  auto file = destination.file("./");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "Empty archive member name");
  auto rooted = destination.file("/");
  ASSERT_FALSE(rooted.has_value());
  EXPECT_EQ(rooted.error().message, "Unsafe archive member name: /");
  ASSERT_THAT(destination.file("empty", ""), IsOk());
  EXPECT_EQ(fs::file_size(destination.dir.path() / "empty"), 0u);
  EXPECT_EQ(destination.context.control->processed, 1u);
  EXPECT_EQ(destination.items(), std::vector<std::string>{"empty"});
}

TEST(MemberWriter, NamesThatAreNotUtf8) {
  struct Case {
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
  };
  Destination destination;
  for (const Case& c : cases) {
    auto answer = destination.file(c.name);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, c.message);
  }
  EXPECT_TRUE(destination.items().empty());
  EXPECT_EQ(utf8_failure_text("h\xc3\xa9 \xf0\x9f\x98\x80"), std::nullopt);
}

TEST(MemberWriter, HoldsSizesToTheDeclarationAndTheLimit) {
  Destination destination;
  auto short_member = destination.put("nine", MemberKind::file, std::string(9, 'a'), 10);
  ASSERT_FALSE(short_member.has_value());
  EXPECT_EQ(short_member.error().message, "Truncated archive member");
  auto long_member = destination.put("eleven", MemberKind::file, std::string(11, 'a'), 10);
  ASSERT_FALSE(long_member.has_value());
  EXPECT_EQ(long_member.error().message, "Archive member exceeds its declared size or the extraction limit");
  // The piece that passed the declaration was not written.
  EXPECT_EQ(fs::file_size(destination.dir.path() / "eleven"), 0u);

  Destination full;
  full.context.limit = 100ull << 30;
  full.context.written = 99ull << 30;
  auto too_big = full.put("big", MemberKind::file, "", 2ull << 30);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message, "Archive exceeds the extraction size limit");
  EXPECT_FALSE(fs::exists(full.dir.path() / "big"));

  // Without a declared size, the piece that carries the written bytes past the limit fails unwritten and
  // the pieces before it stay.
  Destination limited;
  limited.context.limit = 1 << 20;
  auto unbounded = limited.put("stream", MemberKind::file, std::string((1 << 20) + 1, 'z'));
  ASSERT_FALSE(unbounded.has_value());
  EXPECT_EQ(unbounded.error().message, "Archive member exceeds its declared size or the extraction limit");
  EXPECT_EQ(fs::file_size(limited.dir.path() / "stream"), 1u << 20);
  EXPECT_EQ(limited.context.control->done, 1u << 20);
}

TEST(MemberWriter, CountsProgressAndStopsOnCancel) {
  Destination destination;
  Bytes data(std::string(3 * kPieceSize, 'p'));
  const ArchiveMember member{3 * kPieceSize, std::nullopt, "long", std::nullopt, MemberKind::file};
  ASSERT_THAT(write_member(destination.context, member, data), IsOk());
  vfs::OperationControl& control = *destination.context.control;
  EXPECT_EQ(control.current(), "long");
  EXPECT_EQ(control.items, 1u);
  EXPECT_EQ(control.processed, 1u);
  EXPECT_EQ(control.total, 3 * kPieceSize);
  EXPECT_EQ(control.done, 3 * kPieceSize);

  /// Cancels the operation when the second piece has been handed out.
  class CancelAfterSecond final : public vfs::ByteReader {
   public:
    explicit CancelAfterSecond(vfs::OperationControl& control) : control_(control) {}
    base::Result<std::size_t> read(char* buffer, std::size_t size) override {
      std::fill_n(buffer, size, 'c');
      if (++reads == 2) control_.cancel();
      return size;
    }
    int reads = 0;

   private:
    vfs::OperationControl& control_;
  } endless(control);
  auto cancelled = write_member(destination.context, ArchiveMember{{}, {}, "endless", {}, MemberKind::file}, endless);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, base::ErrorKind::cancelled);
  EXPECT_EQ(endless.reads, 2);
  EXPECT_EQ(fs::file_size(destination.dir.path() / "endless"), 2 * kPieceSize);
}

TEST(MemberWriter, KeepsPermissionBitsUnderTheUmask) {
  const mode_t old = ::umask(022);
  Destination destination;
  ASSERT_THAT(destination.put("script.sh", MemberKind::file, "#!/bin/sh\n", 10, 0104777), IsOk());
  ASSERT_THAT(destination.put("plain", MemberKind::file, "p", 1), IsOk());
  ASSERT_THAT(destination.put("locked", MemberKind::file, "l", 1, 0100444), IsOk());
  ::umask(old);
  const auto permissions = [&](const char* name) {
    return static_cast<unsigned>(fs::status(destination.dir.path() / name).permissions());
  };
  EXPECT_EQ(permissions("script.sh"), 0755u);  // never setuid
  EXPECT_EQ(permissions("plain"), 0644u);
  EXPECT_EQ(permissions("locked"), 0444u);
  EXPECT_EQ(testing_support::read_file(destination.dir.path() / "locked"), "l");
}

}  // namespace
}  // namespace archive_formats::extract
