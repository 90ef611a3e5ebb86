// The bytes of a listing message, read back the way the page reads them.
#include "state/listing_bytes.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace state {
namespace {

/// Reads the layout of listing_bytes.h back.
class Reader {
 public:
  // Keeps a reference, so the string must outlive the reader.
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}

  std::uint32_t u32() { return take<std::uint32_t>(); }
  double f64() { return take<double>(); }
  std::uint8_t u8() { return take<std::uint8_t>(); }
  std::string text(std::size_t size) {
    std::string out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }
  // Rounds the position up to a multiple of `to`: with 8, position 21 becomes (21 + 7) / 8 * 8 =
  // 24, and 24 stays 24.
  void align(std::size_t to) { at_ = (at_ + to - 1) / to * to; }
  std::size_t at() const { return at_; }

 private:
  template <class T>
  T take() {
    // memcpy reads from any offset, aligned or not, in the byte order of the machine that runs the
    // test.
    T value;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
};

vfs::FileMeta meta(std::string name, std::string path) {
  vfs::FileMeta entry;
  entry.name = std::move(name);
  entry.path = std::move(path);
  return entry;
}

TEST(ListingUpdateBytes, ColumnsStringTablesAndTheHeadReadBack) {
  ListingUpdate update;
  update.revision = 12;
  update.rows = {0, 7, 2};
  update.complete = true;
  vfs::FileMeta folder = meta("sub", "/d/sub");
  folder.is_dir = true;
  folder.child_count = 4;
  folder.mode = 040755;
  folder.modified = 1'700'000'000'123;
  vfs::FileMeta wide = meta("\xF0\x9F\x93\x81 caf\xC3\xA9", "/d/\xF0\x9F\x93\x81 caf\xC3\xA9");  // 📁 café
  // Needs more than 32 bits, yet a double still holds it exactly.
  wide.size = (std::uint64_t{1} << 40) + 3;
  wide.hidden = true;
  wide.incomplete_upload = true;
  vfs::FileMeta elsewhere = meta("bad\xFF", "/other/bad\xFF");  // not valid UTF-8, and not in the folder
  elsewhere.is_symlink = true;
  update.entries = {folder, wide, elsewhere};

  const std::string bytes = listing_update_bytes(update);
  Reader in(bytes);
  EXPECT_EQ(in.u32(), kListingBytesVersion);
  const std::uint32_t head = in.u32();
  EXPECT_EQ(in.text(head), R"({"revision":12,"entries":[],"rows":[0,7,2],"complete":true,"error":null})");
  in.align(4);
  EXPECT_EQ(in.u32(), 3u);
  // These three counts are in bytes, while the lengths per entry further down are in UTF-16 units.
  const std::uint32_t base = in.u32();
  const std::uint32_t names = in.u32();
  const std::uint32_t paths = in.u32();
  in.align(8);
  EXPECT_EQ(in.at() % 8, 0u);
  // From here each column holds three values in entry order: first the sizes, then the
  // modification times, where NaN stands for a time that is not set.
  EXPECT_EQ(in.f64(), 0);
  EXPECT_EQ(in.f64(), static_cast<double>(wide.size));
  EXPECT_EQ(in.f64(), 0);
  EXPECT_EQ(in.f64(), 1'700'000'000'123.0);
  EXPECT_TRUE(std::isnan(in.f64()));
  EXPECT_TRUE(std::isnan(in.f64()));
  EXPECT_EQ(in.u32(), 040755u);
  // Only the folder has a mode and a child count, so the other two slots of each column are read
  // past, not checked.
  in.u32();
  in.u32();
  EXPECT_EQ(in.u32(), 4u);
  in.u32();
  in.u32();
  // UTF-16 units: the folder emoji takes two, and each bad byte becomes one U+FFFD.
  EXPECT_EQ(in.u32(), 3u);
  // Two units for the emoji, one for the space and four for "café".
  EXPECT_EQ(in.u32(), 7u);
  EXPECT_EQ(in.u32(), 4u);
  // A path that is the base folder plus the name has length 0 and is not written again; only the
  // entry outside "/d/" brings its own.
  EXPECT_EQ(in.u32(), 0u);
  EXPECT_EQ(in.u32(), 0u);
  EXPECT_EQ(in.u32(), 11u);  // "/other/bad" and U+FFFD
  EXPECT_EQ(in.u8(), 1 | 8 | 16);
  EXPECT_EQ(in.u8(), 4 | 32);
  EXPECT_EQ(in.u8(), 2);
  // The texts have no separators, so the lengths above are what splits them.
  EXPECT_EQ(in.text(base), "/d/");
  EXPECT_EQ(in.text(names), "sub\xF0\x9F\x93\x81 caf\xC3\xA9" "bad\xEF\xBF\xBD");
  EXPECT_EQ(in.text(paths), "/other/bad\xEF\xBF\xBD");
  EXPECT_EQ(in.at(), bytes.size());
}

TEST(ListingUpdateBytes, AMessageWithoutEntriesHasEmptyColumns) {
  ListingUpdate update;
  update.revision = 3;
  update.error = failure::failure_from_message("Permission denied");
  const std::string bytes = listing_update_bytes(update);
  Reader in(bytes);
  in.u32();
  const std::uint32_t head = in.u32();
  EXPECT_EQ(in.text(head), listing_update_json(update));
  in.align(4);
  // The row count and the three text sizes; with all of them zero the message ends at the padding
  // after them.
  for (int field = 0; field < 4; ++field) EXPECT_EQ(in.u32(), 0u);
  in.align(8);
  EXPECT_EQ(in.at(), bytes.size());
}

}  // namespace
}  // namespace state
