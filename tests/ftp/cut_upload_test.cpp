// An upload to vsftpd whose session is killed by its pid while the data flows: the copy answers
// `unreachable`, the kind of a cut connection, in its answer and in its history record.
#include <signal.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/control.h"
#include "commands/table.h"
#include "commands/transfers.h"
#include "ftp/ftp_fs.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/across.h"
#include "vfs_testing/mem_fs.h"
#include "vsftpd_peer.h"

namespace ftp {
namespace {

namespace fs = std::filesystem;

// The file must still be on its way when the sessions are killed, so size and rate belong
// together: 16 MiB at 2 MiB per second leaves seconds, not milliseconds, to act.
constexpr std::size_t kFileBytes = 16u << 20;
constexpr std::uint64_t kServerRate = 2u << 20;  // bytes per second: the upload takes about eight seconds
const std::string kId(64, 'd');

TEST(FtpCutUpload, AnUploadWhoseSessionIsKilledAnswersUnreachable) {
  ftp_testing::VsftpdPeer peer(kServerRate);
  ASSERT_TRUE(peer.started()) << peer.failure();
  testing_support::TempDir disk;
  std::string content(kFileBytes, '\0');
  std::mt19937 random(11);
  for (char& c : content) c = static_cast<char>(random());
  disk.write("src/up.bin", content);
  const fs::path on_server = fs::path(peer.served_folder()) / "pub/up.bin";

  runtime::ElasticPool pool;
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(pool);
  parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
  parts.copy_across = transfer::copy_across_hook(pool);
  parts.copy_across_recorded = transfer::copy_across_recorded_hook(pool);
  auto router = std::make_shared<router::Router>(std::move(parts));
  Credentials credentials = peer.credentials("plain", "127.0.0.1");
  credentials.connection.target = "ftp:" + kId;
  auto config = protocol::tls_client_config();
  ASSERT_TRUE(config.has_value()) << config.error().message;
  auto location = connect(credentials, std::make_shared<protocol::Connector>(*config), pool);
  ASSERT_TRUE(location.has_value()) << location.error().message;
  router->ftp_sessions().put(kId, *location);
  auto backend = std::make_shared<state::Backend>(router);
  commands_testing::show_in_left_tab(*backend, "local://" + disk.str() + "/src");
  auto operations = std::make_shared<operations::ActiveOperations>();
  auto history = std::make_shared<operations::OperationHistory>();
  // Each piece of work gets a detached thread of its own, so it never runs on the thread that
  // submits it.
  auto rows = commands::transfers::transfer_commands(
      [](std::function<void()> work) { std::thread(std::move(work)).detach(); }, pool);
  for (commands::CommandRow& row : commands::control_commands()) rows.push_back(std::move(row));
  commands_testing::Harness harness(commands::CommandTable(std::move(rows)), [&](commands::StateRegistry& states) {
    states.manage(backend);
    states.manage(operations);
    states.manage(history);
    // The sink accepts each event and drops it, as the test judges the copy by its answer and its
    // history record.
    states.manage(std::make_shared<operations::EventSink>(
        operations::EventSink{[](std::string_view, std::string) { return true; }}));
    states.manage(std::make_shared<search::Searches>());
  });

  const nlohmann::json copy = {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"up.bin"}},
                               {"destPath", "ftp://" + kId + "/pub"}, {"operation", "copy"},
                               {"policy", "error"}, {"opId", "up"}};
  commands_testing::Outcome outcome;
  // The call returns when the copy has answered, so it runs beside this thread, which watches the
  // server's folder meanwhile. `outcome` is written there and read here after `join`, which orders
  // the two accesses.
  std::thread running([&] { outcome = harness.invoke("transfer_items", copy.dump()); });
  // Part of the file has reached the server: the data connection is open and carrying bytes.
  const bool flowing = testing_support::eventually(
      [&] {
        // Any regular file with bytes in it counts, so the check does not depend on the name the
        // server uses during the upload. The `error_code` overloads keep a file that vanishes
        // after being listed from throwing.
        for (const fs::directory_entry& entry : fs::directory_iterator(on_server.parent_path())) {
          std::error_code error;
          if (entry.is_regular_file(error) && entry.file_size(error) > 0) return true;
        }
        return false;
      },
      std::chrono::seconds(60));
  std::size_t killed = 0;
  if (flowing) {
    // The sessions are processes below the daemon. Killing them cuts the running upload while the
    // daemon itself stays up.
    for (pid_t session : testing_support::descendants_of(peer.explicit_pid())) {
      if (::kill(session, SIGKILL) == 0) ++killed;
    }
  }
  // Joined before the first assertion that can leave the test: destroying a `std::thread` that is
  // still joinable ends the whole program through `std::terminate`.
  running.join();
  ASSERT_TRUE(flowing) << "the upload never reached the server";
  // With no session killed, an `unreachable` answer would have some other cause and prove nothing.
  ASSERT_GT(killed, 0u);

  // Nothing was copied: the answer tells the one failure with its kind.
  ASSERT_EQ(outcome.answer.kind, ipc::AnswerKind::json) << outcome.answer.body;
  const nlohmann::json answer = nlohmann::json::parse(outcome.answer.body);
  EXPECT_EQ(answer["names"], nlohmann::json::array());
  EXPECT_EQ(answer["error_kinds"], nlohmann::json({"unreachable"})) << answer.dump();
  auto records = history->newest_first();
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().error_kind, base::ErrorKind::unreachable);
  // The history names the failed item by the address of its source, not by that of the
  // destination.
  EXPECT_EQ(records->front().failed, std::vector<std::string>{"local://" + disk.str() + "/src/up.bin"});
}

}  // namespace
}  // namespace ftp
