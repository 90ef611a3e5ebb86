// The desktop's network browsing through a real gvfs: tests/peers/smb_session.sh --second-share runs this
// program beside smbd on the SMB port of a private loopback, with gvfsd (its network, SMB and DNS-SD
// backends) and its FUSE bridge on a private session bus. Without that session every test fails: what it
// browses is missing.
//
// Here the top of the network holds what gvfsd-network finds without a Windows network browser on the
// loopback: its "Windows Network" entry, whose folder (smb:///) cannot be listed. The server's own folder
// (smb://127.0.0.1/, mounted as a desktop mounts it when the user opens the server) lists its shares, so
// the walk's rows, targets and mounted folders are seen there.
#include "os/network_browse.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "os/network_share.h"
#include "os/smb_shares.h"
#include "support/matchers.h"
#include "support/waiting.h"

namespace os {

void PrintTo(const NetworkResource& resource, std::ostream* out) {
  *out << "{\"" << resource.name << "\", \"" << resource.target_uri << "\", "
       << (resource.local_path ? "\"" + *resource.local_path + "\"" : std::string("no local path")) << "}";
}

namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;
using testing_support::IsOk;

constexpr const char* kServer = "smb://127.0.0.1/";

/// Mounts `uri` as a desktop does when the user opens it, answering the question for a user name as a guest,
/// running the default main context until GIO answers; the error's text, or none once it is mounted.
std::optional<std::string> mount(const std::string& uri) {
  struct Answer {
    bool done = false;
    std::optional<std::string> error;
  } answer;
  GFile* file = g_file_new_for_uri(uri.c_str());
  GMountOperation* guest = g_mount_operation_new();
  g_signal_connect(guest, "ask-password",
                   G_CALLBACK(+[](GMountOperation* operation, const char*, const char*, const char*,
                                  GAskPasswordFlags, gpointer) {
                     g_mount_operation_set_anonymous(operation, TRUE);
                     g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
                   }),
                   nullptr);
  g_file_mount_enclosing_volume(
      file, G_MOUNT_MOUNT_NONE, guest, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        GError* error = nullptr;
        if (!g_file_mount_enclosing_volume_finish(G_FILE(source), result, &error) &&
            !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
          answer->error = error->message;
        }
        if (error) g_error_free(error);
        answer->done = true;
      },
      &answer);
  while (!answer.done) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(guest);
  g_object_unref(file);
  return answer.error;
}

/// Connects the share as the program does, with no window to ask: its local folder.
base::Result<std::string> connect(const std::string& uri) {
  std::optional<base::Result<std::string>> answer;
  connect_smb_share(nullptr, uri, [&answer](base::Result<std::string> path) { answer = std::move(path); });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return std::move(*answer);
}

class NetworkBrowseTest : public ::testing::Test {
 protected:
  // The server starts the worker that answers share listings on the first listing, and on a busy machine
  // drops a listing that comes while it starts: the suite waits until the server answers one.
  static void SetUpTestSuite() {
    if (std::getenv("PLOVIK_SMB_OTHER_DIR") == nullptr) return;
    const auto answers = [] { return enumerate_smb_shares("127.0.0.1", std::chrono::seconds(30)).has_value(); };
    (void)testing_support::eventually(answers, std::chrono::minutes(3));
  }

  void SetUp() override {
    if (std::getenv("PLOVIK_SMB_OTHER_DIR") == nullptr) {
      GTEST_FAIL() << "runs only beside smbd with two shares and gvfs (smb_session.sh --second-share)";
    }
  }
};

// The top lists gvfsd-network's entry for the Windows network, named as the desktop names it, leading to
// smb:/// and with no folder on this computer. That folder cannot be listed here: the walk skips it and
// answers the entry alone.
TEST_F(NetworkBrowseTest, TheTopListsTheWindowsNetworkAndSkipsWhatCannotBeListed) {
  EXPECT_THAT(browse_network(256), ElementsAre(NetworkResource{"Windows Network", "smb:///", std::nullopt}));
  EXPECT_THAT(browse_network(0), IsEmpty());
  // A folder gvfs cannot list at all answers nothing, not a failure.
  EXPECT_THAT(browse_network(256, "smb://127.0.0.3/"), IsEmpty());
}

// Each share of the server is a row named as the server names it, leading to its "smb://" URI; a share
// that is not mounted has no local folder (and its own folder, which gvfs cannot list unmounted, is
// skipped), and once the program has connected one, its row leads to the folder the connection answered.
// The walk stops at its limit.
TEST_F(NetworkBrowseTest, SharesLeadToTheirTargetsAndAMountedOneToItsFolder) {
  // gvfsd-network tries to mount the Windows network in the background; its SMB backend ends when that
  // fails and drops a mount that reached it meanwhile, so the server's is asked for again until it holds.
  std::optional<std::string> refused;
  ASSERT_TRUE(testing_support::eventually([&] { return !(refused = mount(kServer)); }, std::chrono::minutes(1)))
      << *refused;
  const NetworkResource share{"share", "smb://127.0.0.1/share", std::nullopt};
  const NetworkResource other{"other", "smb://127.0.0.1/other", std::nullopt};
  EXPECT_THAT(browse_network(256, kServer), UnorderedElementsAre(share, other));

  auto folder = connect("smb://127.0.0.1/share");
  ASSERT_THAT(folder, IsOk());
  NetworkResource mounted = share;
  mounted.local_path = *folder;
  EXPECT_THAT(browse_network(256, kServer), UnorderedElementsAre(mounted, other));

  const auto first = browse_network(1, kServer);
  ASSERT_THAT(first, SizeIs(1));
  EXPECT_THAT(first[0], AnyOf(mounted, other));
}

}  // namespace
}  // namespace os
