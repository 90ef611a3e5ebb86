#include "failure/failure.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>

namespace failure {

void PrintTo(FailureKind kind, std::ostream* os) { *os << kind_name(kind); }
void PrintTo(const Failure& failure, std::ostream* os) { *os << serialize(failure); }

namespace {

struct ClassifyCase {
  FailureService service;
  std::string text;
  bool file_access;
  FailureKind expected;
};

/// Classifies every case of a table and names the failing ones.
void expect_kinds(std::initializer_list<ClassifyCase> cases) {
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(classify(c.service, c.text, c.file_access), c.expected)
        << service_name(c.service) << " \"" << c.text << "\" file_access=" << c.file_access;
  }
}

using enum FailureKind;
constexpr auto ssh = FailureService::ssh;
constexpr auto s3 = FailureService::s3;
constexpr auto webdav = FailureService::webdav;
constexpr auto ftp = FailureService::ftp;
constexpr auto drive = FailureService::drive;

TEST(Classify, Ssh) {
  expect_kinds(
      {// A file-access message with its reason after the last colon, whatever file_access is.
       ClassifyCase{ssh, "Error: cannot read /home/u/x: Permission Denied", false, permission},
       ClassifyCase{ssh, "Error: cannot read /home/u/x: PERMISSION DENIED", true, permission},
       ClassifyCase{ssh, "Error: cannot read /home/u/x: no such file or directory", false, missing_folder},
       ClassifyCase{ssh, "cannot list /a: b: operation not permitted", false, permission},
       ClassifyCase{ssh, "cannot canonicalize /a: Not a directory", false, missing_folder},
       ClassifyCase{ssh, "cannot search: access denied", false, permission},
       ClassifyCase{ssh, "cannot open /x:\u00a0no such file or directory\u3000", false, missing_folder},
       ClassifyCase{ssh, "Error:\u2003cannot access /x: permission denied", false, permission},
       // The verb ends at a word boundary: "readx" and "readé" are other words, so the reason rule does not
       // apply and the bare "permission denied" outside the file-access context means a refused sign-in.
       ClassifyCase{ssh, "cannot readx /x: permission denied", false, authentication},
       ClassifyCase{ssh, "cannot read\u00e9 /x: permission denied", false, authentication},
       ClassifyCase{ssh, "cannot read: permission denied", false, permission},
       // A reason that does not end the text is found through the file-access context.
       ClassifyCase{ssh, "cannot read /x: permission denied, retrying", false, permission},
       ClassifyCase{ssh, "cannot read /x: no such file or directory (code 2)", false, missing_folder},
       // Host key, missing client, address, refused, unreachable.
       ClassifyCase{ssh, "@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@", false, host_key},
       ClassifyCase{ssh, "Host key verification failed.", true, host_key},
       ClassifyCase{ssh, "the host key for srv does not match the saved one", false, host_key},
       ClassifyCase{ssh, "cannot start OpenSSH: No such file or directory", false, client_missing},
       ClassifyCase{ssh, "ssh was not found on the PATH", false, client_missing},
       ClassifyCase{ssh, "ssh: Could not resolve hostname nowhere: Name or service not known", false,
                    address},
       ClassifyCase{ssh, "cannot find nowhere.example: unknown host", false, address},
       // "[^\s]+" stops at Unicode white space, here a no-break space.
       ClassifyCase{ssh, "cannot find no\u00a0where: unknown host", false, other},
       ClassifyCase{ssh, "ssh: connect to host srv port 22: Connection refused", false, refused},
       ClassifyCase{ssh, "ssh: connect to host srv port 22: Connection timed out", false, unreachable},
       ClassifyCase{ssh, "Connection closed by 10.0.0.1 port 22", true, unreachable},
       ClassifyCase{ssh, "client_loop: send disconnect: Broken pipe", false, unreachable},
       ClassifyCase{ssh, "the connection to srv was lost", false, unreachable},
       ClassifyCase{ssh, "the server did not answer", false, unreachable},
       // Sign-in failures hold in any context.
       ClassifyCase{ssh, "u@srv: Permission denied (publickey,password).", false, authentication},
       ClassifyCase{ssh, "u@srv: Permission denied (publickey,password).", true, authentication},
       ClassifyCase{ssh, "Load key \"/home/u/.ssh/id\": incorrect passphrase supplied", true, authentication},
       ClassifyCase{ssh, "sign_and_send_pubkey: signing failed: agent refused operation", true,
                    authentication},
       ClassifyCase{ssh, "Authentication by key failed", true, authentication},
       // The file-access context decides what a bare reason means.
       ClassifyCase{ssh, "permission denied", true, permission},
       ClassifyCase{ssh, "permission denied", false, authentication},
       ClassifyCase{ssh, "no such file", false, other},
       ClassifyCase{ssh, "no such file", true, missing_folder},
       ClassifyCase{ssh, "the folder does not exist", true, missing_folder},
       ClassifyCase{ssh, "cannot find the login directory /home/u: no such file", false, missing_folder},
       ClassifyCase{ssh, "cannot find login directory: permission denied", false, permission},
       ClassifyCase{ssh, "cannot open /x (no such file)", false, missing_folder},
       ClassifyCase{ssh, "cannot open", false, other},
       // The SFTP subsystem, and the fallback.
       ClassifyCase{ssh, "subsystem request failed on channel 0", false, sftp},
       ClassifyCase{ssh, "The SFTP subsystem did not start. Is the SFTP subsystem enabled?", false, sftp},
       ClassifyCase{ssh, "", false, other}, ClassifyCase{ssh, "something else went wrong", true, other}});
}

TEST(Classify, S3) {
  expect_kinds({ClassifyCase{s3, "S3: ExpiredToken: the token has expired", false, authentication},
                ClassifyCase{s3, "S3: SignatureDoesNotMatch", false, authentication},
                ClassifyCase{s3, "S3: the system password store is locked", false, password_store},
                ClassifyCase{s3, "S3: HTTP 403 for GET /", false, permission},
                ClassifyCase{s3, "S3: Access Denied", false, permission},
                ClassifyCase{s3, "S3: ACCESS DENIED", false, permission},
                ClassifyCase{s3, "S3: HTTP 404 NoSuchBucket", false, missing_folder},
                ClassifyCase{s3, "S3: connection failed: timed out", false, unreachable},
                ClassifyCase{s3, "S3: timed out", true, address}, ClassifyCase{s3, "", false, address}});
}

TEST(Classify, WebDav) {
  expect_kinds({ClassifyCase{webdav, "WebDAV: the system password store is locked", false, authentication},
                ClassifyCase{webdav, "WebDAV: invalid saved connection", false, authentication},
                ClassifyCase{webdav, "WebDAV: Locked (423)", false, permission},
                ClassifyCase{webdav, "WebDAV: /x is not a collection", false, missing_folder},
                ClassifyCase{webdav, "WebDAV: not connected", false, unreachable},
                ClassifyCase{webdav, "WebDAV: HTTP 500", false, address}});
}

TEST(Classify, Ftp) {
  expect_kinds({ClassifyCase{ftp, "FTP: authentication failed", false, authentication},
                ClassifyCase{ftp, "FTP: the system password store is locked", false, password_store},
                ClassifyCase{ftp, "FTP: TLS handshake failed: connection closed", false, tls},
                ClassifyCase{ftp, "FTP: the server certificate is not trusted", false, tls},
                ClassifyCase{ftp, "FTP: connection lost", false, unreachable},
                ClassifyCase{ftp, "FTP: /x: not found, permission denied", false, ambiguous_access},
                ClassifyCase{ftp, "FTP: /x: Not Found", false, missing_folder},
                ClassifyCase{ftp, "FTP: 500 syntax error", false, address}});
}

TEST(Classify, Drive) {
  expect_kinds(
      {ClassifyCase{drive, "Google Drive sign-in has expired. Sign in again.", false, authentication},
       ClassifyCase{drive, "Google Drive cannot be reached", false, unreachable},
       ClassifyCase{drive, "the system password store is locked", false, password_store},
       ClassifyCase{drive, "Google Drive is not set up in this build", false, not_configured},
       ClassifyCase{drive, "/x no longer in Google Drive", false, missing_folder},
       ClassifyCase{drive, "You may view this item but not change it", false, permission},
       ClassifyCase{drive, "Google Drive: insufficient permission", false, permission},
       // No Drive phrase: the SSH rules decide, with the same file_access.
       ClassifyCase{drive, "the request timed out", false, unreachable},
       ClassifyCase{drive, "no such file", true, missing_folder},
       ClassifyCase{drive, "no such file", false, other}});
}

// A plain message is never read: a device sentence in it decides nothing, only an error's kind does.
TEST(FailureFromMessage, KeepsTheTextUnderKindOther) {
  for (const std::string& text : {std::string("The device isn\u2019t responding. Unlock it if it is a phone, then choose Reconnect."),
                                  std::string("connection refused"), std::string()}) {
    EXPECT_EQ(failure_from_message(text), (Failure{other, std::nullopt, text}));
  }
}

// Every kind of error reaches the window as the failure kind it names; the message is kept and never read,
// so a device sentence under another kind, or a server's text, changes nothing.
TEST(FailureFromError, MapsEveryErrorKind) {
  using base::ErrorKind;
  const std::pair<ErrorKind, FailureKind> cases[] = {
      {ErrorKind::other, other},
      {ErrorKind::cancelled, FailureKind::cancelled},
      {ErrorKind::unsupported, FailureKind::unsupported},
      {ErrorKind::not_found, missing_folder},
      {ErrorKind::already_exists, FailureKind::already_exists},
      {ErrorKind::not_empty, FailureKind::not_empty},
      {ErrorKind::permission, permission},
      {ErrorKind::unreachable, unreachable},
      {ErrorKind::refused, refused},
      {ErrorKind::unknown_host, address},
      {ErrorKind::not_responding, not_responding},
      {ErrorKind::invalid_input, FailureKind::invalid_input},
      {ErrorKind::limit, FailureKind::limit},
  };
  // One row for each kind, the last declared one included.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(ErrorKind::limit) + 1);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    ASSERT_EQ(cases[index].first, static_cast<ErrorKind>(index)) << "row " << index;
  }
  const std::string device = "The device isn\u2019t responding. Unlock it if it is a phone, then choose Reconnect.";
  for (const auto& [kind, expected] : cases) {
    for (const std::string& message : {std::string("Permission denied"), device, std::string("connection refused")}) {
      EXPECT_EQ(failure_from_error(base::Error{kind, message}), (Failure{expected, std::nullopt, message}))
          << static_cast<int>(kind) << " \"" << message << '"';
    }
    // The history keeps the error kind the answer's failure kind stands for.
    EXPECT_EQ(error_kind_of(expected), kind) << static_cast<int>(kind);
  }
  // The kinds only a server's rules give stand for the error kind they narrow.
  const std::pair<FailureKind, ErrorKind> narrowed[] = {
      {authentication, ErrorKind::permission}, {ambiguous_access, ErrorKind::permission},
      {tls, ErrorKind::unreachable},           {host_key, ErrorKind::unreachable},
      {password_store, ErrorKind::other},      {client_missing, ErrorKind::other},
      {not_configured, ErrorKind::other},      {sftp, ErrorKind::other},
  };
  for (const auto& [kind, expected] : narrowed) EXPECT_EQ(error_kind_of(kind), expected) << kind_name(kind);
}

struct ServerCase {
  base::ErrorKind error_kind;
  FailureService service;
  std::string text;
  FailureKind expected;
};

// A server's error keeps its kind; the service's rules decide a kind only the error left open, or name a
// narrower one of the same failure, and the service is always named.
TEST(FailureFromServerError, TheErrorKindDecidesAndTheRulesOnlyNarrowIt) {
  using base::ErrorKind;
  const ServerCase cases[] = {
      // No kind of its own: the rules decide, as for a plain message.
      {ErrorKind::other, ftp, "FTP connection failed: timed out", unreachable},
      {ErrorKind::other, webdav, "System password store is locked", authentication},
      {ErrorKind::invalid_input, ftp, "Invalid port", address},
      // An answer the program could not read is named only by a rule its text matches, never by the
      // fallback that reads nothing of it.
      {ErrorKind::other, webdav, "WebDAV: Invalid service XML response", other},
      {ErrorKind::other, s3, "S3: listing is missing an object key", other},
      {ErrorKind::other, ftp, "FTP: malformed server reply", other},
      {ErrorKind::other, s3, "S3: HTTP 404 not found", missing_folder},
      // A kind of its own decides, whatever the text says.
      {ErrorKind::refused, ftp, "FTP connection failed: Connection refused", refused},
      {ErrorKind::refused, s3, "S3 connection failed: could not connect", refused},
      {ErrorKind::unknown_host, webdav, "WebDAV connection failed: Could not resolve host", address},
      {ErrorKind::not_found, ftp, "550 not found", missing_folder},
      {ErrorKind::not_found, webdav, "WebDAV: authentication failed (401)", missing_folder},
      {ErrorKind::unreachable, ftp, "FTP connection failed: timed out", unreachable},
      {ErrorKind::unreachable, s3, "nothing matches this", unreachable},
      {ErrorKind::permission, s3, "HTTP 403 access denied", permission},
      {ErrorKind::permission, ssh, "connection refused", permission},
      {ErrorKind::not_responding, s3, "authentication failed", not_responding},
      {ErrorKind::limit, webdav, "WebDAV: folder listing is too large", FailureKind::limit},
      {ErrorKind::already_exists, ftp, "FTP: not found", FailureKind::already_exists},
      // A narrower kind of the same failure.
      {ErrorKind::permission, webdav, "WebDAV: authentication failed (401). Edit Server", authentication},
      {ErrorKind::permission, s3, "HTTP 403 (InvalidAccessKeyId)", authentication},
      {ErrorKind::permission, ftp, "not found, permission denied", ambiguous_access},
      {ErrorKind::unreachable, ftp, "FTP connection failed: TLS handshake failed", tls},
      {ErrorKind::unreachable, ssh, "Host key verification failed.", host_key},
  };
  for (const ServerCase& c : cases) {
    EXPECT_EQ(failure_from_server_error(base::Error{c.error_kind, c.text}, c.service, /*file_access=*/false),
              (Failure{c.expected, c.service, c.text}))
        << service_name(c.service) << " \"" << c.text << '"';
  }
}

TEST(Refine, ClassifiesTheTrimmedTextAndKeepsTheMessage) {
  const Failure refined =
      refine(failure_from_message("\u00a0 Permission denied\n"), ssh, /*file_access=*/true);
  EXPECT_EQ(refined, (Failure{permission, FailureService::ssh, "\u00a0 Permission denied\n"}));
  // Trimmed, the reason stands at the very end of the text.
  EXPECT_EQ(refine(failure_from_message("cannot read /x: no such file or directory \u2028"), ssh, false).kind,
            missing_folder);
  EXPECT_EQ(refine(failure_from_message("nothing matches"), s3, false),
            (Failure{address, FailureService::s3, "nothing matches"}));
}

TEST(RefineByRules, NamesOnlyWhatARuleMatchesAndAlwaysTheService) {
  EXPECT_EQ(refine_by_rules(failure_from_message(" nothing matches "), s3, false),
            (Failure{other, FailureService::s3, " nothing matches "}));
  EXPECT_EQ(refine_by_rules(failure_from_message("WebDAV connection failed: reset"), webdav, false).kind, unreachable);
  EXPECT_EQ(refine_by_rules(failure_from_message("timed out"), drive, false).kind, unreachable);
  const Failure kept{permission, std::nullopt, "denied"};
  EXPECT_EQ(refine_by_rules(kept, ftp, false), kept);
}

TEST(Refine, PassesOtherRecordsOnUnchanged) {
  const Failure device = failure_from_error(
      {base::ErrorKind::not_responding, "The device isn\u2019t responding. Unlock it if it is a phone, "
                                        "then choose Reconnect."});
  EXPECT_EQ(refine(device, s3, false), device);
  const Failure with_service{other, FailureService::ftp, "not found"};
  EXPECT_EQ(refine(with_service, ftp, false), with_service);
}

TEST(Serialize, WritesKindServiceAndMessageInThatOrder) {
  EXPECT_EQ(serialize(Failure{other, std::nullopt, "plain"}),
            R"({"kind":"other","service":null,"message":"plain"})");
  EXPECT_EQ(serialize(Failure{missing_folder, FailureService::webdav, "say \"hi\"\n\\"}),
            R"({"kind":"missing_folder","service":"webdav","message":"say \"hi\"\n\\"})");
  EXPECT_EQ(serialize(Failure{ambiguous_access, FailureService::drive, ""}),
            R"({"kind":"ambiguous_access","service":"drive","message":""})");
}

TEST(Names, AreTheWireNames) {
  EXPECT_EQ(kind_name(not_responding), "not_responding");
  EXPECT_EQ(kind_name(password_store), "password_store");
  EXPECT_EQ(kind_name(client_missing), "client_missing");
  EXPECT_EQ(kind_name(FailureKind::limit), "limit");
  EXPECT_EQ(kind_name(FailureKind::invalid_input), "invalid_input");
  EXPECT_EQ(service_name(webdav), "webdav");
  EXPECT_EQ(service_name(drive), "drive");
}

}  // namespace
}  // namespace failure
