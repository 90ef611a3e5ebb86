/*
 * Checks how a router turns locations into names and trails for people, and how it builds a child
 * location from a folder and a name. The fixture records a device name and opens sessions under
 * kIdA, while kIdB is left without one, so a kind of location can be tested both with the label of
 * its session and with the plain fallback label of its kind. The larger tests walk a table of
 * locations and expected answers, then check the refusals one by one. Names and sessions have to
 * be in place before the router is asked, because the labels come from them.
 */
#include <gtest/gtest.h>

#include "router/names.h"
#include "router_fixture.h"
#include "vfs/recycle_bin_fs.h"
#include "support/matchers.h"

namespace router_testing {
namespace {

using namespace testing_support;

using base::ErrorKind;
using vfs::Crumb;

const std::string kPhone = devicefs::encode_device_name("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\\\?\\usb#phone");
const std::string kPhoneDcim =
    devicefs::encode_device_name("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\\\?\\usb#phone\\DCIM");

class NamesTest : public RouterTest {
 protected:
  NamesTest() {
    // Only the phone itself has a recorded name. The DCIM folder has none, so its label must come
    // from the last part of its decoded path.
    devices->names.record(kPhone, {"Pixel", std::nullopt});
    open_s3(kIdA, "holiday-bucket");
    open_ftp(kIdA, "/");
    router->webdav_sessions().put(kIdA, std::make_shared<FakeWebDav>());
  }
};

const std::string kBinItem = "recycle-bin://" + vfs::recycle_item_path("/t/files/a.txt");

TEST_F(NamesTest, BreadcrumbsOfEveryKind) {
  const std::string s3 = "s3://" + kIdA;
  // Each row holds a location and its crumbs from the root down, each crumb being a label and the
  // location it opens. Local trails start at This PC, but remote ones start at their own session.
  // An SSH location without a path stands for the home folder, so its root crumb opens box/~ and
  // not box/. S3 crumbs above the last end in a slash, while the last keeps the form it was given:
  // photos/2024 and photos/2024/ stay different. An archive's trail runs through the local folders
  // that hold it, then goes on inside it.
  const std::vector<std::pair<std::string, std::vector<Crumb>>> rows = {
      {"/home/u", {{"This PC", "computer:///"}, {"System", "local:///"}, {"home", "local:///home"},
                   {"u", "local:///home/u"}}},
      {"local:///media/u/STICK/a", {{"This PC", "computer:///"}, {"System", "local:///"}, {"media", "local:///media"},
                                    {"u", "local:///media/u"}, {"STICK", "local:///media/u/STICK"},
                                    {"a", "local:///media/u/STICK/a"}}},
      {"device://" + kPhoneDcim, {{"This PC", "computer:///"}, {"Pixel", "device://" + kPhone},
                                  {"DCIM", "device://" + kPhoneDcim}}},
      {"ssh://box", {{"box", "ssh://box/~"}}},
      {"ssh://box/etc/x", {{"box", "ssh://box/"}, {"etc", "ssh://box/etc"}, {"x", "ssh://box/etc/x"}}},
      {"ssh://box/~/x", {{"box", "ssh://box/~"}, {"x", "ssh://box/~/x"}}},
      {"gdrive://me@x.org/My Drive", {{"me@x.org", "gdrive://me@x.org/"}, {"My Drive", "gdrive://me@x.org/My Drive"}}},
      {s3 + "/photos/2024", {{"holiday-bucket", s3 + "/"}, {"photos", s3 + "/photos/"}, {"2024", s3 + "/photos/2024"}}},
      {s3 + "/photos/2024/", {{"holiday-bucket", s3 + "/"}, {"photos", s3 + "/photos/"}, {"2024", s3 + "/photos/2024/"}}},
      {"s3://" + kIdB + "/", {{"S3", "s3://" + kIdB + "/"}}},
      {"ftp://" + kIdB + "/d", {{"FTP", "ftp://" + kIdB + "/"}, {"d", "ftp://" + kIdB + "/d"}}},
      {"webdav://" + kIdA + "/docs/x", {{"dav.example.org", "webdav://" + kIdA + "/"},
                                         {"docs", "webdav://" + kIdA + "/docs"},
                                         {"x", "webdav://" + kIdA + "/docs/x"}}},
      {"webdav://" + kIdB + "/", {{"WebDAV", "webdav://" + kIdB + "/"}}},
      {"recycle-bin://", {{"Recycle Bin", "recycle-bin:///"}}},
      {"recycle-bin:///", {{"Recycle Bin", "recycle-bin:///"}}},
      {kBinItem, {{"Recycle Bin", "recycle-bin:///"}, {"a.txt", kBinItem}}},
      {"zip:///a/b.zip::/x/y", {{"This PC", "computer:///"}, {"System", "local:///"}, {"a", "local:///a"},
                                {"b.zip", "zip:///a/b.zip::/"}, {"x", "zip:///a/b.zip::/x"},
                                {"y", "zip:///a/b.zip::/x/y"}}},
      {"computer:///", {{"This PC", "computer:///"}}},
      {"network:///", {{"Network", "network:///"}}},
      {"nope://x", {}},
  };
  for (const auto& [location, crumbs] : rows) {
    SCOPED_TRACE(location);
    EXPECT_EQ(router->breadcrumbs(location), crumbs);
  }
}

TEST_F(NamesTest, BreadcrumbParentIsTheNextToLastCrumb) {
  EXPECT_EQ(router->breadcrumb_parent("/home/u"), "local:///home");
  EXPECT_EQ(router->breadcrumb_parent("/"), "computer:///");
  EXPECT_EQ(router->breadcrumb_parent("local:///"), "computer:///");
  EXPECT_EQ(router->breadcrumb_parent("computer:///"), std::nullopt);
  EXPECT_EQ(router->breadcrumb_parent("ssh://box"), std::nullopt);
}

TEST_F(NamesTest, FileNameOfEveryKind) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/home/u/a:b", "a:b"},
      {"zip:///a/b.zip::/", "b.zip"},
      {"zip:///a/b.zip::/x/y/", "y"},
      {"ssh://box/etc/", "etc"},
      {"device://" + kPhone, "Pixel"},
      {"device://" + kPhoneDcim, "DCIM"},
      {"gdrive://me@x.org/My Drive/a.txt", "a.txt"},
      {"gdrive://me@x.org/My Drive/", "My Drive"},
      {kBinItem, "a.txt"},
  };
  for (const auto& [location, name] : names) EXPECT_THAT(router->file_name(location), HasValue(name)) << location;
  EXPECT_THAT(router->file_name("ftp://" + kIdA + "/"), FailsWith(ErrorKind::invalid_input, "/ has no name"));
  EXPECT_THAT(router->file_name("/"), FailsWith(ErrorKind::invalid_input, "/ has no name"));
  EXPECT_THAT(router->file_name("gdrive://me@x.org/"), FailsWith(ErrorKind::invalid_input, "/ has no name"));
  EXPECT_THAT(router->file_name("recycle-bin:///"), FailsWith(ErrorKind::invalid_input, "/ has no name"));
  EXPECT_THAT(router->file_name("computer:///"), FailsWith(ErrorKind::invalid_input, "This PC has no file name"));
  EXPECT_THAT(router->file_name("network:///"), FailsWith(ErrorKind::invalid_input, "Network has no file name"));
}

// Unlike file_name, this returns a plain string and so needs an answer for every input. An unknown
// location is shown as it was given, a root takes its session or volume label, and without a
// session the kind is used, such as WebDAV. A recycled path that ends in an encoded slash has no
// last part and reads as an empty string.
TEST_F(NamesTest, DisplayNameOfEveryKind) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"ssh://box/", "box"},          {"ssh://box/home/me", "me"},      {"ssh://box//", "//"},
      {"computer:///", "This PC"},    {"network:///", "Network"},       {"nope://x", "nope://x"},
      {"/", "System"},                {"/media/u/STICK", "STICK"},      {"/home", "home"},
      {"s3://" + kIdA + "/", "holiday-bucket"}, {"zip:///a/b.zip::/", "b.zip"},
      {"gdrive://me@x.org/", "me@x.org"},       {"gdrive://me@x.org/My Drive", "My Drive"},
      {"device://" + kPhone, "Pixel"},          {"device://" + kPhoneDcim, "DCIM"},
      {"recycle-bin://", "Recycle Bin"},        {"recycle-bin:///", "Recycle Bin"},
      {kBinItem, "a.txt"},                      {"recycle-bin:///%2Ft%2Ffiles%2F", ""},
      {"webdav://" + kIdA + "/", "dav.example.org"}, {"webdav://" + kIdB + "/", "WebDAV"},
      {"webdav://" + kIdA + "/docs/", "docs"},  {"ftp://" + kIdA + "/", "ftp.example.org"},
      {"ftp://" + kIdB + "/", "FTP"},           {"s3://" + kIdB + "/", "S3"},
      {"zip:///a/b.zip::/x/y", "y"},            {"zip:///a/b.zip::/x/", "x"},
  };
  for (const auto& [location, name] : names) EXPECT_EQ(router->display_name(location), name) << location;
}

TEST_F(NamesTest, JoinAppliesEachKindsNameRule) {
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> joined = {
      {{"/dir", "a:b"}, "local:///dir/a:b"},
      {{"/", "CON"}, "local:///CON"},
      {{"local:///dir/", "x\\y"}, "local:///dir/x\\y"},
      {{"ftp://" + kIdA + "/dir", "a:b"}, "ftp://" + kIdA + "/dir/a:b"},
      {{"ssh://h/", "x"}, "ssh://h/x"},
      {{"ssh://h", "new"}, "ssh://h/~/new"},
      {{"gdrive://me@x.org/My Drive", "a:b"}, "gdrive://me@x.org/My Drive/a:b"},
      {{"gdrive://me@x.org/", "n"}, "gdrive://me@x.org/n"},
      {{"s3://" + kIdA + "/photos/", "a"}, "s3://" + kIdA + "/photos/a"},
      {{"s3://" + kIdA + "/", "CON"}, "s3://" + kIdA + "/CON"},
      {{"webdav://" + kIdA + "/d", "x?y"}, "webdav://" + kIdA + "/d/x?y"},
      {{"zip:///a.zip::/", "n"}, "zip:///a.zip::/n"},
      {{"device://" + kPhone, "Photos"}, "device://" + kPhone + "%5CPhotos"},
  };
  for (const auto& [args, child] : joined) {
    EXPECT_THAT(router->join(args.first, args.second), HasValue(child)) << args.first << " + " << args.second;
  }
  EXPECT_THAT(router->join("ssh://h/", "."), FailsWith(ErrorKind::invalid_input, "invalid name: \".\""));
  EXPECT_THAT(router->join("/dir", ".."), FailsWith(ErrorKind::invalid_input, "The name is empty or reserved"));
  EXPECT_THAT(router->join("/dir", "a/b"), FailsWith(ErrorKind::invalid_input, "invalid name: \"a/b\""));
  // The limit is 255 bytes, so 256 letters is the shortest name that must fail.
  EXPECT_THAT(router->join("/dir", std::string(256, 'x')),
              FailsWith(ErrorKind::invalid_input, "The name is longer than 255 bytes"));
  // The same a:b was accepted for /dir above; devices follow the stricter Windows rule.
  EXPECT_THAT(router->join("device://" + kPhone, "a:b"),
              FailsWith(ErrorKind::invalid_input,
                        "Names cannot contain < > : \" / \\ | ? * or control characters on Windows"));
  // These two are refused because of the parent, so even the harmless name x fails.
  EXPECT_THAT(router->join("recycle-bin:///", "x"),
              FailsWith(ErrorKind::invalid_input, "Nothing can be created in the Recycle Bin"));
  EXPECT_THAT(router->join("network:///", "x"), FailsWith(ErrorKind::invalid_input, "Choose a folder in Network"));
}

// The three-slash spelling is the canonical one. Code that compares or stores locations by their
// canonical form therefore treats both spellings as one place.
TEST_F(NamesTest, RecycleBinLocationsWithAndWithoutTheThirdSlashAreOneKey) {
  EXPECT_EQ(location::canonical_location("recycle-bin://"), location::canonical_location("recycle-bin:///"));
  EXPECT_EQ(location::canonical_location("recycle-bin://"), "recycle-bin:///");
}

}  // namespace
}  // namespace router_testing
