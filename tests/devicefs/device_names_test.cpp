/*
 * Checks how portable-device paths are encoded, named, joined and turned into breadcrumb trails. A
 * path here is the percent-encoded form of a shell parsing name whose levels are split by
 * backslashes. Display names come from a DeviceNames map keyed by that encoded path, and a path
 * with no entry falls back to its last decoded segment. Building an entry from a shell item also
 * records it in the map, so later lookups in a test depend on that call.
 */
#include "devicefs/device_names.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace {

using namespace testing_support;

using base::ErrorKind;
using vfs::Crumb;

const std::string kThisPc = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
std::string inner(const std::string& decoded) { return devicefs::encode_device_name(decoded); }

TEST(DeviceNames, TrailClimbsTheNameMapThenTheParsingName) {
  devicefs::DeviceNames names;
  const std::string phone = inner(kThisPc + "\\usb#1");
  const std::string storage = inner(kThisPc + "\\usb#1\\SID-{10001}");
  names.record(phone, {"Pixel", std::nullopt});
  names.record(storage, {"Internal storage", phone});
  const std::string photo = inner(kThisPc + "\\usb#1\\SID-{10001}\\DCIM\\a.jpg");
  // The photo and DCIM have no entries, so their names and parents come from the parsing name;
  // from storage upward, the recorded names and parent link apply.
  EXPECT_EQ(names.trail(photo), (std::vector<Crumb>{{"Pixel", phone},
                                                    {"Internal storage", storage},
                                                    {"DCIM", inner(kThisPc + "\\usb#1\\SID-{10001}\\DCIM")},
                                                    {"a.jpg", photo}}));
  // Without map entries the trail stops below This PC, which is never a crumb.
  devicefs::DeviceNames empty;
  EXPECT_EQ(empty.trail(phone), (std::vector<Crumb>{{"usb#1", phone}}));
  EXPECT_TRUE(empty.trail("not-a-device").empty());
}

TEST(DeviceNames, ADeepTrailKeepsThe256LevelsNearestTheItem) {
  devicefs::DeviceNames names;
  std::string decoded = kThisPc + "\\dev";
  for (int i = 0; i < 300; ++i) decoded += "\\" + std::to_string(i);
  const auto trail = names.trail(inner(decoded));
  ASSERT_EQ(trail.size(), 256u);
  EXPECT_EQ(trail.back().name, "299");
  // There are 301 levels, "dev" and 0 to 299; keeping 256 drops the outermost 45, which are "dev"
  // and 0 to 43.
  EXPECT_EQ(trail.front().name, "44");
}

TEST(DeviceNames, NamesAndJoins) {
  devicefs::DeviceNames names;
  const std::string phone = inner(kThisPc + "\\usb#1");
  const auto entry = devicefs::device_entry_from_item(names, devicefs::device_item_info({kThisPc + "\\usb#1", "Pixel", true}), std::nullopt);
  EXPECT_EQ(entry.path, phone);
  EXPECT_EQ(entry.name, "Pixel");
  EXPECT_TRUE(entry.is_dir);
  // Nothing called record() here: device_entry_from_item stored "Pixel" under the encoded path.
  EXPECT_EQ(devicefs::device_display_name(names, phone), "Pixel");
  EXPECT_EQ(devicefs::device_display_name(names, inner(kThisPc + "\\usb#1\\Music")), "Music");
  EXPECT_THAT(devicefs::device_file_name(names, phone), HasValue(std::string("Pixel")));
  // This decodes well but does not lie under This PC, so it is rejected.
  EXPECT_THAT(devicefs::device_file_name(names, inner("C:\\x")),
              FailsWith(ErrorKind::invalid_input, "Invalid portable-device location"));
  EXPECT_THAT(devicefs::device_join(phone, "New folder"), HasValue(inner(kThisPc + "\\usb#1\\New folder")));
  EXPECT_THAT(devicefs::device_join(phone, "CON"), FailsWith(ErrorKind::invalid_input, "This name is reserved on Windows"));
  // "%zz" is a malformed percent escape, so the parent itself fails.
  EXPECT_THAT(devicefs::device_join("%zz", "x"), FailsWith(ErrorKind::invalid_input));
}

TEST(DeviceNames, AnEntryCarriesTheItemAndASecondOneReplacesTheFirst) {
  devicefs::DeviceNames names;
  const os::ShellItemInfo item{1'700'000'000'123, "My {Photo}", kThisPc + "\\mtp://P/\\a b{c}", 42, false, true};
  const auto entry = devicefs::device_entry_from_item(names, item, std::string("parent"));
  EXPECT_EQ(entry.path, "%3A%3A%7B20D04FE0-3AEA-1069-A2D8-08002B30309D%7D%5Cmtp%3A%2F%2FP%2F%5Ca%20b%7Bc%7D");
  EXPECT_EQ(entry, (vfs::FileMeta{"My {Photo}", entry.path, false, false, true, 42, 1'700'000'000'123, std::nullopt,
                                  std::nullopt, std::nullopt}));
  EXPECT_EQ(names.lookup(entry.path), (devicefs::DeviceNames::Entry{"My {Photo}", std::string("parent")}));
  (void)devicefs::device_entry_from_item(names, {std::nullopt, "Renamed", item.parsing_name, 0, false, false}, std::nullopt);
  // The parent is replaced along with the name: passing nullopt clears "parent" instead of keeping
  // it.
  EXPECT_EQ(names.lookup(entry.path), (devicefs::DeviceNames::Entry{"Renamed", std::nullopt}));
}

}  // namespace
