// A download from the suite's sshd whose session is killed by its pid: the copy answers `unreachable`, the
// kind of a cut connection, never that the file is missing, and its Retry completes once the server takes
// connections again. The cut comes at the start of the run (the source cannot be read) or in the middle of
// the data (the copy is paused there while the session is killed).
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/control.h"
#include "commands/table.h"
#include "commands/transfers.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "router/connect.h"
#include "router/router.h"
#include "search/running.h"
#include "sshd_peer.h"
#include "sshfs/ssh_connector.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/across.h"
#include "vfs_testing/mem_fs.h"

namespace sshfs {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;

constexpr std::size_t kFileBytes = 48u << 20;  // many chunks: the copy is still reading when it is paused

/// Kills every process of the server's sessions by its pid; the listening server stays and takes the next
/// connection. Answers how many were killed.
std::size_t kill_sessions(const sshfs_testing::SshdPeer& peer) {
  std::size_t killed = 0;
  for (pid_t session : testing_support::descendants_of(peer.server_pid())) {
    if (::kill(session, SIGKILL) == 0) ++killed;
  }
  return killed;
}

struct CutCase {
  const char* name;
  bool mid_data;  ///< the cut comes while the data flows; otherwise before the run reads its source
};

class CutSessionTest : public sshfs_testing::SshdSuite, public ::testing::WithParamInterface<CutCase> {
 protected:
  CutSessionTest() {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
    parts.connectors = std::make_shared<SshConnectors>();
    parts.copy_across = transfer::copy_across_hook(pool);
    parts.copy_across_recorded = transfer::copy_across_recorded_hook(pool);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    auto rows = commands::transfers::transfer_commands(
        [](std::function<void()> work) { std::thread(std::move(work)).detach(); }, pool);
    for (commands::CommandRow& row : commands::control_commands()) rows.push_back(std::move(row));
    harness = std::make_unique<commands_testing::Harness>(
        commands::CommandTable(std::move(rows)), [this](commands::StateRegistry& states) {
          states.manage(backend);
          states.manage(operations);
          states.manage(history);
          states.manage(std::make_shared<operations::EventSink>(
              operations::EventSink{[](std::string_view, std::string) { return true; }}));
          states.manage(std::make_shared<search::Searches>());
        });
  }

  nlohmann::json call(std::string_view name, const nlohmann::json& arguments, ipc::AnswerKind& kind) {
    auto outcome = harness->invoke(name, arguments.dump());
    kind = outcome.answer.kind;
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }

  runtime::ElasticPool pool;
  testing_support::TempDir disk;
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<operations::ActiveOperations> operations = std::make_shared<operations::ActiveOperations>();
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  std::unique_ptr<commands_testing::Harness> harness;
};

TEST_P(CutSessionTest, ACutDownloadIsUnreachableAndItsRetryCompletesOnceTheServerIsBack) {
  sshfs_testing::ScopedPath path(peer->wrapper_path());
  const std::string content = [] {
    std::string bytes(kFileBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 13));
    return bytes;
  }();
  std::ofstream(peer->served_folder() + "/big.bin", std::ios::binary) << content;
  fs::create_directories(disk.path() / "dst");
  const std::string folder = "ssh://testhost" + fs::canonical(peer->served_folder()).string();
  router::Router& router = *backend->router;
  auto parsed = location::parse_location(folder);
  ASSERT_THAT(parsed, IsOk());
  ASSERT_THAT(router::backend_for_path(router, *parsed), IsOk());
  auto listed = router.list_dir(folder);
  ASSERT_THAT(listed, IsOk());
  std::erase_if(*listed, [](const vfs::FileMeta& entry) { return entry.name != "big.bin"; });
  ASSERT_EQ(listed->size(), 1u);
  commands_testing::show_in_left_tab(*backend, folder, *listed);

  const nlohmann::json copy = {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"big.bin"}},
                               {"destPath", "local://" + disk.str() + "/dst"}, {"operation", "copy"},
                               {"policy", "error"}, {"opId", "down"}};
  ipc::AnswerKind kind = ipc::AnswerKind::json;
  nlohmann::json answer;
  if (GetParam().mid_data) {
    std::thread running([&] { answer = call("transfer_items", copy, kind); });
    // Paused once data has come, so the cut falls between two chunks of the same file.
    const bool flowing = testing_support::eventually(
        [&] {
          std::shared_ptr<vfs::OperationControl> control = operations->find("down");
          if (control == nullptr || control->done.load() == 0) return false;
          control->set_paused(true);
          return true;
        },
        std::chrono::seconds(60));
    const std::size_t killed = flowing ? kill_sessions(*peer) : 0;
    if (std::shared_ptr<vfs::OperationControl> control = operations->find("down")) control->set_paused(false);
    running.join();
    ASSERT_TRUE(flowing) << "the download never began";
    ASSERT_GT(killed, 0u);
  } else {
    ASSERT_GT(kill_sessions(*peer), 0u);
    answer = call("transfer_items", copy, kind);
  }

  // Nothing was copied: the answer tells the one failure with its kind.
  ASSERT_EQ(kind, ipc::AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["names"], nlohmann::json::array());
  EXPECT_EQ(answer["error_kinds"], nlohmann::json({"unreachable"})) << answer.dump();
  EXPECT_FALSE(fs::exists(disk.path() / "dst/big.bin"));
  auto records = history->newest_first();
  ASSERT_THAT(records, IsOk());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().error_kind, base::ErrorKind::unreachable);
  EXPECT_EQ(records->front().failed, std::vector<std::string>{folder + "/big.bin"});

  // The server takes connections again (its listener was never cut): the retry connects anew and copies.
  answer = call("retry_operation", {{"id", "down"}, {"opId", "again"}}, kind);
  ASSERT_EQ(kind, ipc::AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["names"], nlohmann::json({"big.bin"}));
  EXPECT_EQ(testing_support::read_file(disk.path() / "dst/big.bin"), content);
  records = history->newest_first();
  ASSERT_THAT(records, IsOk());
  EXPECT_EQ(records->front().id, "again");
  EXPECT_EQ(records->front().status, operations::OperationStatus::complete);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutSessionTest,
                         ::testing::Values(CutCase{"AtTheStart", false}, CutCase{"MidData", true}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sshfs
