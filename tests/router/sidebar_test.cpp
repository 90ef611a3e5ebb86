/*
 * Checks the sidebar answer: places, volumes, devices with their roots, and the capabilities of
 * each location named in them. The router is asked for a sidebar, the answer is serialized, and
 * the JSON is compared with a golden text, so both the gathering and the writing are covered.
 * Portable devices come from a discovery that runs in the background, which is why the fixture
 * supplies its own enumerator and clock and waits for discovery before it is torn down.
 */
#include "router/sidebar.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "router_fixture.h"
#include "support/waiting.h"

namespace router_testing {
namespace {

using namespace std::chrono_literals;

// The parsed object sorts its members by key, so comparisons made with it say nothing about the
// order in which they were written; a separate test covers that.
nlohmann::json json_of(const router::Sidebar& sidebar) {
  base::JsonWriter out;
  router::serialize_sidebar(out, sidebar);
  return nlohmann::json::parse(out.text());
}

std::set<std::string> keys_of(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Replaces the router of the base fixture with one that has a device enumerator and a clock the
// test can move. Sessions have to be opened after this constructor, since those in the earlier
// router's maps are not carried over.
class SidebarTest : public RouterTest {
 protected:
  SidebarTest() {
    local->volume_rows = {vfs::Volume{"File System", "/", "/dev/sda1", "ext4", 1000, 400, false, "system"},
                          vfs::Volume{"STICK", "/media/u/STICK", "/dev/sdb1", "vfat", 64, 32, true, "removable"}};
    // A server bookmark is a place of the local backend that is a location already.
    local->place_rows = {vfs::Place{"home", "Home", "/home/u"}, vfs::Place{"documents", "Documents", "/home/u/Documents"},
                         vfs::Place{"network", "Team Server", "ssh://c/srv"}};
    // A device router of its own: the discovery enumerator and the clock are set before it is built.
    router::RouterParts parts;
    // The same fakes are handed over again, so the members of the base fixture still reach the
    // backends this router uses.
    parts.local = local;
    parts.recycle_bin = bin;
    parts.devices = devices;
    parts.volume_names = volume_names;
    parts.connectors = connectors;
    parts.enumerate_devices = [] {
      return std::vector<vfs::DeviceItem>{{"\\\\?\\usb#vid_1&pid_2#serial\\Phone", "Phone", true}};
    };
    // The lambda holds its own share of the counter. The router belongs to the base class and
    // outlives the members of this one, so a reference to the member could be left dangling.
    parts.clock = [now = now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };
    router = std::make_shared<router::Router>(std::move(parts));
  }
  // A refresh may still be running when a test ends, and it must finish before the state it uses
  // is destroyed.
  ~SidebarTest() override { EXPECT_TRUE(router->wait_for_discovery(testing_support::kWaitLimit)); }

  // The clock in whole seconds, starting at 1000. It is atomic so that a refresh on another thread
  // can read it while a test moves it.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1000);
};

// The golden answer over every kind of session: this computer first, then SSH, Drive, S3, WebDAV and FTP,
// each group in key order, with roots prefixed per kind; no device before the first refresh.
TEST_F(SidebarTest, ListsThisComputerThenTheSessionsInKeyOrder) {
  // Opened as b, then a, so that the expected order a, b cannot come from the order of opening.
  auto ssh_b = open_ssh("b");
  auto ssh_a = open_ssh("a");
  // A lost session stays in the device list with its roots and connected set to false, but its
  // home is missing from the places, where only b appears.
  ssh_a->alive = false;
  for (const auto& ssh : {ssh_a, ssh_b}) {
    ssh->own_places = {vfs::Place{"home", "Home", "/home/me"}, vfs::Place{"root", "File System", "/"}};
  }
  auto drive = std::make_shared<FakeDrive>();
  drive->own_places = {vfs::Place{"home", "My Drive", "/My Drive"}};
  router->drive_sessions().put("ann@example.org", drive);
  // Ordered by connection id, not by bucket.
  open_s3(kIdB, "alpha")->own_places = {vfs::Place{"home", "alpha", "/"}};
  auto zeta = open_s3(kIdA, "zeta");
  zeta->own_places = {vfs::Place{"home", "zeta", "/"}};
  // A closed S3 session is handled like a lost SSH one: it is listed, but not as connected.
  zeta->open = false;
  auto dav = std::make_shared<FakeWebDav>();
  dav->own_places = {vfs::Place{"home", "WebDAV", "/"}};
  router->webdav_sessions().put(kIdA, dav);
  open_ftp(kIdB, "/")->own_places = {vfs::Place{"home", "ftp.example.org", "/"}};

  const nlohmann::json answer = json_of(router::sidebar(*router, std::string("desk")));

  // The places hold the local ones first, then the fixed entries, then the homes of the SSH
  // session that is alive and of the Drive account. S3, WebDAV and FTP homes appear only as device
  // roots. The short ids AAAA and BBBB keep the text readable and are exchanged for the long ones
  // below.
  const auto expected = nlohmann::json::parse(R"({
    "places": [
      {"kind": "home", "name": "Home", "path": "local:///home/u"},
      {"kind": "documents", "name": "Documents", "path": "local:///home/u/Documents"},
      {"kind": "network", "name": "Team Server", "path": "ssh://c/srv"},
      {"kind": "computer", "name": "This PC", "path": "computer:///"},
      {"kind": "network", "name": "Network", "path": "network:///"},
      {"kind": "trash", "name": "Recycle Bin", "path": "recycle-bin:///"},
      {"kind": "network", "name": "b", "path": "ssh://b/home/me"},
      {"kind": "network", "name": "ann@example.org", "path": "gdrive://ann@example.org/My Drive"}
    ],
    "volumes": [
      {"name": "File System", "path": "local:///", "device": "/dev/sda1", "file_system": "ext4", "total": 1000,
       "free": 400, "removable": false, "kind": "system"},
      {"name": "STICK", "path": "local:///media/u/STICK", "device": "/dev/sdb1", "file_system": "vfat",
       "total": 64, "free": 32, "removable": true, "kind": "removable"}
    ],
    "devices": [
      {"kind": "local", "id": "local", "name": "desk", "connected": true, "roots": [
        {"kind": "home", "name": "Home", "path": "local:///home/u"},
        {"kind": "volume", "name": "File System", "path": "local:///"},
        {"kind": "volume", "name": "STICK", "path": "local:///media/u/STICK"}]},
      {"kind": "ssh", "id": "a", "name": "a", "connected": false, "roots": [
        {"kind": "home", "name": "Home", "path": "ssh://a/home/me"},
        {"kind": "root", "name": "File System", "path": "ssh://a/"}]},
      {"kind": "ssh", "id": "b", "name": "b", "connected": true, "roots": [
        {"kind": "home", "name": "Home", "path": "ssh://b/home/me"},
        {"kind": "root", "name": "File System", "path": "ssh://b/"}]},
      {"kind": "gdrive", "id": "gdrive:ann@example.org", "name": "ann@example.org", "connected": true, "roots": [
        {"kind": "home", "name": "My Drive", "path": "gdrive://ann@example.org/My Drive"}]},
      {"kind": "s3", "id": "s3:AAAA", "name": "zeta", "connected": false, "roots": [
        {"kind": "home", "name": "zeta", "path": "s3://AAAA/"}]},
      {"kind": "s3", "id": "s3:BBBB", "name": "alpha", "connected": true, "roots": [
        {"kind": "home", "name": "alpha", "path": "s3://BBBB/"}]},
      {"kind": "webdav", "id": "webdav:AAAA", "name": "dav.example.org", "connected": true, "roots": [
        {"kind": "home", "name": "WebDAV", "path": "webdav://AAAA/"}]},
      {"kind": "ftp", "id": "ftp:BBBB", "name": "ftp.example.org", "connected": true, "roots": [
        {"kind": "home", "name": "ftp.example.org", "path": "ftp://BBBB/"}]}
    ],
    "can_unmount": true,
    "can_restore_trash": true
  })"_json.dump());
  std::string golden = expected.dump();
  for (const auto& [id, text] : {std::pair{kIdA, std::string("AAAA")}, std::pair{kIdB, std::string("BBBB")}}) {
    // Each short id occurs four times, in the id and the root path of two devices. The search goes
    // on behind the inserted id, so replaced text is not scanned again.
    for (auto at = golden.find(text); at != std::string::npos; at = golden.find(text, at + id.size())) {
      golden.replace(at, text.size(), id);
    }
  }
  // Capabilities are taken out of a copy and checked separately below, against the locations found
  // in the answer itself.
  nlohmann::json without_capabilities = answer;
  without_capabilities.erase("capabilities");
  EXPECT_EQ(without_capabilities, nlohmann::json::parse(golden));

  // One capabilities member per distinct location named anywhere, each as the router answers it.
  std::set<std::string> named;
  for (const auto& place : answer["places"]) named.insert(place["path"]);
  for (const auto& volume : answer["volumes"]) named.insert(volume["path"]);
  for (const auto& device : answer["devices"]) {
    for (const auto& root : device["roots"]) named.insert(root["path"]);
  }
  // Comparing whole key sets catches a location without capabilities as well as an entry for a
  // location that is named nowhere.
  EXPECT_EQ(keys_of(answer["capabilities"]), named);
  EXPECT_TRUE(named.contains("recycle-bin:///"));
  // One writable and one read-only location show that the values differ by location and are not
  // one constant.
  EXPECT_TRUE(answer["capabilities"]["local:///home/u"]["write"].get<bool>());
  EXPECT_FALSE(answer["capabilities"]["computer:///"]["write"].get<bool>());
}

// Uses the ordered JSON type because it keeps members as they appear in the text, whereas the
// plain one would sort them and hide a wrong order.
TEST_F(SidebarTest, AnswersInTheRecordsKeyOrder) {
  base::JsonWriter out;
  router::serialize_sidebar(out, router::sidebar(*router, std::nullopt));
  std::vector<std::string> keys;
  const auto answer = nlohmann::ordered_json::parse(out.text());
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"capabilities", "places", "volumes", "devices", "can_unmount",
                                            "can_restore_trash"}));
}

// An unreadable or empty computer name reads "This Computer".
TEST_F(SidebarTest, NamesThisComputerWhenTheHostNameIsMissing) {
  for (const std::optional<std::string>& name : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto devices = router::sidebar_devices(*router, {}, name);
    // No session is open, so this computer is the only device.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "This Computer");
  }
}

// Portable devices appear only once a discovery refresh has finished, and a stale list is answered at once
// while a new refresh starts.
TEST_F(SidebarTest, ListsADeviceOnlyAfterTheFirstRefresh) {
  // Each call asks the router afresh and keeps only the portable devices, leaving out the places
  // and volumes of this computer.
  auto device_roots = [&] {
    std::vector<vfs::Place> roots;
    for (const vfs::Place& root : router::local_roots(*router, {})) {
      if (root.kind == "device") roots.push_back(root);
    }
    return roots;
  };
  // This first request finds no list yet and answers without waiting; the next line waits for the
  // refresh to finish.
  EXPECT_TRUE(device_roots().empty());
  ASSERT_TRUE(router->wait_for_discovery(testing_support::kWaitLimit));
  const auto roots = device_roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].name, "Phone");
  // Only the scheme is checked, as the rest is the encoded device path.
  EXPECT_TRUE(roots[0].path.starts_with("device://")) << roots[0].path;
  *now += 6;
  // The clock now stands at 1006. The earlier list must come back unchanged, without a gap in
  // which the phone vanishes while the refresh runs.
  EXPECT_EQ(device_roots(), roots);
  // Waiting here makes a refresh that does not finish fail this test at the point where it was
  // started.
  ASSERT_TRUE(router->wait_for_discovery(testing_support::kWaitLimit));
}

}  // namespace
}  // namespace router_testing
