#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>

#include "router_fixture.h"
#include "support/matchers.h"

namespace router_testing {
namespace {

using namespace testing_support;

using namespace std::chrono_literals;
using base::ErrorKind;

/// An enumerator that blocks until the test opens its gate, and counts its runs.
template <class Row>
class GatedEnumerator {
 public:
  // Tests write this without the mutex, so it must be filled before the first listing can start a
  // run.
  std::vector<Row> rows;

  std::vector<Row> operator()() {
    std::unique_lock lock(mutex_);
    // Counted and announced before the wait below, so that wait_for_runs() can see a run that is
    // still held at the gate.
    ++runs_;
    changed_.notify_all();
    // The wait gives up the mutex, which lets open() and runs() in meanwhile. The gate stays open
    // once opened, so later runs pass straight through.
    changed_.wait(lock, [&] { return open_; });
    return rows;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_for_runs(int count) {
    std::unique_lock lock(mutex_);
    // Gives false after five seconds without enough runs. The gate's waiters share this condition
    // variable, hence notify_all() everywhere: notify_one() could wake the wrong waiter.
    return changed_.wait_for(lock, 5s, [&] { return runs_ >= count; });
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int runs_ = 0;
};

/// A clock the test moves.
struct FakeClock {
  // Shared with the functions that clock() hands out, so a change made here reaches a router that
  // already holds one.
  std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1000);
  router::SteadyClock clock() const {
    return [s = seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(s->load())); };
  }
};

std::vector<std::string> paths_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  return paths;
}

class VirtualRootsTest : public ::testing::Test {
 protected:
  VirtualRootsTest() {
    // The root volume stands second on purpose, so that a listing which puts it first shows a
    // reordering. The two share paths differ only in letter case and must stay two entries.
    local->volume_rows = {
        vfs::Volume{"Data", "/mnt/data", "/dev/sdb1", "ext4", 0, 0, false, "fixed"},
        vfs::Volume{"System", "/", "/dev/sda1", "ext4", 0, 0, false, "system"},
        vfs::Volume{"share", "/mnt/share", "srv:/share", "nfs", 0, 0, false, "network"},
        vfs::Volume{"Share upper", "/mnt/Share", "srv:/Share", "nfs", 0, 0, false, "network"},
    };
    // Two overlaps to be merged: /mnt/share is also a volume, and the nas path is also reported by
    // the network enumerator.
    local->place_rows = {vfs::Place{"folder", "Home", "/home/u"}, vfs::Place{"network", "share", "/mnt/share"},
                         vfs::Place{"network", "nas", "/run/user/1000/gvfs/smb-share:server=nas,share=x"}};
    // Of these three only the phone is expected in a listing; the rows for "/" and for file.txt
    // must be dropped.
    device_enumerator->rows = {
        vfs::DeviceItem{"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\Phone", "Phone", true},
        vfs::DeviceItem{"/", "Root file system", true},
        vfs::DeviceItem{"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\file.txt", "file", false},
    };
    network_enumerator->rows = {vfs::Place{"network", "nas", "/run/user/1000/gvfs/smb-share:server=nas,share=x"},
                                vfs::Place{"network", "box", "/run/user/1000/gvfs/smb-share:server=box,share=y"}};
    router::RouterParts parts;
    parts.local = local;
    parts.devices = devices;
    parts.clock = clock.clock();
    // The enumerators are captured by shared pointer, so a run still going keeps its enumerator
    // alive.
    parts.enumerate_devices = [e = device_enumerator] { return (*e)(); };
    parts.enumerate_network = [e = network_enumerator] { return (*e)(); };
    // This captures the fixture itself, so a refresh must not outlive it; the destructor waits for
    // that reason.
    parts.network_refreshed = [this] { ++network_refreshes; };
    router = std::make_shared<router::Router>(std::move(parts));
  }
  ~VirtualRootsTest() override {
    // Both gates open before the wait, since a run still held would use up the five seconds and
    // fail the check. This also covers tests that leave early or leave a gate shut.
    device_enumerator->open();
    network_enumerator->open();
    EXPECT_TRUE(router->wait_for_discovery(5s));
  }

  std::shared_ptr<FakeLocal> local = std::make_shared<FakeLocal>();
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<GatedEnumerator<vfs::DeviceItem>> device_enumerator =
      std::make_shared<GatedEnumerator<vfs::DeviceItem>>();
  std::shared_ptr<GatedEnumerator<vfs::Place>> network_enumerator = std::make_shared<GatedEnumerator<vfs::Place>>();
  FakeClock clock;
  std::atomic<int> network_refreshes{0};
  // Declared last and so destroyed first, while the counter and the fakes its parts refer to still
  // exist.
  std::shared_ptr<router::Router> router;
};

// Must encode the same string as the phone's row in the fixture, or the path comparisons fail.
const std::string kPhone =
    "device://" + devicefs::encode_device_name("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\Phone");

TEST_F(VirtualRootsTest, ThisPcListsVolumesAtOnceAndDevicesAfterTheRefresh) {
  auto first = router->list_dir("computer:///");
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(paths_of(*first), (std::vector<std::string>{"local:///", "local:///mnt/data", "local:///mnt/share",
                                                        "local:///mnt/Share"}));
  EXPECT_EQ((*first)[0].name, "System");
  EXPECT_TRUE((*first)[0].is_dir);
  // The enumerator is still held at its gate: the listing did not wait for it.
  ASSERT_TRUE(device_enumerator->wait_for_runs(1));
  device_enumerator->open();
  ASSERT_TRUE(router->wait_for_discovery(5s));
  auto second = router->list_dir("computer:///");
  ASSERT_THAT(second, IsOk());
  // Four volumes and the phone.
  ASSERT_EQ(second->size(), 5u);
  EXPECT_EQ(second->back().path, kPhone);
  EXPECT_EQ(second->back().name, "Phone");
  // The listing registered the device, so its trail and names know it.
  EXPECT_EQ(router->display_name(kPhone), "Phone");
  EXPECT_EQ(router->breadcrumbs(kPhone).size(), 2u);
  // The fake clock has not moved, so the second listing found the rows fresh and started no
  // further run.
  EXPECT_EQ(device_enumerator->runs(), 1);
}

TEST_F(VirtualRootsTest, NetworkListsNetworkVolumesPlacesAndComputersOnceEach) {
  // This listing only sets off the refresh; its rows are checked in the listing after the gate
  // opens.
  ASSERT_THAT(router->list_dir("network:///"), IsOk());
  network_enumerator->open();
  ASSERT_TRUE(router->wait_for_discovery(5s));
  EXPECT_EQ(network_refreshes.load(), 1);
  auto listing = router->list_dir("network:///");
  ASSERT_THAT(listing, IsOk());
  // Volumes come first, then places, then enumerated computers, and a path seen earlier is not
  // repeated: share is dropped from the places and nas from the computers, leaving 2 + 1 + 1 rows.
  EXPECT_EQ(paths_of(*listing), (std::vector<std::string>{
                                    "local:///mnt/share",
                                    "local:///mnt/Share",
                                    "local:///run/user/1000/gvfs/smb-share:server=nas,share=x",
                                    "local:///run/user/1000/gvfs/smb-share:server=box,share=y",
                                }));
}

// A browsed row leads to a mounted share's folder or to a server's list of shares; a share that is not
// mounted, another scheme and a workgroup name that is no host lead nowhere here and are left out.
TEST_F(VirtualRootsTest, NetworkRowsThatMapToNoLocationAreLeftOut) {
  // Replaces the fixture's rows while no run has started. The fixture's volumes and places stay
  // and fill the front of the listing.
  network_enumerator->rows = {vfs::Place{"network", "nas", "smb://nas/"},
                              vfs::Place{"network", "docs on nas", "smb://nas/docs"},
                              vfs::Place{"network", "printer", "ipp://printer/"},
                              vfs::Place{"network", "Work group", "smb://WORK GROUP/"},
                              vfs::Place{"network", "box", "/run/user/1000/gvfs/smb-share:server=box,share=y"}};
  network_enumerator->open();
  ASSERT_THAT(router->list_dir("network:///"), IsOk());
  ASSERT_TRUE(router->wait_for_discovery(5s));
  auto listing = router->list_dir("network:///");
  ASSERT_THAT(listing, IsOk());
  const std::vector<std::string> paths = paths_of(*listing);
  // Keeps end() - 2 below within the vector.
  ASSERT_GE(paths.size(), 2u);
  // nas was given first and box last, yet box leads: enumerated rows are ordered by name.
  EXPECT_EQ(std::vector<std::string>(paths.end() - 2, paths.end()),
            (std::vector<std::string>{"local:///run/user/1000/gvfs/smb-share:server=box,share=y", "smb://nas/"}));
  // Three rows began with smb:, and only the server's own address may remain.
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("smb:"); }), 1);
  EXPECT_EQ(listing->back().name, "nas");
  EXPECT_EQ(network_refreshes.load(), 1);
}

TEST_F(VirtualRootsTest, ALargeNetworkKeepsTheFirstRowsByLowerCasedName) {
  // 300 computers in random order, their names in two letter cases: byte order alone would put every
  // "Host" before every "host".
  std::vector<vfs::Place> computers;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // Three padded digits make the order by lower-cased name equal to the order of i: Host000,
    // host001, Host002.
    std::snprintf(name, sizeof name, "%s%03d", i % 2 == 0 ? "Host" : "host", i);
    computers.push_back({"network", name, "/run/user/1000/gvfs/smb-share:server=" + std::string(name) + ",share=x"});
  }
  std::vector<std::string> expected;
  // Taken before the shuffle, while index and name order still agree. Of 300 computers the first
  // 256 are kept and 44 dropped.
  for (int i = 0; i < 256; ++i) expected.push_back("local://" + computers[i].path);
  // A fixed seed gives the same shuffle on each run, so a failure can be repeated.
  std::shuffle(computers.begin(), computers.end(), std::mt19937(7));
  network_enumerator->rows = computers;
  network_enumerator->open();
  ASSERT_THAT(router->list_dir("network:///"), IsOk());
  ASSERT_TRUE(router->wait_for_discovery(5s));
  auto listing = router->list_dir("network:///");
  ASSERT_THAT(listing, IsOk());
  // The network volumes and the local network places come first.
  ASSERT_EQ(listing->size(), 3 + expected.size());
  const std::vector<std::string> paths = paths_of(*listing);
  EXPECT_EQ(std::vector<std::string>(paths.begin() + 3, paths.end()), expected);
}

TEST_F(VirtualRootsTest, ASlowEnumeratorNeverDelaysAListingAndStaleReadersStartOneRefresh) {
  // The gate is shut, so the first call's refresh is still pending while the other four list; they
  // must join it instead of starting their own.
  for (int i = 0; i < 5; ++i) ASSERT_THAT(router->list_dir("network:///"), IsOk());
  ASSERT_TRUE(network_enumerator->wait_for_runs(1));
  EXPECT_EQ(network_enumerator->runs(), 1);
  network_enumerator->open();
  ASSERT_TRUE(router->wait_for_discovery(5s));
  // Fresh for 30 seconds, exactly 30 included; one second more starts the next refresh.
  *clock.seconds += 30;
  ASSERT_THAT(router->list_dir("network:///"), IsOk());
  // Lets a wrongly started refresh finish, so that the run count below would show it.
  ASSERT_TRUE(router->wait_for_discovery(5s));
  EXPECT_EQ(network_enumerator->runs(), 1);
  *clock.seconds += 1;
  auto stale = router->list_dir("network:///");
  ASSERT_THAT(stale, IsOk());
  EXPECT_EQ(stale->size(), 4u);  // the old rows, at once
  ASSERT_TRUE(router->wait_for_discovery(5s));
  EXPECT_EQ(network_enumerator->runs(), 2);
}

TEST_F(VirtualRootsTest, VirtualRootsAnswerForThemselves) {
  auto stat = router->stat("network:///");
  ASSERT_THAT(stat, IsOk());
  EXPECT_EQ(*stat, (vfs::FileMeta{"Network", "network:///", true, false, false, 0, {}, {}, {}, {}}));
  // Two slashes are accepted as well as three; resolve() below turns the short form into the full
  // one.
  auto try_stat = router->try_stat("computer://");
  ASSERT_THAT(try_stat, IsOk());
  EXPECT_EQ((*try_stat)->name, "This PC");
  EXPECT_THAT(router->list_dir_with_usage("computer:///"),
              FailsWith(ErrorKind::invalid_input, "Choose a drive or folder"));
  EXPECT_THAT(router->details("computer:///"), HasValue(vfs::ItemDetails{}));
  // Success with an empty optional: a root has no parent, and asking is no error.
  EXPECT_THAT(router->parent("computer:///"), HasValue(std::optional<std::string>()));
  EXPECT_THAT(router->resolve("network://"), HasValue(std::string("network:///")));
  EXPECT_TRUE(router->exists("network:///"));
  runtime::ElasticPool pool;
  EXPECT_EQ(router->walk("computer:///", pool, {}), vfs::FolderSize{});
  EXPECT_THAT(router->create_dir("computer:///x"),
              FailsWith(ErrorKind::unsupported, "computer:// locations are not supported"));
  auto stream = router->list_dir_stream("computer:///");
  ASSERT_THAT(stream, IsOk());
  auto batch = (*stream)->next();
  ASSERT_TRUE(batch.has_value());
  ASSERT_THAT(*batch, IsOk());
  // The four volumes alone, as the device gate is still shut. They come in one batch already
  // marked complete, and the next call reports the end.
  EXPECT_EQ((*batch)->entries.size(), 4u);
  EXPECT_TRUE((*batch)->complete);
  EXPECT_FALSE((*stream)->next().has_value());
  // volumes() keeps the given order, with Data first, unlike the listing that moves the root
  // volume to the front.
  EXPECT_EQ(router->volumes().front().path, "local:///mnt/data");
}

}  // namespace
}  // namespace router_testing
