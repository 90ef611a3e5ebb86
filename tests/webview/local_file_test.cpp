/*
 * Follows a request for a local file from its URL and Range header to the answer's status, headers
 * and body. The steps are tested alone first: reading the range, choosing the media type, opening
 * the file, reading exact bytes and decoding the URL. Then answer_local_file runs them together on
 * real files. Tests that need files make their own temporary folder, so none depends on another's
 * leftovers.
 */
#include "webview/local_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/system_path.h"
#include "support/look_alike_names.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace webview {
namespace {

using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::TempDir;
using Kind = ByteRange::Kind;

// Both ends are inclusive offsets. They are compared for Kind::part alone; the zeros in the other
// rows are fillers.
struct RangeCase {
  std::optional<std::string_view> header;
  std::uint64_t size;
  Kind kind;
  std::uint64_t first;
  std::uint64_t last;
};

TEST(ByteRangeTest, ReadsTheFormsAndCutsAtTheEnd) {
  // With 100 bytes the last offset is 99, so 90-500 is cut to 90-99, and -5 means the last five
  // bytes, 95 to 99. A suffix longer than the file gives 0 to 99, still as a part. A start at or
  // past the end, or a suffix of no bytes, is unsatisfiable. What cannot be read as one range of
  // bytes counts as no header and gives the whole file: reversed ends, two ranges, another unit,
  // or a number one past the 64-bit limit.
  const RangeCase cases[] = {
      {std::nullopt, 100, Kind::whole, 0, 0},
      {"bytes=0-9", 100, Kind::part, 0, 9},
      {"bytes=10-", 100, Kind::part, 10, 99},
      {"bytes=90-500", 100, Kind::part, 90, 99},
      {"bytes=-5", 100, Kind::part, 95, 99},
      {"bytes=-500", 100, Kind::part, 0, 99},
      {"Bytes=3-3", 100, Kind::part, 3, 3},
      {"bytes=100-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=9-3", 100, Kind::whole, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::whole, 0, 0},
      {"items=0-1", 100, Kind::whole, 0, 0},
      {"bytes=x-1", 100, Kind::whole, 0, 0},
      {"bytes=-", 100, Kind::whole, 0, 0},
      {"bytes=18446744073709551616-", 100, Kind::whole, 0, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("(none)")));
    ByteRange range = parse_byte_range(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind);
    if (c.kind == Kind::part) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
  // The number after the slash is the size of the whole file, not of the part. An unsatisfiable
  // range has a star in place of its ends.
  EXPECT_EQ(parse_byte_range("bytes=10-19", 100).content_range(100), "bytes 10-19/100");
  EXPECT_EQ(parse_byte_range("bytes=100-", 100).content_range(100), "bytes */100");
}

TEST(MediaTypeTest, FollowsTheExtensionInAnyCase) {
  EXPECT_EQ(media_type_for("/a/b.PNG"), "image/png");
  EXPECT_EQ(media_type_for("/a/b.tar.pdf"), "application/pdf");
  EXPECT_EQ(media_type_for("/a/song.mp3"), "audio/mpeg");
  // A leading dot starts a hidden name, not an extension, and in the next line the dot belongs to
  // the folder. Both fall back to the general type.
  EXPECT_EQ(media_type_for("/a/.mp4"), "application/octet-stream");
  EXPECT_EQ(media_type_for("/a.png/readme"), "application/octet-stream");
}

TEST(OpenRegularFileTest, GivesOutOnlyRegularFiles) {
  TempDir dir;
  auto file = dir.write("a.png", "0123456789");
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(file, dir.path() / "link.png");
  // Nothing ever writes to this pipe, so an open that waited for a writer would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

  auto opened = open_regular_file(file.string(), LinkKind::no_follow);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 10u);
  // The arguments are the offset and then the length: three bytes from offset 2 of 0123456789 are
  // 234.
  EXPECT_THAT(read_exact(opened->fd.get(), 2, 3), HasValue(std::string("234")));
  EXPECT_THAT(open_regular_file((dir.path() / "link.png").string(), LinkKind::follow), testing_support::IsOk());

  // A folder is never listed, a FIFO never waited on, a link refused where links are not followed.
  EXPECT_THAT(open_regular_file((dir.path() / "folder").string(), LinkKind::follow),
              FailsWith(base::ErrorKind::not_found));
  EXPECT_THAT(open_regular_file((dir.path() / "pipe").string(), LinkKind::follow),
              FailsWith(base::ErrorKind::not_found));
  EXPECT_THAT(open_regular_file((dir.path() / "link.png").string(), LinkKind::no_follow),
              FailsWith(base::ErrorKind::not_found));
  EXPECT_THAT(open_regular_file((dir.path() / "missing").string(), LinkKind::follow),
              FailsWith(base::ErrorKind::not_found));
}

TEST(ReadExactTest, AFileThatEndsEarlyIsAFailureNotAShortRead) {
  TempDir dir;
  auto file = dir.write("a.bin", "0123456789");
  auto opened = open_regular_file(file.string(), LinkKind::follow);
  ASSERT_TRUE(opened.has_value());
  // The file is cut through its path while the descriptor stays open, so the size noted at
  // opening, 10, is now out of date. Asking for 10 bytes must fail although 4 could be read;
  // asking for exactly those 4 still works.
  std::filesystem::resize_file(file, 4);
  EXPECT_THAT(read_exact(opened->fd.get(), 0, 10), FailsWith(base::ErrorKind::other));
  EXPECT_THAT(read_exact(opened->fd.get(), 0, 4), HasValue(std::string("0123")));
}

}  // namespace
}  // namespace webview

namespace webview {
namespace {

TEST(LocalFileUrlTest, DecodesThePathAndRefusesAnythingElse) {
  EXPECT_EQ(path_from_local_file_url("plovik-asset://localhost/home/u/a%20b/%C3%A9.png?v=3"),
            std::optional<std::string>("/home/u/a b/\xC3\xA9.png"));
  // An escaped slash decodes to a real one, so the result does not tell the two apart.
  EXPECT_EQ(path_from_local_file_url("plovik-asset://localhost/a%2Fb"), std::optional<std::string>("/a/b"));
  // In turn: another host, another scheme, a NUL byte, which would end the path early in C calls,
  // an escape cut short and one that is not hexadecimal.
  for (std::string_view bad : {"plovik-asset://otherhost/a", "plovik://localhost/a", "plovik-asset://localhost/a%00b",
                               "plovik-asset://localhost/a%2", "plovik-asset://localhost/a%zz"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_EQ(path_from_local_file_url(bad), std::nullopt);
  }
}

// Compares names exactly, case included, and gives the first match. A missing header gives an
// empty string, which fails the expectations here since they all name a value.
std::string header_of(const LocalFileAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return "";
}

TEST(AnswerLocalFileTest, ServesRangesOfRegularFilesOnly) {
  testing_support::TempDir dir;
  auto picture = dir.write("pictures/a.png", "0123456789").string();
  std::filesystem::create_directory(dir.path() / "folder");

  LocalFileAnswer whole = answer_local_file(picture, std::nullopt, false);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.content_type, "image/png");
  EXPECT_EQ(header_of(whole, "Accept-Ranges"), "bytes");

  LocalFileAnswer part = answer_local_file(picture, "bytes=2-4", false);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_EQ(header_of(part, "Content-Range"), "bytes 2-4/10");

  // A head-only request gets the status its range would get with a body, here 206, but no bytes.
  LocalFileAnswer head = answer_local_file(picture, "bytes=2-4", true);
  EXPECT_EQ(head.status, 206);
  EXPECT_TRUE(head.body.empty());

  LocalFileAnswer beyond = answer_local_file(picture, "bytes=10-", false);
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(header_of(beyond, "Content-Range"), "bytes */10");

  EXPECT_EQ(answer_local_file((dir.path() / "folder").string(), std::nullopt, false).status, 404);
  EXPECT_EQ(answer_local_file((dir.path() / "missing.png").string(), std::nullopt, false).status, 404);
  // This device can be read without end, so serving it as a file would never finish.
  EXPECT_EQ(answer_local_file("/dev/zero", std::nullopt, false).status, 404);
}

// The page asks for a file by the path it was shown, percent-encoded. Of items shown alike, neither is read.
TEST(AnswerLocalFileTest, ServesEachShownPathItsOwnFileOrTheRefusal) {
  testing_support::TempDir dir;
  for (const auto& item : testing_support::look_alike_items()) dir.write(item.name, item.content);
  // Keeps slashes, letters and digits and escapes every other byte. The bytes are taken as
  // unsigned because std::isalnum needs a non-negative value and a negative one would print more
  // than two digits: byte 0xEF becomes %EF.
  auto url_of = [](const std::string& path) {
    std::string url = "plovik-asset://localhost";
    for (unsigned char byte : path) {
      if (byte == '/' || std::isalnum(byte) != 0) {
        url += static_cast<char>(byte);
      } else {
        // Holds the percent sign, two hex digits and the terminating zero.
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", byte);
        url += escape;
      }
    }
    return url;
  };
  for (const auto& item : testing_support::look_alike_items()) {
    SCOPED_TRACE(item.content);
    const std::string shown = dir.str() + "/" + item.shown;
    std::optional<std::string> path = path_from_local_file_url(url_of(shown));
    // Encoding and decoding must give back the shown path byte for byte, or the answer below would
    // be about another name.
    ASSERT_EQ(path, shown);
    for (bool head_only : {false, true}) {
      LocalFileAnswer answer = answer_local_file(*path, std::nullopt, head_only);
      if (item.reachable) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, head_only ? "" : item.content);
      } else {
        EXPECT_EQ(answer.status, 400);
        // The refusal keeps its message even when only the head was asked for, unlike a served
        // file, whose body is then empty.
        EXPECT_EQ(answer.body, os::check_shown_names(shown).error().message);
        EXPECT_TRUE(answer.body.starts_with("cannot use " + shown + ": 2 items in its folder are shown as ")) << answer.body;
      }
    }
  }
}

}  // namespace
}  // namespace webview
