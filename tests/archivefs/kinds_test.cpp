/*
 * Checks three conversions on literal values: from a path to an archive kind, from calendar or DOS
 * fields to milliseconds since the epoch, and from an archive's name to the name of the one member
 * in a compressed stream. The first runs as a parameterized test over a table of names, the others
 * as plain expectations. An empty optional is the expected answer wherever the input has no
 * meaning.
 */
#include "archive_formats/kinds.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace archive_formats {
namespace {

struct KindCase {
  const char* path;
  std::optional<ArchiveKind> kind;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, where it
// would otherwise print the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class KindFromName : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindFromName, GivesTheKindOfTheFinalComponent) {
  EXPECT_EQ(archive_kind_from_name(GetParam().path), GetParam().kind);
}

const auto kZip = ArchiveKind::plain(ArchiveFormat::zip);

// The second argument of compressed says whether the name promises a TAR inside. "tar.gz" does
// not, as its stem "tar" lacks the dot, whereas ".tar.gz" has the full ending. A trailing "/" or
// "/." still names the archive, but "/.." names something else. Bytes that are not valid UTF-8
// before the ending do no harm.
INSTANTIATE_TEST_SUITE_P(
    Names, KindFromName,
    ::testing::Values(KindCase{"/home/u/Photos.ZIP", kZip}, KindCase{"old.Tar", ArchiveKind::plain(ArchiveFormat::tar)},
                      KindCase{"set.7Z", ArchiveKind::plain(ArchiveFormat::seven_zip)},
                      KindCase{"setup.CAB", ArchiveKind::plain(ArchiveFormat::cab)},
                      KindCase{"backup.tar.gz", ArchiveKind::compressed(Codec::gzip, true)},
                      KindCase{"backup.tgz", ArchiveKind::compressed(Codec::gzip, true)},
                      KindCase{"backup.gz", ArchiveKind::compressed(Codec::gzip, false)},
                      KindCase{"tar.gz", ArchiveKind::compressed(Codec::gzip, false)},
                      KindCase{".tar.gz", ArchiveKind::compressed(Codec::gzip, true)},
                      KindCase{"a.TAR.BZ2", ArchiveKind::compressed(Codec::bzip2, true)},
                      KindCase{"a.tbz", ArchiveKind::compressed(Codec::bzip2, true)},
                      KindCase{"a.tbz2", ArchiveKind::compressed(Codec::bzip2, true)},
                      KindCase{"a.txz", ArchiveKind::compressed(Codec::xz, true)},
                      KindCase{"a.tar.zst", ArchiveKind::compressed(Codec::zstd, true)},
                      KindCase{"a.tzst", ArchiveKind::compressed(Codec::zstd, true)},
                      KindCase{"a.tar.lz", ArchiveKind::compressed(Codec::lzip, true)},
                      KindCase{"a.tar.lzma", ArchiveKind::compressed(Codec::lzma, true)},
                      KindCase{"notes.lzma", ArchiveKind::compressed(Codec::lzma, false)},
                      KindCase{"a.tlz", std::nullopt}, KindCase{"archive.zip.", std::nullopt},
                      KindCase{"archive", std::nullopt}, KindCase{"README.txt", std::nullopt},
                      KindCase{"/", std::nullopt}, KindCase{"/a/x.zip/..", std::nullopt},
                      KindCase{"/a/x.zip/", kZip}, KindCase{"/a/x.zip/.", kZip}, KindCase{".zip", kZip},
                      KindCase{"caf\xC3\x89.ZIP", kZip}, KindCase{"bad\xFF.zip", kZip},
                      // Only ASCII letters are lower-cased: a dotted capital I is no "i".
                      KindCase{"a.c\xC4\xB0p", std::nullopt}));

TEST(CivilTime, CountsFromTheEpochInUtc) {
  EXPECT_EQ(civil_time_ms(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(civil_time_ms(2000, 2, 29, 12, 30, 15), 951'827'415'000);
  EXPECT_EQ(civil_time_ms(1969, 12, 31, 23, 59, 59), -1'000);
  // A day past the month's end runs into the next month; hours are not held to their range.
  EXPECT_EQ(civil_time_ms(2023, 2, 31, 0, 0, 0), civil_time_ms(2023, 3, 3, 0, 0, 0));
  EXPECT_EQ(civil_time_ms(2023, 3, 3, 25, 0, 0), civil_time_ms(2023, 3, 4, 1, 0, 0));
  // Month and day are held to 1 to 12 and 1 to 31 whatever the month, and outside these there is
  // no time. So 31 February passes and becomes 3 March, but day 32 does not.
  EXPECT_EQ(civil_time_ms(2023, 0, 1, 0, 0, 0), std::nullopt);
  EXPECT_EQ(civil_time_ms(2023, 13, 1, 0, 0, 0), std::nullopt);
  EXPECT_EQ(civil_time_ms(2023, 1, 0, 0, 0, 0), std::nullopt);
  EXPECT_EQ(civil_time_ms(2023, 1, 32, 0, 0, 0), std::nullopt);
}

TEST(CivilTime, ReadsDosDateAndTime) {
  // 2021-06-15 13:45:58: date (41 << 9) | (6 << 5) | 15, time (13 << 11) | (45 << 5) | 29.
  EXPECT_EQ(dos_time_ms((41 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 29),
            civil_time_ms(2021, 6, 15, 13, 45, 58));
  // All zeros mean month 0 and day 0, which is no date, so the answer is empty instead of some day
  // around 1980.
  EXPECT_EQ(dos_time_ms(0, 0), std::nullopt);
}

// Only the last extension goes, so ".tar.gz" leaves ".tar". When nothing remains, or there was no
// extension to remove, the name is "content"; this differs from extract_folder_name, which keeps
// "plain" as it is. Size and time are passed through.
TEST(StreamMember, IsNamedAfterTheArchiveWithoutItsLastExtension) {
  const auto member = archive_reader::stream_member("/d/backup.sql.gz", 12, 3'000);
  EXPECT_EQ(member, (ArchiveMember{12, 3'000, "backup.sql", std::nullopt, MemberKind::file}));
  EXPECT_EQ(archive_reader::stream_member("/d/data.tgz", std::nullopt, std::nullopt).name, "data");
  EXPECT_EQ(archive_reader::stream_member("/d/.gz", std::nullopt, std::nullopt).name, "content");
  EXPECT_EQ(archive_reader::stream_member("/d/plain", std::nullopt, std::nullopt).name, "content");
  EXPECT_EQ(archive_reader::stream_member("/d/.tar.gz", std::nullopt, std::nullopt).name, ".tar");
}

}  // namespace
}  // namespace archive_formats
