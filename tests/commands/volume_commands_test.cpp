// The sidebar and volume commands over the real local disk, with the removal itself recorded instead of
// run (it would take a drive away from the machine running the tests).
#include "commands/volume_commands.h"

#include <mutex>
#include <sstream>

#include "local_tab_fixture.h"
#include "volumes/volumes.h"
#include "support/command_output.h"

namespace commands_testing {
namespace {

class VolumeCommandsTest : public ::testing::Test {
 protected:
  std::string at() const { return "local://" + dir.str(); }

  /// Shows `folder` (a location) in the left pane's "tab-1", listed now.
  void show(const std::string& folder) {
    auto entries = backend->router->list_dir(folder);
    ASSERT_TRUE(entries.has_value()) << entries.error().message;
    show_tabs(*backend, folder, std::move(*entries), false);
  }

  static nlohmann::json answer_of(Harness& harness, std::string_view name, const nlohmann::json& arguments) {
    return answer_json(harness.invoke(name, arguments.dump()).answer);
  }
  /// Calls `name` on the program's command table; gives the answer's JSON, or {"rejected": message}.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    return answer_of(harness, name, arguments);
  }
  /// The same on the volume commands whose removal is recorded and answers `refusal`.
  nlohmann::json call_recorded(std::string_view name, const nlohmann::json& arguments) {
    return answer_of(recorded, name, arguments);
  }

  runtime::BlockingPool blocking{2};
  runtime::ElasticPool listings;
  std::mutex mutex;
  std::vector<os::EjectRequest> requests;
  std::optional<std::string> refusal;
  std::vector<std::string> share_uris;
  testing_support::TempDir dir;
  std::shared_ptr<state::Backend> backend = [this] {
    localfs::LocalServices services;
    services.volumes = std::make_shared<volumes::VolumeService>(listings, volumes::VolumeFacts::system());
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking, services);
    // The share connection is recorded and answers a gvfs path.
    parts.connect_share = [this](const std::string& uri) -> base::Result<std::string> {
      std::lock_guard lock(mutex);
      share_uris.push_back(uri);
      return "/run/user/1000/gvfs/smb-share:server=srv,share=docs";
    };
    return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }();
  Harness harness{commands::command_table([](std::function<void()> work) { work(); }, listings),
                  [this](commands::StateRegistry& states) { states.manage(backend); }};
  Harness recorded{commands::CommandTable(commands::volume_commands(
                       [](std::function<void()> work) { work(); }, listings,
                       [this](const os::EjectRequest& request) {
                         std::lock_guard lock(mutex);
                         requests.push_back(request);
                         return refusal;
                       })),
                   [this](commands::StateRegistry& states) { states.manage(backend); }};
};

// The window's sidebar answers, with this computer first and its volumes as roots.
TEST_F(VolumeCommandsTest, SidebarAnswersThisComputerWithItsVolumes) {
  const nlohmann::json sidebar = call("sidebar", nlohmann::json::object());
  ASSERT_FALSE(sidebar.contains("rejected")) << sidebar.dump();
  ASSERT_FALSE(sidebar["devices"].empty());
  const nlohmann::json& local = sidebar["devices"][0];
  EXPECT_EQ(local["kind"], "local");
  EXPECT_EQ(local["id"], "local");
  EXPECT_TRUE(local["connected"].get<bool>());
  // Every volume is a root of this computer, in the same order, with the same name and path.
  std::vector<std::pair<std::string, std::string>> volumes, roots;
  for (const auto& volume : sidebar["volumes"]) volumes.emplace_back(volume["name"], volume["path"]);
  for (const auto& root : local["roots"]) {
    if (root["kind"] == "volume") roots.emplace_back(root["name"], root["path"]);
  }
  EXPECT_EQ(roots, volumes);
  EXPECT_FALSE(volumes.empty());
  EXPECT_TRUE(sidebar["can_unmount"].get<bool>());
  EXPECT_TRUE(sidebar["can_restore_trash"].get<bool>());
  EXPECT_TRUE(sidebar["capabilities"].contains("recycle-bin:///"));
}

// The figures of the volume under the tab's folder are those df reads; a tab that is not there rejects.
TEST_F(VolumeCommandsTest, DiskUsageOfTheRootIsWhatDfReads) {
  show("local:///");
  const nlohmann::json usage = call("disk_usage", {{"paneId", "left"}, {"tabId", "tab-1"}});
  ASSERT_TRUE(usage.is_object()) << usage.dump();
  std::istringstream df(testing_support::command_output("df -B1 --output=size,avail / | tail -n 1"));
  std::uint64_t total = 0, available = 0;
  df >> total >> available;
  EXPECT_EQ(usage["total"].get<std::uint64_t>(), total);
  // Other programs write to the same disk meanwhile: the free bytes agree to within what they may write.
  const auto free = usage["free"].get<std::uint64_t>();
  EXPECT_LT(free > available ? free - available : available - free, std::uint64_t{1} << 30);

  EXPECT_EQ(call("disk_usage", {{"paneId", "left"}, {"tabId", "tab-9"}}), nlohmann::json({{"rejected", "no tab tab-9"}}));
}

// A location without figures answers null.
TEST_F(VolumeCommandsTest, DiskUsageWithoutFiguresIsNull) {
  show("computer:///");
  EXPECT_EQ(call("disk_usage", {{"paneId", "left"}, {"tabId", "tab-1"}}), nlohmann::json());
}

TEST_F(VolumeCommandsTest, UnmountRemovesAListedVolumeAndRefreshesTheTabs) {
  show(at());
  const nlohmann::json volumes = call("sidebar", nlohmann::json::object())["volumes"];
  ASSERT_FALSE(volumes.empty());
  const nlohmann::json& volume = volumes[0];

  const nlohmann::json ui = call_recorded("unmount", {{"path", volume["path"]}, {"eject", true}});
  ASSERT_FALSE(ui.contains("rejected")) << ui.dump();
  EXPECT_TRUE(ui.contains("left_pane") || ui.contains("leftPane")) << ui.dump().substr(0, 200);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].device, volume["device"]);
  EXPECT_EQ("local://" + requests[0].mount_point, volume["path"]);
  EXPECT_EQ(requests[0].kind, volume["kind"]);

  refusal = "The system did not permit safe removal of this device";
  EXPECT_EQ(call_recorded("unmount", {{"path", volume["path"]}, {"eject", false}}),
            nlohmann::json({{"rejected", *refusal}}));
}

// A path that is not listed is refused before anything is removed, and "eject" must be a truth value.
TEST_F(VolumeCommandsTest, UnmountRefusesWhatIsNotAMountedVolume) {
  const std::string path = at();
  EXPECT_EQ(call_recorded("unmount", {{"path", path}, {"eject", true}}),
            nlohmann::json({{"rejected", path + " is not a mounted volume"}}));
  EXPECT_EQ(call_recorded("unmount", {{"path", "local:///"}})["rejected"].is_string(), true);
  EXPECT_TRUE(requests.empty());
}

TEST_F(VolumeCommandsTest, ReconnectDeviceAlwaysRefuses) {
  EXPECT_EQ(call("reconnect_device", {{"path", at()}}),
            nlohmann::json({{"rejected", "Only phones, cameras and network shares can be reconnected"}}));
  EXPECT_EQ(call("reconnect_device", {{"path", "ssh://box/home"}}),
            nlohmann::json({{"rejected", "Reconnecting is only possible for files on this computer, not on remote "
                                         "hosts yet"}}));
}

}  // namespace
}  // namespace commands_testing

namespace commands_testing {
namespace {

// A UNC path becomes the share's smb:// URI, each name percent-encoded; one without a share, with an empty
// or dot name, or that is no UNC path at all, is refused before anything connects.
TEST(SmbUriTest, UncPathsOfSharesOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\\\\srv\\docs", "smb://srv/docs"},
      {"\\\\srv\\docs\\sub folder", "smb://srv/docs/sub%20folder"},
      {"\\\\srv\\docs\\", "smb://srv/docs/"},
      {"\\\\srv", std::nullopt},
      {"\\\\srv\\", std::nullopt},
      {"\\\\srv\\docs\\..\\etc", std::nullopt},
      {"\\\\srv\\\\docs", std::nullopt},
      {"\\\\srv\\a/b", std::nullopt},
      {"//srv/docs", std::nullopt},
  };
  for (const auto& [unc, uri] : cases) EXPECT_EQ(commands::smb_uri_of_unc(unc), uri) << unc;
}

// The three forms of a typed network folder give one URI: blanks trimmed, "/" read as "\", "smb://" as
// "//"; a server alone stays refused in every form.
TEST(SmbUriTest, TypedAddressesInEveryForm) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  //server/share  ", "smb://server/share"},
      {"smb://server/share/sub", "smb://server/share/sub"},
      {"\\\\server\\share\\sub", "smb://server/share/sub"},
      {"\t//server/share/a b\n", "smb://server/share/a%20b"},
      {"\\\\server", std::nullopt},
      {"\\\\server\\\\", std::nullopt},
      {"smb://server", std::nullopt},
      {"//server/share/../x", std::nullopt},
      {"Z:", std::nullopt},
      {"server/share", std::nullopt},
  };
  for (const auto& [address, uri] : cases) EXPECT_EQ(commands::network_folder_uri(address), uri) << address;
}

// The share's URI reaches the connection and "local://" + its local path is the answer; a drive letter
// (even an empty one) and a text that is no network folder are refused without connecting.
TEST_F(VolumeCommandsTest, ConnectNetworkAnswersTheSharesLocalPath) {
  EXPECT_EQ(call_recorded("windows_connect_network", {{"address", "//srv/docs"}, {"drive", nullptr}}),
            "local:///run/user/1000/gvfs/smb-share:server=srv,share=docs");
  for (const char* drive : {"Z:", ""}) {
    EXPECT_EQ(call_recorded("windows_connect_network", {{"address", "\\\\srv\\docs"}, {"drive", drive}}),
              nlohmann::json({{"rejected", std::string(commands::kNoDriveLetters)}}));
  }
  EXPECT_EQ(call_recorded("windows_connect_network", {{"address", "\\\\srv"}, {"drive", nullptr}}),
            nlohmann::json({{"rejected", std::string(commands::kNotUncPath)}}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(share_uris, std::vector<std::string>{"smb://srv/docs"});
}

}  // namespace
}  // namespace commands_testing
