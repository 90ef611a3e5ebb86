/*
 * Checks how the shared folders of an SMB server become folder entries and how a listing deals
 * with refusals. share_entries is tested alone as a filter and sorter, then list_server_shares is
 * run on a pool, first against real addresses and names and then with enumeration functions
 * written in the tests. In the sign-in test two callbacks log each login and each question, so the
 * order of attempts can be compared with a table. The last test looks at the memory that
 * moved-from credentials leave behind.
 */
#include "volumes/shares.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace volumes {
namespace {

using os::SmbShare;
using os::SmbShareKind;

std::vector<std::string> names(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

TEST(ShareEntries, DiskSharesOnlyWithoutTheAdministrativeOnesSorted) {
  // Twelve shares give four entries. Three fall out by kind, apart from "IPC$"; "ADMIN$" and a
  // single letter followed by "$" are administrative, whereas "data$" is an ordinary hidden share
  // and stays. "bad/name" could not be one path component, and "\xff" is not valid UTF-8.
  std::vector<SmbShare> shares = {
      {"zeta", SmbShareKind::disk},    {"IPC$", SmbShareKind::ipc},     {"ADMIN$", SmbShareKind::disk},
      {"C$", SmbShareKind::disk},      {"d$", SmbShareKind::disk},      {"data$", SmbShareKind::disk},
      {"Laser", SmbShareKind::printer}, {"Alpha", SmbShareKind::disk},  {"alpha", SmbShareKind::disk},
      {"bad/name", SmbShareKind::disk}, {"\xff", SmbShareKind::disk},   {"dev", SmbShareKind::other},
  };
  std::vector<vfs::FileMeta> entries = share_entries("nas", shares);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Alpha", "alpha", "data$", "zeta"}));
  vfs::FileMeta expected;
  expected.name = "data$";
  expected.path = "smb://nas/data$";
  expected.is_dir = true;
  // Comparing the whole entry also shows that the remaining fields, such as the size, keep their
  // defaults.
  EXPECT_EQ(entries[2], expected);
}

TEST(ShareEntries, OnlyAdministrativeSharesListAsEmpty) {
  EXPECT_TRUE(share_entries("srv", {{"ADMIN$", SmbShareKind::disk}, {"IPC$", SmbShareKind::ipc}}).empty());
}

class ServerShares : public ::testing::Test {
 protected:
  // The pool is shut down while the fixture still exists, after the test body has finished with
  // it.
  void TearDown() override { pool_.shutdown(); }
  runtime::ElasticPool pool_;
};

TEST_F(ServerShares, AServerThatRefusesTheConnectionIsRefusedWithTheSystemsReason) {
  // Nothing listens on the SMB port of this machine's loopback.
  EXPECT_THAT(list_server_shares(pool_, "127.0.0.1"),
              testing_support::FailsWith(base::ErrorKind::unreachable,
                              "cannot list the shared folders of 127.0.0.1: Connection refused (os error 111)"));
}

TEST_F(ServerShares, AServerNameThatDoesNotResolveIsRefused) {
  // The top-level domain "invalid" is reserved and never resolves. Only the start of the message
  // is compared below, because the reason after it is the resolver's wording and differs between
  // systems.
  base::Result<std::vector<vfs::FileMeta>> shares = list_server_shares(pool_, "no-such-server.invalid");
  ASSERT_FALSE(shares);
  EXPECT_EQ(shares.error().kind, base::ErrorKind::unreachable);
  EXPECT_TRUE(shares.error().message.starts_with("cannot list the shared folders of no-such-server.invalid: "))
      << shares.error().message;
}

TEST_F(ServerShares, ATextThatIsNoServerNameNeverReachesTheNetwork) {
  // A bare host name or address is expected. A user part, port, share path, percent escape,
  // leading dash or unclosed bracket is refused as invalid_input, a kind that differs from the
  // unreachable of a failed connection.
  for (const char* server : {"", "user@host", "host:139", "host/share", "host%2F", "-option", "[::1"}) {
    EXPECT_THAT(list_server_shares(pool_, server),
                testing_support::FailsWith(base::ErrorKind::invalid_input,
                                std::string("cannot list the shared folders of ") + server +
                                    ": invalid server name: " + server))
        << server;
  }
}

TEST_F(ServerShares, TheEnumerationsAnswerIsFilteredAndItsFailureNamed) {
  // The enumeration ignores server and credentials and returns its shares unsorted with "IPC$"
  // among them, so the result shows that filtering and sorting happen after it.
  ShareEnumeration offered = [](const std::string&, const os::SmbCredentials*) -> base::Result<std::vector<SmbShare>> {
    return std::vector<SmbShare>{{"b", SmbShareKind::disk}, {"A", SmbShareKind::disk}, {"IPC$", SmbShareKind::ipc}};
  };
  base::Result<std::vector<vfs::FileMeta>> shares = list_server_shares(pool_, "srv", {}, offered);
  ASSERT_THAT(shares, testing_support::IsOk());
  EXPECT_EQ(names(*shares), (std::vector<std::string>{"A", "b"}));

  ShareEnumeration refused = [](const std::string&, const os::SmbCredentials*) -> base::Result<std::vector<SmbShare>> {
    return base::fail(base::ErrorKind::permission, "Permission denied (os error 13)");
  };
  // The empty sign-in function leaves nobody to ask, so the refusal comes back at once with its
  // kind kept and the server's name put before the reason.
  EXPECT_THAT(list_server_shares(pool_, "srv", {}, refused),
              testing_support::FailsWith(base::ErrorKind::permission,
                              "cannot list the shared folders of srv: Permission denied (os error 13)"));
}

// A server that refuses a guest is asked again with what the user gives, and again while it refuses that; a
// cancelled prompt answers the server's last refusal with its kind, and a failure other than a refusal of
// access asks nothing. The server here takes "ann" with "right" only.
TEST_F(ServerShares, ARefusedGuestIsAskedToSignInUntilTheServerTakesItOrTheUserCancels) {
  struct Case {
    const char* name;
    // The failure of the first, anonymous attempt. It is also the kind expected at the end of each
    // case that does not list, which works because a wrong password fails with `permission` too.
    base::ErrorKind guest_failure;
    // One element for each prompt, in order. The unreachable case supplies a correct login that
    // must never be asked for, and its empty `asked_refused` checks that.
    std::vector<std::optional<std::pair<std::string, std::string>>> answers;  // user, password; none: cancel
    bool lists;
    std::vector<bool> asked_refused;  // the `refused` of each question, in order
  };
  // In the second case the guest is refused, the first question carries false, "wrong" is refused,
  // the second question carries true, and "right" lists the share. The flag therefore tells
  // whether a login given by the user has already been turned down.
  const std::vector<Case> cases = {
      {"signed in at once", base::ErrorKind::permission, {{{"ann", "right"}}}, true, {false}},
      {"a wrong password, then the right one", base::ErrorKind::permission, {{{"ann", "wrong"}}, {{"ann", "right"}}}, true,
       {false, true}},
      {"cancelled", base::ErrorKind::permission, {std::nullopt}, false, {false}},
      {"a wrong password, then cancelled", base::ErrorKind::permission, {{{"ann", "wrong"}}, std::nullopt}, false,
       {false, true}},
      {"unreachable: nothing to sign in to", base::ErrorKind::unreachable, {{{"ann", "right"}}}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> logins;
    ShareEnumeration server = [&](const std::string&, const os::SmbCredentials* credentials)
        -> base::Result<std::vector<SmbShare>> {
      // A null pointer marks the guest attempt. Logins are logged as "user:password", a form the
      // expected message below relies on.
      logins.push_back(credentials ? credentials->user + ":" + credentials->password : "guest");
      if (!credentials) return base::fail(c.guest_failure, "refused as a guest (os error 13)");
      if (credentials->user != "ann" || credentials->password != "right") {
        return base::fail(base::ErrorKind::permission, "refused " + credentials->password + " (os error 13)");
      }
      return std::vector<SmbShare>{{"private", SmbShareKind::disk}};
    };
    std::vector<bool> asked_refused;
    ShareSignIn sign_in = [&](const std::string& name, bool refused) -> std::optional<os::SmbCredentials> {
      EXPECT_EQ(name, "srv");
      // The number of questions so far is the index of the next answer, so it must be read before
      // the push below. at() throws if more questions come than the case has answers.
      const auto& answer = c.answers.at(asked_refused.size());
      asked_refused.push_back(refused);
      if (!answer) return std::nullopt;
      // The middle argument is left empty, as only user and password matter to this server.
      return os::SmbCredentials(answer->first, "", answer->second);
    };
    auto shares = list_server_shares(pool_, "srv", sign_in, server);
    EXPECT_EQ(asked_refused, c.asked_refused) << c.name;
    if (c.lists) {
      ASSERT_THAT(shares, testing_support::IsOk()) << c.name;
      EXPECT_EQ(names(*shares), (std::vector<std::string>{"private"})) << c.name;
      continue;
    }
    ASSERT_FALSE(shares) << c.name;
    EXPECT_EQ(shares.error().kind, c.guest_failure) << c.name;
    // substr(4) cuts "ann:" off the last login: "ann:wrong" gives "refused wrong", the reason of
    // the last refusal and not that of the guest attempt. With only the guest login logged, the
    // guest's own reason is expected.
    const std::string last = logins.size() > 1 ? "refused " + logins.back().substr(4) : "refused as a guest";
    EXPECT_EQ(shares.error().message, "cannot list the shared folders of srv: " + last + " (os error 13)") << c.name;
  }
}

// Whatever the string library keeps in credentials moved from (a short password is copied out of its inline
// buffer, a long one hands its buffer over), none of the password's bytes are left there.
TEST(SmbCredentials, APasswordMovedOnLeavesNoByteBehind) {
  // Takes the buffer up to its capacity and not just its size, because a moved-from string has
  // usually been shortened while old characters may remain after its end.
  const auto owned_bytes = [](const std::string& text) { return std::string(text.data(), text.capacity()); };
  // Five characters fit the inline buffer of the common string libraries and a hundred do not, so
  // both ways of moving are covered.
  for (const std::string& password : {std::string("short"), std::string(100, 'k')}) {
    SCOPED_TRACE(password.size());
    os::SmbCredentials given("ann", "", password);
    os::SmbCredentials taken(std::move(given));
    EXPECT_EQ(taken.password, password);
    // Finding no character other than NUL means that the whole buffer is zero. `given` is read
    // after the move on purpose.
    EXPECT_EQ(owned_bytes(given.password).find_first_not_of('\0'), std::string::npos);
    os::SmbCredentials assigned;
    // Move assignment is a separate path from move construction and has to clear its source as
    // well.
    assigned = std::move(taken);
    EXPECT_EQ(assigned.password, password);
    EXPECT_EQ(owned_bytes(taken.password).find_first_not_of('\0'), std::string::npos);
  }
}

}  // namespace
}  // namespace volumes
