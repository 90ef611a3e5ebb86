/*
 * Checks how credentials are saved, loaded and forgotten, using a store in memory and a small
 * record type of its own. Saving turns the record into JSON and files it under its target, a
 * prefix followed by a digest of the host. Loading parses that text, lets `revalidate` rebuild the
 * target from the host, and accepts the record only if the result equals the target asked for. The
 * last tests cover what this rests on: that wiped secrets leave no bytes in their buffers and that
 * the digest covers its whole input.
 */
#include "secrets/saved.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "secrets/memory_store.h"
#include "support/matchers.h"

namespace secrets {
namespace {

using testing_support::IsOk;

constexpr SavedKind kKind{"Plovik Test", "Test", "test:", "saved credentials are unavailable. Edit Server"};

struct Connection {
  std::string target;
  std::string host;
};
// The pointer only selects the overload for the type. The order of the members sets the order of
// the keys in the stored text, which the round-trip test compares exactly.
constexpr auto json_shape(const Connection*) {
  return base::json_record<Connection>("Connection", base::JsonForms::object,
                                       base::json_member<&Connection::target>("target"),
                                       base::json_member<&Connection::host>("host"));
}

struct Credentials {
  Connection connection;
  SecretText password;
};
constexpr auto json_shape(const Credentials*) {
  return base::json_record<Credentials>("Credentials", base::JsonForms::object,
                                        base::json_member<&Credentials::connection>("connection"),
                                        base::json_member<&Credentials::password>("password"));
}

// The digest is 64 lower-case hexadecimal digits, so the result has the form check_target accepts
// for this prefix.
std::string target_of(const std::string& host) { return "test:" + sha256_hex(host); }

/// Rebuilds the target from the host alone, as every kind derives it from its non-secret fields.
base::Result<Credentials> revalidate(Credentials saved) {
  // This message reaches the caller of the load unchanged, as the "revalidation refuses" case
  // shows.
  if (saved.connection.host.empty()) return base::fail("Test: enter a host");
  saved.connection.target = target_of(saved.connection.host);
  return saved;
}

base::Result<Credentials> load(SecretStore& store, const std::string& target) {
  return load_saved<Credentials>(store, kKind, target, revalidate);
}

// Success becomes an empty string, so a table can hold one expected text for both outcomes.
std::string message_of(const base::Status& status) { return status ? std::string() : status.error().message; }

TEST(SavedTest, CheckTargetAcceptsOnlyThePrefixAndSixtyFourLowerCaseDigits) {
  const std::string digits(64, 'a');
  struct Case {
    std::string target;
    bool ok;
  };
  // The refused targets cover an upper-case digit, one digit too few, one too many, another kind's
  // prefix, a letter beyond f and no text at all.
  const Case cases[] = {
      {"test:" + digits, true},
      {"test:" + std::string(63, '0') + "f", true},
      {"test:" + std::string(63, 'a') + "A", false},
      {"test:" + std::string(63, 'a'), false},
      {"test:" + std::string(65, 'a'), false},
      {"webdav:" + digits, false},
      {"test:" + std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(check_target("test:", "Test", c.target)), c.ok ? "" : "Test: invalid connection identifier")
        << c.target;
  }
}

TEST(SavedTest, SaveThenLoadRoundTripsAndForgetRemoves) {
  MemorySecretStore store;
  Credentials credentials{{target_of("h"), "h"}, SecretText(std::string_view("pa\"ss\\wörd"))};
  ASSERT_THAT(save_saved(store, kKind, credentials), IsOk());
  const auto stored = store.get("Plovik Test", credentials.connection.target);
  ASSERT_TRUE(stored && *stored);
  // The quote and the backslash are escaped in the JSON, while the ö stays as its UTF-8 bytes. The
  // raw string is split only to insert the target.
  EXPECT_EQ((*stored)->view(), R"({"connection":{"target":")" + credentials.connection.target +
                                   R"(","host":"h"},"password":"pa\"ss\\wörd"})");

  auto loaded = load(store, credentials.connection.target);
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->password.view(), "pa\"ss\\wörd");

  ASSERT_THAT(forget_saved(store, kKind, credentials.connection.target), IsOk());
  EXPECT_EQ(store.size(), 0u);
  // Forgetting what is not there succeeds.
  EXPECT_THAT(forget_saved(store, kKind, credentials.connection.target), IsOk());
}

TEST(SavedTest, LoadTrustsOnlyTheRecomputedTarget) {
  const std::string target = target_of("h");
  struct Case {
    std::string name;
    std::string stored;
    std::string message;  // empty: loads
  };
  // The first case loads although its stored target is wrong, because host "h" digests to the
  // target asked for. The second holds the right target text, but host "other" digests to
  // something else, so it is refused.
  const Case cases[] = {
      {"wrong stored target field", R"({"connection":{"target":"test:x","host":"h"},"password":"p"})", ""},
      {"fields of another target", R"({"connection":{"target":")" + target + R"(","host":"other"},"password":"p"})",
       "Test: saved connection does not match its identifier"},
      {"not JSON", "not json", "Test: invalid saved connection"},
      {"missing key", R"({"connection":{"target":"t","host":"h"}})", "Test: invalid saved connection"},
      {"repeated key", R"({"connection":{"target":"t","host":"h","host":"h"},"password":"p"})",
       "Test: invalid saved connection"},
      {"trailing text", R"({"connection":{"target":"t","host":"h"},"password":"p"} x)",
       "Test: invalid saved connection"},
      {"revalidation refuses", R"({"connection":{"target":"t","host":""},"password":"p"})", "Test: enter a host"},
  };
  for (const Case& c : cases) {
    MemorySecretStore store;
    // Written straight to the store, since save_saved would produce only well-formed text.
    ASSERT_TRUE(store.set("Plovik Test", target, SecretText(std::string_view(c.stored))));
    auto loaded = load(store, target);
    if (c.message.empty()) {
      ASSERT_THAT(loaded, IsOk()) << c.name;
      // The loaded record holds the rebuilt target, not the "test:x" that was stored.
      EXPECT_EQ(loaded->connection.target, target) << c.name;
    } else {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(loaded.error().message, c.message) << c.name;
    }
  }
}

TEST(SavedTest, StoreFailuresBecomeTheKindsMessages) {
  const std::string target = target_of("h");
  const Credentials credentials{{target, "h"}, SecretText(std::string_view("p"))};
  struct Case {
    StoreErrorKind kind;
    std::string load, save, forget;
  };
  // An unavailable store reads the same for all three operations. A failed operation names what
  // could not be done, except on load, which gives the kind's text without the cause. A failed
  // task passes its description on with nothing before it.
  const Case cases[] = {
      {StoreErrorKind::unavailable, "Test: the system password store is unavailable: gone",
       "Test: the system password store is unavailable: gone", "Test: the system password store is unavailable: gone"},
      {StoreErrorKind::operation_failed, "Test: saved credentials are unavailable. Edit Server",
       "Test: cannot save credentials in the system password store: gone",
       "Test: cannot remove credentials from the system password store: gone"},
      {StoreErrorKind::task_failed, "gone", "gone", "gone"},
  };
  for (const Case& c : cases) {
    MemorySecretStore store;
    store.fail_with(StoreError{c.kind, "gone"});
    // The mapping discards the loaded value, leaving a status that message_of can take.
    EXPECT_EQ(message_of(load(store, target).map([](auto&&) {})), c.load);
    EXPECT_EQ(message_of(save_saved(store, kKind, credentials)), c.save);
    EXPECT_EQ(message_of(forget_saved(store, kKind, target)), c.forget);
  }
  // An entry that does not exist gives the same text as a load whose operation failed.
  MemorySecretStore empty;
  EXPECT_EQ(message_of(load(empty, target).map([](auto&&) {})),
            "Test: saved credentials are unavailable. Edit Server");
}

/// Every byte `text` owns, its spare capacity included: what a wipe must have zeroed.
std::string owned_bytes(const std::string& text) { return std::string(text.data(), text.capacity()); }

// Whatever the string library keeps in a string moved from (a short text is copied out of its inline
// buffer, a long one hands its buffer over), none of the secret's bytes are left there.
TEST(SavedTest, SecretTextLeavesNoByteOfTheSecretBehind) {
  for (const std::string& secret : {std::string("short"), std::string(100, 'k')}) {
    SCOPED_TRACE(secret.size());
    std::string source = secret;
    SecretText taken(std::move(source));
    EXPECT_EQ(taken.view(), secret);
    // The standard leaves a moved-from string in an unspecified state, so being empty is something
    // the SecretText constructor has to ensure.
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(owned_bytes(source).find_first_not_of('\0'), std::string::npos);

    SecretText moved(std::move(taken));
    EXPECT_EQ(moved.view(), secret);
    EXPECT_TRUE(taken.empty());
    SecretText assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), secret);
    EXPECT_TRUE(moved.empty());
  }
  // A wipe zeroes the buffer the string keeps, beyond its size too.
  std::string text(100, 'k');
  // The size drops to 10 but the buffer keeps old bytes beyond it. A wipe of the first 10 bytes
  // alone would leave them there.
  text.resize(10);
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  wipe(text);
  EXPECT_TRUE(text.empty());
  // This must stop the test on failure: if the string had released its buffer, the next check
  // would read freed memory.
  ASSERT_EQ(text.data(), buffer) << "the wipe gave the buffer back unzeroed";
  EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));
}

// A saved server is found again by its target, a digest of its fields: the digest is the standard SHA-256
// of every byte, a zero byte inside the text included.
TEST(SavedTest, TargetsDigestEveryByteOfTheirText) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length 4 keeps the zero byte and the "c" after it. A digest that stopped at the
  // zero byte would equal that of "ab".
  EXPECT_NE(sha256_hex(std::string("ab\0c", 4)), sha256_hex("ab"));
}

}  // namespace
}  // namespace secrets
