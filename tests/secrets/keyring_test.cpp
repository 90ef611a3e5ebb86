// Runs against a real Secret Service, started for it by keyring_session.sh; the mode comes in
// PLOVIK_KEYRING_MODE ("unlocked", "empty" or "nobus").
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/pool.h"
#include "secrets/saved.h"
#include "secrets/store.h"
#include "support/matchers.h"

namespace secrets {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::IsOk;

// The first text is the service that items are stored under, the second starts each message, and
// the last is what a load reports when the credentials cannot be had.
constexpr SavedKind kFtp{"Plovik FTP", "FTP", "ftp:", "saved credentials are unavailable. Edit Server to enter them again"};

// An unset variable gives an empty mode, which matches none of the fixtures, so every test here is
// skipped.
std::string mode() {
  const char* value = std::getenv("PLOVIK_KEYRING_MODE");
  return value == nullptr ? "" : value;
}

/// The standard output of a fixed command line of secret-tool.
std::string run(const std::string& command) {
  // The command goes through the shell, so a service name with a space needs quotes. Only standard
  // output is captured, which is why searches add "2>&1". A pipe that cannot be opened gives an
  // empty string, and the exit status is not looked at.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

class KeyringTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so each derived fixture touches the keyring
  // only in the mode it names.
  void SetUp() override {
    if (mode() != expected_mode()) GTEST_SKIP() << "runs only in the keyring mode " << expected_mode();
  }
  virtual std::string expected_mode() const = 0;

  // Declared before the store, which is built on it, so it is created first and destroyed last.
  runtime::BlockingPool pool_{2};
  SystemSecretStore store_{pool_};
};

class UnlockedKeyringTest : public KeyringTest {
  std::string expected_mode() const override { return "unlocked"; }
};

TEST_F(UnlockedKeyringTest, SetGetAndDeleteRoundTrip) {
  // Each test uses its own letter for the account. The items live in a real service shared by the
  // whole run, and some are left behind, so a repeated account could let one test see another's
  // item.
  const std::string account = "ftp:" + std::string(64, 'a');
  // Each write replaces the one before. The empty secret must come back as a present entry of size
  // 0, not as a missing one, and the long one must return whole.
  for (const std::string& secret : {std::string("s3crét"), std::string(), std::string(10000, 'x')}) {
    ASSERT_TRUE(store_.set("Plovik FTP", account, SecretText(std::string_view(secret))));
    auto found = store_.get("Plovik FTP", account);
    ASSERT_TRUE(found) << found.error().description;
    ASSERT_TRUE(found->has_value()) << "size " << secret.size();
    EXPECT_EQ((*found)->view(), secret);
  }
  // The item carries the two attributes and the label "{account}.{service}".
  EXPECT_THAT(run("secret-tool search --all service 'Plovik FTP' account " + account + " 2>&1"),
              HasSubstr("label = " + account + ".Plovik FTP"));
  // Another service of the same account is another entry.
  auto other = store_.get("Plovik S3", account);
  // Two levels of result: the outer one says whether the store answered, the inner one whether an
  // entry exists.
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(store_.remove("Plovik FTP", account));
  auto gone = store_.get("Plovik FTP", account);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  // Removing an entry that is already gone counts as success.
  EXPECT_TRUE(store_.remove("Plovik FTP", account));
}

TEST_F(UnlockedKeyringTest, RewritingAnItemKeepsTheLabelAnotherToolGaveIt) {
  const std::string account = "ftp:" + std::string(64, 'b');
  run("printf old | secret-tool store --label='Chosen by hand' service 'Plovik FTP' account " + account);
  ASSERT_TRUE(store_.set("Plovik FTP", account, SecretText(std::string_view("new"))));
  auto found = store_.get("Plovik FTP", account);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->view(), "new");
  const std::string listed = run("secret-tool search --all service 'Plovik FTP' account " + account + " 2>&1");
  EXPECT_THAT(listed, HasSubstr("label = Chosen by hand"));
  // No item carries the default label, which starts with the account, so the write neither renamed
  // the item nor added a second one beside it.
  EXPECT_EQ(listed.find("label = " + account), std::string::npos);
}

TEST_F(UnlockedKeyringTest, ASecretThatIsNotUtf8IsAFailureNotAMissingEntry) {
  const std::string account = "ftp:" + std::string(64, 'e');
  // The shell's printf turns the octal escape into the single byte 0xFF, which cannot occur in
  // valid UTF-8.
  run("printf '\\377' | secret-tool store --label=x service 'Plovik FTP' account " + account);
  auto found = store_.get("Plovik FTP", account);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), (StoreError{StoreErrorKind::operation_failed, "Password data is not valid UTF-8"}));
}

TEST_F(UnlockedKeyringTest, AnEmptyTargetIsRefused) {
  auto written = store_.set("Plovik FTP", "", SecretText(std::string_view("x")));
  ASSERT_FALSE(written);
  // The store calls the account 'target' in this message. The refusal has the kind `unavailable`,
  // although the service itself is running.
  EXPECT_EQ(written.error(), (StoreError{StoreErrorKind::unavailable, "Value of 'target' is invalid: cannot be empty"}));
}

class NoBusTest : public KeyringTest {
  std::string expected_mode() const override { return "nobus"; }
};

TEST_F(NoBusTest, EveryOperationIsUnavailable) {
  const std::string account = "ftp:" + std::string(64, 'c');
  auto found = store_.get("Plovik FTP", account);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, StoreErrorKind::unavailable);
  EXPECT_THAT(found.error().description, StartsWith("Couldn't access platform storage: "));
  EXPECT_EQ(store_.set("Plovik FTP", account, SecretText(std::string_view("x"))).error().kind,
            StoreErrorKind::unavailable);
  EXPECT_EQ(store_.remove("Plovik FTP", account).error().kind, StoreErrorKind::unavailable);

  // For an unavailable store the loader keeps the store's description and puts the kind's name and
  // a fixed phrase before it.
  auto loaded = load_saved_text(store_, kFtp, account);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message,
              StartsWith("FTP: the system password store is unavailable: Couldn't access platform storage: "));
}

class EmptyKeyringTest : public KeyringTest {
  std::string expected_mode() const override { return "empty"; }
};

TEST_F(EmptyKeyringTest, WritingWithoutAnUnlockedCollectionFails) {
  const std::string account = "ftp:" + std::string(64, 'd');
  auto written = store_.set("Plovik FTP", account, SecretText(std::string_view("x")));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, StoreErrorKind::operation_failed);
  EXPECT_THAT(written.error().description, StartsWith("Platform failure: "));

  auto loaded = load_saved_text(store_, kFtp, account);
  ASSERT_FALSE(loaded);
  // The platform's description is dropped here in favour of the kind's own text, unlike the
  // unavailable case, where it is passed on.
  EXPECT_EQ(loaded.error().message, "FTP: saved credentials are unavailable. Edit Server to enter them again");
}

}  // namespace
}  // namespace secrets
