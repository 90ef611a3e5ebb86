/*
 * Follows a Google Drive sign-in from the password store to a checked location, using the
 * fixture's peer in place of Google. A refresh token is loaded from an in-memory store, opened as
 * a location and then proved by check_location, the step at which a revoked token shows.
 */
#include "gdrive/account.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "secrets/memory_store.h"

namespace gdrive {
namespace {

using DriveAccountTest = DriveFixture;

TEST_F(DriveAccountTest, TheStoredSignInOpensAProvenLocation) {
  secrets::MemorySecretStore store;
  // No stored token is a success holding nullopt, not an error; hence the separate checks of the
  // result and of the optional inside it below.
  EXPECT_EQ(load_refresh_token(store, "user@example.com").value(), std::nullopt);
  ASSERT_TRUE(store.set(kStoreService, "user@example.com", secrets::SecretText(grant_["refresh_token"].get<std::string>())));
  auto token = load_refresh_token(store, "user@example.com");
  ASSERT_TRUE(token);
  ASSERT_TRUE(*token);

  auto location = open_location({testing_support::DrivePeer::kClientId,
                                 std::string(testing_support::DrivePeer::kClientSecret)},
                                **token, endpoints());
  ASSERT_TRUE(location) << location.error().message;
  EXPECT_TRUE(check_location(**location));
  EXPECT_TRUE((*location)->is_signed_in());

  auto revoked = open_location({testing_support::DrivePeer::kClientId,
                                std::string(testing_support::DrivePeer::kClientSecret)},
                               "1//revoked", endpoints());
  // Opening succeeds even with a revoked token. Only the check finds out, and from then on the
  // location no longer reports itself signed in.
  ASSERT_TRUE(revoked);
  auto refused = check_location(**revoked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server");
  EXPECT_FALSE((*revoked)->is_signed_in());
}

TEST_F(DriveAccountTest, AStoreFailureIsWorded) {
  secrets::MemorySecretStore store;
  // Makes the store fail, so that the load reports an error instead of "nothing stored".
  store.fail_with(secrets::StoreError{secrets::StoreErrorKind::unavailable, "no session bus"});
  auto token = load_refresh_token(store, "user@example.com");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "The system password store is not available: no session bus");
}

}  // namespace
}  // namespace gdrive
