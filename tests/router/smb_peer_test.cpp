// Network folders against a real SMB server: tests/peers/smb_session.sh runs this program beside smbd on
// the SMB port of a private loopback, with gvfs and its FUSE bridge on a private session bus; SmbPeerTest
// beside a server with a guest share, SmbSignInTest beside one that takes no guest (--sign-in). Run
// directly, without that session, every test is skipped.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "localfs/local_fs.h"
#include "router/completion.h"
#include "os/network_share.h"
#include "os/smb_shares.h"
#include "os/trash.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "support/matchers.h"
#include "support/waiting.h"
#include "volumes/shares.h"
#include "volumes/volumes.h"

namespace {

using namespace testing_support;

/// Connects `uri` as the program does, but with no window to ask for a password, running the default main
/// context as the program's main thread does until GIO answers (GIO answers an unhandled question there).
base::Result<std::string> connect(const std::string& uri) {
  std::optional<base::Result<std::string>> answer;
  os::connect_smb_share(nullptr, uri, [&answer](base::Result<std::string> path) { answer = std::move(path); });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return std::move(*answer);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SmbPeerTest : public ::testing::Test {
 protected:
  // The server starts the worker that answers share listings on the first listing, and on a busy machine
  // drops a listing that comes while it starts: the suite waits until the server answers one.
  static void SetUpTestSuite() {
    if (std::getenv("PLOVIK_SMB_SHARE_DIR") == nullptr) return;
    const auto answers = [] { return os::enumerate_smb_shares("127.0.0.1", std::chrono::seconds(30)).has_value(); };
    (void)testing_support::eventually(answers, std::chrono::minutes(3));
  }

  void SetUp() override {
    if (std::getenv("PLOVIK_SMB_SHARE_DIR") == nullptr) GTEST_SKIP() << "runs only beside smbd (smb_session.sh)";
  }
  void TearDown() override { pool.shutdown(); }

  runtime::ElasticPool pool;
  runtime::BlockingPool blocking{2};
};

// The share is mounted through GIO and answered as its FUSE folder, where its file reads as written on the
// server once the FUSE bridge has heard of the mount; a second connection finds it mounted and answers the
// same folder.
TEST_F(SmbPeerTest, AShareConnectsAsItsLocalFolder) {
  auto folder = connect("smb://127.0.0.1/share");
  ASSERT_THAT(folder, IsOk());
  EXPECT_TRUE(folder->find("smb-share:server=127.0.0.1,share=share") != std::string::npos) << *folder;
  EXPECT_TRUE(testing_support::eventually([&] { return read_text(*folder + "/hello.txt") == "hello\n"; },
                                          std::chrono::seconds(10)));
  EXPECT_THAT(connect("smb://127.0.0.1/share"), HasValue(*folder));
}

// A share the server does not offer and a server that does not answer are refused with GIO's reason.
TEST_F(SmbPeerTest, AMissingShareOrServerIsRefused) {
  for (const char* uri : {"smb://127.0.0.1/no-such-share", "smb://127.0.0.2/share"}) {
    auto refused = connect(uri);
    ASSERT_FALSE(refused.has_value()) << uri;
    EXPECT_TRUE(refused.error().message.starts_with(os::kNetworkFolderRefusal)) << refused.error().message;
  }
}

// Listings on several threads at once (both panes opening the server, a listing beside the location field's
// suggestions) each answer the server's shares: the library keeps no state of one in another's.
TEST_F(SmbPeerTest, ListingsOnSeveralThreadsAtOnceEachAnswer) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::vector<std::vector<bool>> listed(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&listed, thread] {
        for (int round = 0; round < kRounds; ++round) {
          auto shares = os::enumerate_smb_shares("127.0.0.1", std::chrono::seconds(30));
          listed[thread].push_back(shares && std::find(shares->begin(), shares->end(),
                                                       os::SmbShare{"share", os::SmbShareKind::disk}) != shares->end());
        }
      });
    }
  }
  for (const std::vector<bool>& rounds : listed) EXPECT_EQ(rounds, std::vector<bool>(kRounds, true));
}

// "smb://127.0.0.1/" lists the server's disk share (not IPC$); opening the share's row connects it and goes
// on as its local folder, named by share and server, which lists the server's file.
TEST_F(SmbPeerTest, TheServersLocationListsItsSharesAndOpensOne) {
  localfs::LocalServices services;
  services.volumes = std::make_shared<volumes::VolumeService>(pool, volumes::VolumeFacts::system());
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(blocking, services);
  parts.list_shares = [this](const std::string& server, router::SharePrompt) {
    return volumes::list_server_shares(pool, server);
  };
  parts.connect_share = connect;
  router::Router router(std::move(parts));

  auto shares = router.list_dir("smb://127.0.0.1/");
  ASSERT_THAT(shares, IsOk());
  ASSERT_EQ(shares->size(), 1u);
  EXPECT_EQ((*shares)[0].name, "share");
  EXPECT_EQ((*shares)[0].path, "smb://127.0.0.1/share");

  auto opened = router.resolve((*shares)[0].path);
  ASSERT_THAT(opened, IsOk());
  EXPECT_TRUE(opened->starts_with("local:///")) << *opened;
  // The folder gvfs gives the share is named by share and server, as a title and in its trail.
  EXPECT_EQ(router.display_name(*opened), "share on 127.0.0.1");
  EXPECT_EQ(router.breadcrumbs(*opened).back(), (vfs::Crumb{"share on 127.0.0.1", *opened}));
  auto files = router.list_dir(*opened);
  ASSERT_THAT(files, IsOk());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].name, "hello.txt");
  EXPECT_EQ((*files)[0].path, *opened + "/hello.txt");

  EXPECT_THAT(router.list_dir("smb://127.0.0.3/"),
              FailsWith(base::ErrorKind::unreachable,
                        "cannot list the shared folders of 127.0.0.3: Connection refused (os error 111)"));
}

/// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The share's FUSE folder refuses permission changes, a temporary without a name and hard links, where `cp`
// still writes: a folder and a file copied onto it arrive whole, as the server stores them, and nothing of
// the copy's own (a hidden temporary) is left beside them.
TEST_F(SmbPeerTest, AFolderAndAFileCopiedOntoTheShareArriveWhole) {
  auto share = connect("smb://127.0.0.1/share");
  ASSERT_THAT(share, IsOk());
  const std::filesystem::path source = std::filesystem::path(std::getenv("HOME")) / "copy-source";
  std::filesystem::create_directories(source / "mixed" / "inner");
  std::string binary(70000, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31 + 7);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"mixed/a.txt", "alpha\n"}, {"mixed/inner/b.bin", binary}, {"mixed/empty", ""}, {"one.txt", "one\n"}};
  for (const auto& [name, bytes] : files) std::ofstream(source / name, std::ios::binary) << bytes;
  std::filesystem::permissions(source / "one.txt", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  localfs::LocalServices services;
  services.volumes = std::make_shared<volumes::VolumeService>(pool, volumes::VolumeFacts::system());
  localfs::LocalFs local(blocking, services);
  for (const char* item : {"mixed", "one.txt"}) {
    vfs::OperationControl control;
    EXPECT_THAT(local.copy_entries((source / item).string(), *share + "/" + item, control,
                                   vfs::LossPolicy::refuse),
                IsOk())
        << item;
  }

  const std::filesystem::path stored = std::getenv("PLOVIK_SMB_SHARE_DIR");
  EXPECT_EQ(names_in(stored), (std::vector<std::string>{"hello.txt", "mixed", "one.txt"}));
  EXPECT_EQ(names_in(stored / "mixed"), (std::vector<std::string>{"a.txt", "empty", "inner"}));
  EXPECT_EQ(names_in(stored / "mixed" / "inner"), (std::vector<std::string>{"b.bin"}));
  for (const auto& [name, bytes] : files) EXPECT_EQ(read_text(stored / name), bytes) << name;

  // A copy onto a name the share already holds is refused and leaves the held item as it was.
  vfs::OperationControl again;
  EXPECT_FALSE(local.copy_entries((source / "one.txt").string(), *share + "/hello.txt",
                                  again, vfs::LossPolicy::refuse)
                   .has_value());
  EXPECT_EQ(read_text(stored / "hello.txt"), "hello\n");
  EXPECT_EQ(names_in(stored), (std::vector<std::string>{"hello.txt", "mixed", "one.txt"}));
}

// The share's volume has no trash folder: a trash of an item on it fails as unsupported (the kind the window
// answers with the choice to delete for good) and leaves the item in place, and the share is read as having
// no usable trash (what a conflict there answers, so that no Replace is offered) where the home folder has one.
TEST_F(SmbPeerTest, ATrashOnTheShareIsRefusedAsUnsupportedAndKeepsTheItem) {
  auto share = connect("smb://127.0.0.1/share");
  ASSERT_THAT(share, IsOk());
  EXPECT_FALSE(os::has_usable_trash(os::current_trash_config(), *share));
  EXPECT_TRUE(os::has_usable_trash(os::current_trash_config(), std::getenv("HOME")));
  localfs::LocalServices services;
  services.volumes = std::make_shared<volumes::VolumeService>(pool, volumes::VolumeFacts::system());
  localfs::LocalFs local(blocking, services);
  vfs::TrashOutcome outcome = local.trash_recoverable_many({*share + "/hello.txt"});
  EXPECT_TRUE(outcome.records.empty());
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].kind, base::ErrorKind::unsupported) << outcome.failures[0].message;
  EXPECT_EQ(read_text(std::string(std::getenv("PLOVIK_SMB_SHARE_DIR")) + "/hello.txt"), "hello\n");
}

/// The server of `smb_session.sh --sign-in` and its one user.
struct SignInServer {
  std::string user;
  std::string password;
};

std::optional<SignInServer> sign_in_server() {
  const char* user = std::getenv("PLOVIK_SMB_USER");
  const char* password = std::getenv("PLOVIK_SMB_PASSWORD");
  if (std::getenv("PLOVIK_SMB_SHARE_DIR") == nullptr || user == nullptr || password == nullptr) return std::nullopt;
  return SignInServer{user, password};
}

/// Stands in for the person at GTK's dialog: answers each question of the operation's "ask-password" with
/// the next user name and password, or cancels where there is none, and keeps what it was asked.
struct Person {
  std::vector<std::optional<std::pair<std::string, std::string>>> answers;
  std::vector<std::string> messages;
  std::vector<GAskPasswordFlags> flags;
};

void answer_as_person(GMountOperation* operation, const char* message, const char*, const char*,
                      GAskPasswordFlags flags, gpointer data) {
  auto* person = static_cast<Person*>(data);
  const std::size_t asked = person->messages.size();
  person->messages.emplace_back(message);
  person->flags.push_back(flags);
  if (asked >= person->answers.size() || !person->answers[asked]) {
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  g_mount_operation_set_username(operation, person->answers[asked]->first.c_str());
  g_mount_operation_set_password(operation, person->answers[asked]->second.c_str());
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
}

/// The program's sign-in with `person` at the prompt: the operation asks on the default main context, which
/// runs here as on the program's main thread until the prompt answers.
volumes::ShareSignIn sign_in_with(Person& person, bool& password_left_in_operation) {
  return [&person, &password_left_in_operation](const std::string& server, bool refused) {
    GMountOperation* operation = g_mount_operation_new();
    g_signal_connect(operation, "ask-password", G_CALLBACK(answer_as_person), &person);
    std::optional<std::optional<os::SmbCredentials>> answer;
    os::ask_smb_sign_in(operation, server, refused,
                        [&answer](std::optional<os::SmbCredentials> credentials) { answer.emplace(std::move(credentials)); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    const char* left = g_mount_operation_get_password(operation);
    if (left != nullptr && *left != '\0') password_left_in_operation = true;
    g_object_unref(operation);
    return std::move(*answer);
  };
}

class SmbSignInTest : public ::testing::Test {
 protected:
  // As for the guest server: the suite waits until the server answers a listing, here the user's.
  static void SetUpTestSuite() {
    auto server = sign_in_server();
    if (!server) return;
    const auto answers = [&server] {
      os::SmbCredentials credentials(server->user, "", server->password);
      return os::enumerate_smb_shares("127.0.0.1", std::chrono::seconds(30), &credentials).has_value();
    };
    (void)testing_support::eventually(answers, std::chrono::minutes(3));
  }

  void SetUp() override {
    server = sign_in_server();
    if (!server) GTEST_SKIP() << "runs only beside smbd that takes no guest (smb_session.sh --sign-in)";
  }
  void TearDown() override { pool.shutdown(); }

  std::optional<SignInServer> server;
  runtime::ElasticPool pool;
  runtime::BlockingPool blocking{2};
};

// The server refuses a guest and a wrong password the list of its shares, with the kind of a refusal, and
// lists its share to its user.
TEST_F(SmbSignInTest, TheShareListRefusesAGuestAndListsForItsUser) {
  EXPECT_THAT(os::enumerate_smb_shares("127.0.0.1", std::chrono::seconds(30)), FailsWith(base::ErrorKind::permission));
  os::SmbCredentials wrong(server->user, "", server->password + "x");
  EXPECT_THAT(os::enumerate_smb_shares("127.0.0.1", std::chrono::seconds(30), &wrong),
              FailsWith(base::ErrorKind::permission));
  os::SmbCredentials right(server->user, "", server->password);
  auto shares = os::enumerate_smb_shares("127.0.0.1", std::chrono::seconds(30), &right);
  ASSERT_THAT(shares, IsOk());
  EXPECT_EQ(volumes::share_entries("127.0.0.1", *shares).size(), 1u);
  EXPECT_TRUE(std::find(shares->begin(), shares->end(), os::SmbShare{"private", os::SmbShareKind::disk}) !=
              shares->end());
}

// "smb://127.0.0.1/" asks the person through the mount operation's question, as a share's connection asks,
// and lists with what they give: asked again, saying so, after a wrong password; a cancel leaves the
// server's refusal as it was. Nothing is offered to be remembered, and the operation keeps no password.
// The location field's completion lists as a guest and never asks.
TEST_F(SmbSignInTest, TheServersLocationAsksThePersonAndListsWithWhatTheyGive) {
  const std::string asked = "Sign in to list the shared folders of 127.0.0.1";
  const std::string asked_again = asked + "\nThe server refused the user name or password.";
  const std::pair<std::string, std::string> right{server->user, server->password};
  const std::pair<std::string, std::string> wrong{server->user, "not " + server->password};
  struct Case {
    const char* name;
    std::vector<std::optional<std::pair<std::string, std::string>>> answers;
    std::vector<std::string> messages;
    bool lists;
  };
  const std::vector<Case> cases = {
      {"the right password", {right}, {asked}, true},
      {"a wrong password, then the right one", {wrong, right}, {asked, asked_again}, true},
      {"cancelled", {std::nullopt}, {asked}, false},
  };
  for (const Case& c : cases) {
    Person person{c.answers, {}, {}};
    bool password_left = false;
    volumes::ShareSignIn sign_in = sign_in_with(person, password_left);
    localfs::LocalServices services;
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking, services);
    parts.list_shares = [this, &sign_in](const std::string& name, router::SharePrompt prompt) {
      return volumes::list_server_shares(pool, name, prompt == router::SharePrompt::ask ? sign_in : volumes::ShareSignIn());
    };
    router::Router router(std::move(parts));

    EXPECT_THAT(router::complete_folders(router, "local:///", "smb://127.0.0.1/p", false, 10),
                FailsWith(base::ErrorKind::permission))
        << c.name;
    EXPECT_TRUE(person.messages.empty()) << c.name;

    auto shares = router.list_dir("smb://127.0.0.1/");
    EXPECT_EQ(person.messages, c.messages) << c.name;
    for (GAskPasswordFlags flags : person.flags) {
      EXPECT_EQ(flags, G_ASK_PASSWORD_NEED_USERNAME | G_ASK_PASSWORD_NEED_PASSWORD | G_ASK_PASSWORD_NEED_DOMAIN)
          << c.name;
    }
    EXPECT_FALSE(password_left) << c.name;
    if (c.lists) {
      ASSERT_THAT(shares, IsOk()) << c.name;
      ASSERT_EQ(shares->size(), 1u) << c.name;
      EXPECT_EQ((*shares)[0].path, "smb://127.0.0.1/private") << c.name;
    } else {
      EXPECT_THAT(shares, FailsWith(base::ErrorKind::permission,
                                    "cannot list the shared folders of 127.0.0.1: Permission denied (os error 13)"))
          << c.name;
    }
  }
}

}  // namespace
