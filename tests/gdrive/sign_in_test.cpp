/*
 * Tests signing in to and out of Google Drive through the system browser. The first tests check
 * the building blocks: answer pages, query decoding, PKCE and the authorization address. The
 * listener tests then talk to the local redirect port over raw sockets while the wait runs on
 * another thread. SignInTest joins the parts: sign_in hands an address to FakeBrowser, which
 * follows it through the peer to the listener, and the code that comes back is exchanged for a
 * refresh token kept in an in-memory store. Threads and wakeups are shared between test and code,
 * so the order of start, signal and join matters.
 */
#include "gdrive/sign_in.h"

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "gdrive/account.h"
#include "gdrive/auth.h"
#include "gdrive/redirect_listener.h"
#include "os/tcp_socket.h"
#include "secrets/memory_store.h"
#include "support/waiting.h"

namespace gdrive::auth {
namespace {

using namespace std::chrono_literals;

TEST(SignInPagesTest, PagesAreTheExactBytes) {
  const std::string signed_in = answer_page(kSignedInHeading, kSignedInMessage);
  const std::string refused = answer_page(kRefusedHeading, kRefusedMessage);
  // The head takes 124 bytes, so the whole answers are 124 + 248 = 372 and 124 + 264 = 388 bytes
  // long. A change to a heading or message shifts both the total and the Content-Length.
  EXPECT_EQ(signed_in.size(), 372u);
  EXPECT_EQ(refused.size(), 388u);
  EXPECT_EQ(kNotFoundAnswer.size(), 64u);
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 248\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(signed_in,
            head + "<!doctype html><meta charset=utf-8><title>Plovik</title><body style=\"font:16px system-ui;"
                   "margin:15vh auto;max-width:28em;text-align:center\"><h1 style=\"font-size:20px\">"
                   "Signed in to Google Drive</h1><p>You can close this tab and return to Plovik.</p>");
  EXPECT_NE(refused.find("Content-Length: 264\r\n"), std::string::npos);
  // Characters outside ASCII count with their whole UTF-8 length.
  EXPECT_NE(answer_page("\u00e9", "").find("Content-Length: 181\r\n"), std::string::npos);
}

TEST(SignInPagesTest, QueryParametersAreDecodedOnce) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> value;
  };
  // Plus signs must turn into blanks before the percent escapes are decoded: a+b%2Bc gives "a
  // b+c", and the other order would lose the real plus. The first of two equal names wins, a part
  // without an equals sign is skipped, and broken escapes stay as they are. A value such as %ff,
  // which does not decode to valid UTF-8, counts as missing.
  const Case cases[] = {
      {"state=abc&code=4%2F0Ab", "code", "4/0Ab"},
      {"code=a+b%2Bc", "code", "a b+c"},
      {"state=one&state=two", "state", "one"},
      {"x&state=&code=1", "state", ""},
      {"code=%zz%4", "code", "%zz%4"},
      {"code=%ff", "code", std::nullopt},
      {"Code=1", "code", std::nullopt},
      {"", "code", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

TEST(SignInPagesTest, PkceAndTheAuthorizationAddress) {
  // Base64url without padding carries 6 bits per character: 32 bytes are 256 bits and need 43
  // characters, and 16 bytes are 128 bits and need 22.
  EXPECT_EQ(random_token(32).value().size(), 43u);
  EXPECT_EQ(random_token(16).value().size(), 22u);
  EXPECT_NE(random_token(32).value(), random_token(32).value());
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Blanks are written as %20 here and not as a plus, both in the client id and between the two
  // prompt words.
  EXPECT_EQ(authorization_url(Endpoints{}, "id 1", "http://127.0.0.1:5000", "ch", "st"),
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id%201&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000"
            "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive&code_challenge=ch"
            "&code_challenge_method=S256&state=st&access_type=offline&prompt=consent%20select_account");
}

/// Sends `request` to the listener's port and reads everything it answers until it closes.
std::string exchange(std::uint16_t port, const std::string& request) {
  // The connect does not block, so the socket has to become writable before anything can be sent.
  auto fd = os::start_tcp_connect(os::resolve_host("127.0.0.1", port).value().front()).value();
  // One deadline covers the whole exchange, so a listener that stays silent makes a test fail
  // instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  (void)os::wait_socket(fd.get(), os::SocketWaitKind::writable, deadline, nullptr);
  std::string_view rest = request;
  while (!rest.empty()) {
    auto sent = os::send_some(fd.get(), rest.data(), rest.size());
    if (!sent) {
      // EAGAIN means that the send buffer is full for now. Another error ends the sending but not
      // the exchange: the listener may have answered and closed before it took the whole request,
      // and that answer is still to be read.
      if (sent.error() != EAGAIN) break;
      (void)os::wait_socket(fd.get(), os::SocketWaitKind::writable, deadline, nullptr);
      continue;
    }
    // A send may take just part of the data, so the view moves forward by the count that was
    // really sent.
    rest.remove_prefix(*sent);
  }
  std::string answer;
  char buffer[1024];
  for (;;) {
    if (os::wait_socket(fd.get(), os::SocketWaitKind::readable, deadline, nullptr) != os::WaitOutcome::ready) break;
    auto got = os::receive_some(fd.get(), buffer, sizeof buffer);
    if (!got) {
      if (got.error() == EAGAIN) continue;
      break;
    }
    // Zero bytes mean that the other side has closed, which marks the end of the answer. If
    // nothing came before it, the result is an empty string, and the idle connection test relies
    // on that.
    if (*got == 0) break;
    answer.append(buffer, *got);
  }
  return answer;
}

class RedirectListenerTest : public ::testing::Test {
 protected:
  // Runs the blocking wait on its own thread, with `wait` copied into the task and the listener
  // reached through the fixture. The destructor of a future from std::async blocks until its task
  // is done, so a test that returns early stays here until the wait ends.
  std::future<base::Result<Redirect>> start(RedirectWait wait = {}) {
    wait.cancel = &cancel_;
    return std::async(std::launch::async,
                      [this, wait] { return listen_for_redirect(listener_, "s-1", wait); });
  }

  // Already open when a test begins, so the port is known and connections can queue up before the
  // waiting thread gets going.
  RedirectListener listener_ = open_listener().value();
  os::Wakeup cancel_ = os::Wakeup::create().value();
};

TEST_F(RedirectListenerTest, OnlyTheRedirectWithTheStateEndsTheWait) {
  EXPECT_EQ(listener_.redirect_uri, "http://127.0.0.1:" + std::to_string(listener_.port));
  auto wait = start();
  const std::string not_found(kNotFoundAnswer);
  // Every request here misses one condition: the path, the exact state including its case, a code
  // or an error, or the upper-case GET. With two states the first one counts, so s-2 followed by
  // s-1 is refused. Each gets the "not found" answer and leaves the wait running.
  const char* ignored[] = {
      "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /?state=s-2&code=x HTTP/1.1\r\n\r\n",
      "GET /?state=S-1&code=x HTTP/1.1\r\n\r\n",
      "GET /?code=x HTTP/1.1\r\n\r\n",
      "GET /?state=s-1 HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
      "POST /?state=s-1&code=x HTTP/1.1\r\n\r\n",
      "get /?state=s-1&code=x HTTP/1.1\r\n\r\n",
      "GET /?state=s-2&state=s-1&code=x HTTP/1.1\r\n\r\n",
  };
  for (const char* request : ignored) EXPECT_EQ(exchange(listener_.port, request), not_found) << request;
  // State and code are right in this request, so its length of more than 9000 bytes is the sole
  // reason to turn it down.
  const std::string long_line = "GET /?state=s-1&code=x&pad=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(exchange(listener_.port, long_line), not_found);
  // A zero wait that reports a timeout shows that the listener is still waiting after all those
  // requests.
  EXPECT_EQ(wait.wait_for(0s), std::future_status::timeout);

  // The code decides even though an error is present as well. It is decoded on the way, from
  // 4%2Fa+b to "4/a b".
  EXPECT_EQ(exchange(listener_.port, "GET /?state=s-1&code=4%2Fa+b&error=x HTTP/1.1\r\nHost: x\r\n\r\n"),
            answer_page(kSignedInHeading, kSignedInMessage));
  auto redirect = wait.get();
  ASSERT_TRUE(redirect) << redirect.error().message;
  EXPECT_EQ(redirect->kind, RedirectKind::Code);
  EXPECT_EQ(redirect->code, "4/a b");
}

TEST_F(RedirectListenerTest, AnErrorWithoutCodeIsARefusal) {
  auto wait = start();
  // A bare line feed is enough to end the request line, and neither an HTTP version nor headers
  // are needed.
  EXPECT_EQ(exchange(listener_.port, "GET /?error=access_denied&state=s-1\n"),
            answer_page(kRefusedHeading, kRefusedMessage));
  EXPECT_EQ(wait.get().value().kind, RedirectKind::Refused);
}

TEST_F(RedirectListenerTest, AnIdleConnectionIsClosedUnansweredAndTheWaitGoesOn) {
  RedirectWait limits;
  // Shortens the time a connection has to deliver its first line, so the idle one below is given
  // up after 300 ms.
  limits.first_line = 300ms;
  auto wait = start(limits);
  EXPECT_EQ(exchange(listener_.port, "GET /?state=s-1"), "");  // no line feed: never a whole line
  // A new connection is served by the same wait, so one stalled client does not use up the
  // sign-in.
  EXPECT_EQ(exchange(listener_.port, "GET /?state=s-1&code=c HTTP/1.1\r\n\r\n"),
            answer_page(kSignedInHeading, kSignedInMessage));
  EXPECT_EQ(wait.get().value().code, "c");
}

TEST_F(RedirectListenerTest, CancelAndTheDeadlineEndTheWait) {
  auto cancelled = start();
  // The signal may come before the other thread has begun to wait, so the test also depends on the
  // wakeup holding it until then.
  cancel_.signal();
  EXPECT_EQ(cancelled.get().value().kind, RedirectKind::Cancelled);

  RedirectWait limits;
  limits.deadline = std::chrono::steady_clock::now() + 200ms;
  // This call can run on the test's own thread because its deadline ends it after 200 ms.
  EXPECT_EQ(listen_for_redirect(listener_, "s-1", limits).value().kind, RedirectKind::TimedOut);
}

/// A browser that follows the authorization address to its redirect, on a thread of its own.
class FakeBrowser {
 public:
  ~FakeBrowser() {
    // Destroying a std::thread that is still joinable ends the program, and the visits use members
    // of this object, so they are joined first.
    for (auto& visit : visits_) visit.join();
  }

  BrowserOpener opener() {
    // Captures `this`, so the browser has to outlive the SignInParts that hold the opener. The
    // visit gets its own thread, which lets the opener return at once instead of holding up its
    // caller until the page is read. An idle browser still records the address and reports
    // success.
    return [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      if (follows_) visits_.emplace_back([this, url] { follow(url); });
      return base::Status{};
    };
  }

  // Written without the lock, so it has to be called before a sign-in is running.
  void stay_idle() { follows_ = false; }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  /// The page of the last visit, once every visit so far has read its page to the end: the sign-in ends as
  /// soon as the page is sent, while the browser may still be reading it.
  std::string last_page() {
    std::vector<std::thread> visits;
    {
      std::lock_guard lock(mutex_);
      // The threads are taken out under the lock but joined outside it. follow() needs the same
      // mutex to store its page, so joining while holding it would deadlock.
      visits.swap(visits_);
    }
    for (auto& visit : visits) visit.join();
    std::lock_guard lock(mutex_);
    return page_;
  }

 private:
  void follow(const std::string& url) {
    remote::HttpTransportConfig config;
    // The authorization address answers with a redirect to the listener, and following it is what
    // delivers the code.
    config.follow_redirects = true;
    auto transport = remote::HttpTransport::build(config, runtime::task_pool()).value();
    remote::HttpRequest request;
    request.url = url;
    auto answer = transport->send(std::move(request));
    // A failed request is kept as text in place of the page, so a failed comparison shows the
    // cause.
    std::string page = answer ? answer->body.read_all().value_or("") : "no answer: " + answer.error().message;
    // Taken after the network work, so a slow visit does not block the opener or urls().
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
  }

  // Held wherever urls_ and page_ are touched, as the opener, the visits and the test may run on
  // different threads.
  std::mutex mutex_;
  bool follows_ = true;
  std::vector<std::string> urls_;
  std::vector<std::thread> visits_;
  std::string page_;
};

class SignInTest : public DriveFixture {
 protected:
  // The client id and secret are read from the process environment. They are set again for each
  // test because one of them unsets the id.
  SignInTest() {
    ::setenv(kClientIdVariable, testing_support::DrivePeer::kClientId, 1);
    ::setenv(kClientSecretVariable, testing_support::DrivePeer::kClientSecret, 1);
  }

  SignInParts parts() {
    SignInParts parts;
    parts.endpoints = endpoints();
    // The store, the opener and the callback all refer to members of the fixture, so the parts
    // must not be used after it is gone.
    parts.store = &store_;
    parts.open_browser = browser_.opener();
    parts.drop_location = [this](const std::string& account) {
      dropped_.push_back(account);
      return base::Status{};
    };
    return parts;
  }

  base::Result<SignedIn> run(const SignInParts& parts) { return sign_in(parts, cancel_); }

  // Expects the store to answer, so it is of no use after fail_with. No value means that nothing
  // is stored for the account.
  std::optional<std::string> stored(const std::string& account) {
    auto entry = store_.get(kStoreService, account).value();
    if (!entry) return std::nullopt;
    return std::string(entry->view());
  }

  /// Whether anything still listens at the redirect address the browser was sent to.
  bool still_listening() {
    const std::string url = browser_.urls().back();
    // The redirect address sits percent-encoded inside the URL, where its colon reads %3A; a plain
    // host and port elsewhere does not match. The search text is 12 characters long, so `at`
    // points to the first digit of the port, and stoi stops at the character after the last one.
    const auto at = url.find("127.0.0.1%3A") + 12;
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(at)));
    auto fd = os::start_tcp_connect(os::resolve_host("127.0.0.1", port).value().front()).value();
    (void)os::wait_socket(fd.get(), os::SocketWaitKind::writable, std::chrono::steady_clock::now() + 30s, nullptr);
    // Becoming writable only says that the connect has ended, whether well or badly. The socket's
    // own result tells them apart, and 0 means that something accepted the connection.
    return os::finish_tcp_connect(fd.get()) == 0;
  }

  secrets::MemorySecretStore store_;
  FakeBrowser browser_;
  std::vector<std::string> dropped_;
  os::Wakeup cancel_ = os::Wakeup::create().value();
};

TEST_F(SignInTest, TheBrowsersReturnStoresTheRefreshTokenUnderTheAccount) {
  auto signed_in = run(parts());
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(signed_in->account, "user@example.com");
  EXPECT_EQ(signed_in->name, "Test User");
  EXPECT_EQ(dropped_, std::vector<std::string>{"user@example.com"});
  EXPECT_FALSE(still_listening());
  // The body is the 248-byte page without its head, and 167 bytes of markup come before the
  // heading.
  EXPECT_EQ(browser_.last_page().find("Signed in to Google Drive"), 167u);

  // The peer took the code only with the verifier of the challenge it was shown; the stored token is live.
  const auto token = stored("user@example.com");
  ASSERT_TRUE(token);
  EXPECT_TRUE(open_location({testing_support::DrivePeer::kClientId,
                             std::string(testing_support::DrivePeer::kClientSecret)},
                            *token, endpoints())
                  .value()
                  ->check_sign_in());
  const auto exchanges = requests_to("/token");
  // The first request to /token is the exchange of the code. The check of the stored token above
  // can add further ones behind it.
  ASSERT_FALSE(exchanges.empty());
  const std::string form = exchanges.front()["body"];
  EXPECT_TRUE(form.starts_with("grant_type=authorization_code&code=")) << form;
  EXPECT_NE(form.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << form;
  EXPECT_TRUE(form.ends_with("&client_id=plovik-test.apps.googleusercontent.com&client_secret=test-secret")) << form;

  // Signing in again replaces the stored token.
  ASSERT_TRUE(run(parts()));
  // `token` still holds the value from the first sign-in, so a difference proves that the entry
  // was overwritten.
  EXPECT_NE(stored("user@example.com"), token);
}

TEST_F(SignInTest, RefusedAnswersStoreNothing) {
  struct Case {
    nlohmann::json options;
    std::string message;
  };
  const std::string kPermission =
      "Plovik needs permission to see and manage your Google Drive files. Sign in again and allow it";
  const std::string kNotLasting = "Google did not return a lasting sign-in. Try again";
  // A missing scope is treated like one that is too narrow, and an empty refresh token like none
  // at all. An account name with a slash is refused in the same way as an empty one.
  const Case cases[] = {
      {{{"refuse_consent", true}}, "Google Drive access was not granted"},
      {{{"token_answer", "narrow"}}, kPermission},
      {{{"token_answer", "no_scope"}}, kPermission},
      {{{"token_answer", "no_refresh"}}, kNotLasting},
      {{{"token_answer", "empty_refresh"}}, kNotLasting},
      {{{"token_answer", "html"}}, "Google sign-in failed: unexpected answer"},
      {{{"account", "a/b@example.com"}}, "Google did not say which account signed in"},
      {{{"account", ""}}, "Google did not say which account signed in"},
  };
  for (const Case& c : cases) {
    // The peer keeps its settings from case to case, so the three options go back to their
    // defaults before the case changes its own. Otherwise a refused consent would hide the later
    // answers.
    peer_.control("configure", {{"token_answer", "full"}, {"refuse_consent", false}, {"account", "user@example.com"}});
    peer_.control("configure", c.options);
    auto signed_in = run(parts());
    ASSERT_FALSE(signed_in) << c.options.dump();
    EXPECT_EQ(signed_in.error().message, c.message) << c.options.dump();
    // Both names are looked up because the cases use two different accounts, and a partly done
    // sign-in could have left an entry under either.
    EXPECT_EQ(stored("user@example.com"), std::nullopt);
    EXPECT_EQ(stored("a/b@example.com"), std::nullopt);
    EXPECT_TRUE(dropped_.empty());
  }
}

TEST_F(SignInTest, CancelAndTimeOutCloseTheListener) {
  browser_.stay_idle();
  // sign_in blocks until the browser returns, so it needs another thread while this one sends the
  // cancel.
  auto waiting = std::async(std::launch::async, [this] { return run(parts()); });
  // Waiting for the address ensures that the opener has been called and the listener is open.
  // still_listening() also needs at least one recorded address.
  ASSERT_TRUE(testing_support::eventually([&] { return !browser_.urls().empty(); }));
  cancel_.signal();
  auto cancelled = waiting.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Sign-in cancelled");
  EXPECT_FALSE(still_listening());

  // The old wakeup has been signalled, so a fresh one keeps the second run from being cancelled at
  // once.
  cancel_ = os::Wakeup::create().value();
  auto limited = parts();
  limited.answer_limit = 200ms;
  auto timed_out = run(limited);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "Sign-in timed out. Try again and finish in the browser");
  EXPECT_FALSE(still_listening());
  // Neither run received a code, so there was nothing to exchange.
  EXPECT_TRUE(requests_to("/token").empty());
}

TEST_F(SignInTest, MissingSetUpAndABrowserThatCannotStart) {
  ::unsetenv(kClientIdVariable);
  auto unset = run(parts());
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().message, "Google Drive is not set up in this build of Plovik");

  ::setenv(kClientIdVariable, testing_support::DrivePeer::kClientId, 1);
  auto no_browser = parts();
  // The opener's own message is appended to the sign-in error, so the user sees why the browser
  // did not start.
  no_browser.open_browser = [](const std::string&) {
    return base::Status(base::fail(base::ErrorKind::other, "Failed to find default application for content type"));
  };
  auto failed = run(no_browser);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Cannot open the browser to sign in: Failed to find default application for content type");

  // The browser part succeeds here and the failure comes at the last step, when the token is to be
  // saved.
  store_.fail_with(secrets::StoreError{secrets::StoreErrorKind::operation_failed, "locked"});
  auto unsaved = run(parts());
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().message, "Cannot save the Google sign-in in the system password store: locked");
}

TEST_F(SignInTest, SignOutRevokesAndRemovesEvenWhenGoogleIsUnreachable) {
  const std::string token = grant_["refresh_token"];
  // Puts the fixture's refresh token into the store by hand, so signing out can be tested without
  // signing in first.
  ASSERT_TRUE(store_.set(kStoreService, "user@example.com", secrets::SecretText(token)));
  SignOutParts out{endpoints(), &store_, parts().drop_location};
  ASSERT_TRUE(sign_out("user@example.com", out));
  EXPECT_EQ(stored("user@example.com"), std::nullopt);
  EXPECT_EQ(dropped_, std::vector<std::string>{"user@example.com"});
  // The peer lists the tokens it has revoked, which shows that the right one was sent and not
  // merely that a request was made.
  EXPECT_EQ(peer_.control("revoked"), nlohmann::json::array({token}));
  EXPECT_EQ(requests_to("/revoke").at(0)["body"], "token=" + api::form_encode(token));

  // Nothing stored: nothing revoked, and signed out all the same.
  ASSERT_TRUE(sign_out("user@example.com", out));
  EXPECT_EQ(requests_to("/revoke").size(), 1u);

  auto listener = open_listener().value();  // a port where nobody answers once it is closed
  out.endpoints.revocation = listener.redirect_uri + "/revoke";
  // Closing the socket frees the port, so the revocation request finds nobody there. The entry
  // must still be removed, because a failed revocation does not stop the sign-out.
  listener.socket.reset();
  ASSERT_TRUE(store_.set(kStoreService, "user@example.com", secrets::SecretText(token)));
  ASSERT_TRUE(sign_out("user@example.com", out));
  EXPECT_EQ(stored("user@example.com"), std::nullopt);

  // A failing store, unlike a failing revocation, makes the sign-out fail, as the token cannot be
  // shown to be gone.
  store_.fail_with(secrets::StoreError{secrets::StoreErrorKind::unavailable, "no session bus"});
  auto failed = sign_out("user@example.com", out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The system password store is not available: no session bus");
}

}  // namespace
}  // namespace gdrive::auth
