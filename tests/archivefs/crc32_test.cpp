#include "archive_formats/crc32.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

namespace archive_formats {
namespace {

std::uint32_t zlib_crc(std::uint32_t crc, const std::string& bytes, std::size_t offset, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data() + offset), size));
}

TEST(Crc32, AgreesWithZlibOnEveryLengthOffsetAndStartingValue) {
  std::mt19937 random(11);
  std::string bytes(300'000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  // Around the 16- and 64-byte steps of the folding, and long runs of it, at unaligned starts.
  for (const std::size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 4'096, 65'543, 299'990}) {
    for (const std::size_t offset : {0, 1, 7}) {
      for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
        SCOPED_TRACE(std::to_string(size) + " bytes at " + std::to_string(offset) + " from " + std::to_string(start));
        EXPECT_EQ(crc32_update(start, bytes.data() + offset, size), zlib_crc(start, bytes, offset, size));
      }
    }
  }
  // Carried on over pieces of any split, it is the CRC of the whole.
  std::uint32_t pieces = 0;
  for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 + 1) {
    const std::size_t size = std::min(step, bytes.size() - at);
    pieces = crc32_update(pieces, bytes.data() + at, size);
  }
  EXPECT_EQ(pieces, zlib_crc(0, bytes, 0, bytes.size()));
  // A pattern zlib's tables and the folding handle differently: long runs of one byte and of zeros.
  for (const char fill : {'\0', '\xFF', 'a'}) {
    const std::string same(100'000, fill);
    EXPECT_EQ(crc32_update(0, same.data(), same.size()), zlib_crc(0, same, 0, same.size()));
  }
}

}  // namespace
}  // namespace archive_formats
