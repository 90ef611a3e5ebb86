/*
 * Provides the commands that test, save, show and forget server connections for FTP, WebDAV and
 * S3. A test or save first resolves the typed details and optional secrets into credentials. A
 * test then tries a location of its own and drops it, while a save writes the credentials to the
 * store and renews the router's session. Details and forget start from a target string instead.
 * The shared templates work for the three kinds because their credentials all carry a `connection`
 * member, and a `SavedKind` tells the store which kind it is handling.
 */
#include "commands/connection_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "failure/failure.h"
#include "ftp/connection.h"
#include "ftp/ftp_fs.h"
#include "ftp/transport.h"
#include "router/connect.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "s3/connection.h"
#include "s3/s3_fs.h"
#include "secrets/secret_text.h"
#include "secrets/store.h"
#include "state/backend.h"
#include "webdav/connection.h"
#include "webdav/webdav_fs.h"

namespace commands {
namespace {

/// A record argument read by its declared shape.
template <class Record>
Read<Record> read_record(const nlohmann::json& value) {
  // A value that does not fit the record is refused with the parser's message alone, because
  // `Read` carries its failure as text.
  auto record = base::read_parsed_json<Record>(value);
  if (!record) return tl::unexpected(std::move(record.error().message));
  return std::move(*record);
}

// Keeps "no secret given" apart from "a secret given": none stays none, while a present text is
// wrapped even if it is empty. The resolvers therefore receive that difference unchanged.
std::optional<secrets::SecretText> take_secret(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return secrets::SecretText(std::move(*text));
}

/// The failure of a test, save or details command: the error's kind, which the server's rules may only
/// narrow, with the server's service.
tl::unexpected<failure::Failure> classified(failure::FailureService service, base::Error error) {
  return tl::unexpected(failure::failure_from_server_error(std::move(error), service, /*file_access=*/false));
}

/// The failure of a forget command: the error's kind, not classified.
tl::unexpected<failure::Failure> unclassified(base::Error error) {
  return tl::unexpected(failure::failure_from_error(std::move(error)));
}

// The call to `write_json_value` is unqualified on purpose of lookup: the compiler also searches
// the namespaces of the writer and of the record when the template is instantiated. A connection
// type from another namespace works here once an overload for it is visible there.
template <class Record>
JsonText json_of(const Record& record) {
  base::JsonWriter out;
  write_json_value(out, record);
  return JsonText{out.take()};
}

// The steps every kind shares -----------------------------------------------------------------------------

/// Saves resolved credentials, opens the target's kept backend again with them (`router::renew_session`)
/// and answers the connection.
template <class Credentials>
Outcome<JsonText> save_resolved(failure::FailureService service, const secrets::SavedKind& kind,
                                      secrets::SecretStore& store, state::Backend& backend,
                                      base::Result<Credentials> credentials) {
  // Resolving has already run by the time this body starts, since its result is passed in as an
  // argument. A failure there ends the command before the store or the router is touched.
  if (!credentials) return classified(service, std::move(credentials.error()));
  // The store comes first, so a failed write leaves the router's session as it was.
  if (auto saved = secrets::save_saved(store, kind, *credentials); !saved) {
    return classified(service, std::move(saved.error()));
  }
  // Runs only after the entry is stored. An error at this point is answered as a failure, yet the
  // entry just written stays saved, because nothing here takes it back.
  if (auto renewed = router::renew_session(*backend.router, credentials->connection.target); !renewed) {
    return classified(service, std::move(renewed.error()));
  }
  // Only the `connection` part is written out, not the credentials around it. Passing
  // `*credentials` instead would put whatever else they hold up for serialization.
  return json_of(credentials->connection);
}

/// Answers a loaded connection without its secrets.
template <class Credentials>
Outcome<JsonText> details_of(failure::FailureService service, base::Result<Credentials> credentials) {
  // A target that cannot be loaded gets the same classified failure as a test or save of that
  // server kind.
  if (!credentials) return classified(service, std::move(credentials.error()));
  return json_of(credentials->connection);
}

/// Removes the saved entry of `target` and drops its open backend; a target never saved is removed already.
Outcome<void> forget_target(const secrets::SavedKind& kind, secrets::SecretStore& store,
                                  state::Backend& backend, const std::string& target) {
  // The target comes from the interface as plain text, so it is checked against this kind's prefix
  // before anything is removed. For example, a target refused for the WebDAV kind reaches neither
  // the store nor the router.
  if (auto checked = secrets::check_target(kind.prefix, kind.label, target); !checked) {
    return unclassified(std::move(checked.error()));
  }
  // The saved entry goes before the open session. If the removal fails, the function returns here
  // and the session is kept; if dropping the session fails, the entry is already gone.
  if (auto removed = secrets::forget_saved(store, kind, target); !removed) return unclassified(std::move(removed.error()));
  if (auto forgotten = router::forget_session(*backend.router, target); !forgotten) {
    return unclassified(std::move(forgotten.error()));
  }
  return {};
}

constexpr auto kFtp = failure::FailureService::ftp;

/// Opens a first session exactly as the router would, then drops it: nothing is stored, the router is not
/// touched.
Outcome<void> test_ftp(secrets::SecretStore& store, const ftp::ConnectionInput& input,
                             std::optional<std::string> password) {
  // The store is handed to the resolver along with the input, and the password may be none. A
  // resolving error ends the test before any connection is tried.
  auto credentials = ftp::auth::resolve_input(store, input, take_secret(std::move(password)));
  if (!credentials) return classified(kFtp, std::move(credentials.error()));
  auto config = ftp::protocol::tls_client_config();
  // The error is nested one level deeper here: the outer `error()` gives a wrapper, and the inner
  // one gives the value that `classified` takes.
  if (!config) return classified(kFtp, config.error().error());
  // The connector is made for this call alone, and the credentials are moved in because they are
  // not needed afterwards. The location is a local variable, so this function's hold on it ends at
  // the return.
  auto location = ftp::connect(std::move(*credentials), std::make_shared<ftp::protocol::Connector>(*config),
                               runtime::task_pool());
  if (!location) return classified(kFtp, std::move(location.error()));
  return {};
}
constexpr auto kWebDav = failure::FailureService::webdav;
constexpr auto kS3 = failure::FailureService::s3;

}  // namespace

// In each row, `bind_command` takes the handler followed by one argument reader per parameter, in
// the same order. Adding or moving a handler parameter means changing the reader list to match.
// The quoted names are the keys the interface sends, such as "secretKey" for `secret_key`.
std::vector<CommandRow> connection_commands() {
  std::vector<CommandRow> rows;
  // These two are argument readers, not the store and the backend themselves. They are reused
  // across the rows, and the handlers' parameters of the same names receive the actual objects for
  // a call.
  auto store = state<secrets::SecretStore>();
  auto backend = state<state::Backend>();
  rows.push_back({"ftp_test", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, ftp::ConnectionInput input, std::optional<std::string> password) {
                        return test_ftp(store, input, std::move(password));
                      },
                      store, record("connection", &read_record<ftp::ConnectionInput>), optional(text("password")))});
  // Unlike the test row, this one also takes the backend, because saving has to reach the router.
  rows.push_back({"ftp_save", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, state::Backend& backend, ftp::ConnectionInput input,
                         std::optional<std::string> password) {
                        return save_resolved(kFtp, ftp::kSavedKind, store, backend,
                                             ftp::auth::resolve_input(store, input, take_secret(std::move(password))));
                      },
                      store, backend, record("connection", &read_record<ftp::ConnectionInput>),
                      optional(text("password")))});
  rows.push_back({"ftp_details", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, std::string target) {
                        return details_of(kFtp, ftp::auth::load_connection(store, target));
                      },
                      store, text("target"))});
  rows.push_back({"ftp_forget", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, state::Backend& backend, std::string target) {
                        return forget_target(ftp::kSavedKind, store, backend, target);
                      },
                      store, backend, text("target"))});
  // WebDAV details arrive as two separate texts, not as one "connection" record.
  rows.push_back({"webdav_save", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, state::Backend& backend, std::string endpoint,
                         std::string username, std::optional<std::string> password) {
                        return save_resolved(
                            kWebDav, webdav::kSavedKind, store, backend,
                            webdav::resolve_input(store, endpoint, username, take_secret(std::move(password))));
                      },
                      store, backend, text("endpoint"), text("username"), optional(text("password")))});
  // The return type is spelled out because the branches return different things, a
  // `tl::unexpected` and an empty `{}`, from which no single type can be deduced.
  rows.push_back({"webdav_test", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, std::string endpoint, std::string username,
                         std::optional<std::string> password) -> Outcome<void> {
                        auto credentials =
                            webdav::resolve_input(store, endpoint, username, take_secret(std::move(password)));
                        if (!credentials) return classified(kWebDav, std::move(credentials.error()));
                        // A location of its own, shared with nothing the router keeps, dropped when answered;
                        // its messages are read in the form where the details are typed.
                        auto location = webdav::build_client(std::move(*credentials), runtime::task_pool(),
                                                             webdav::DetailsPlaceKind::this_form);
                        if (!location) return classified(kWebDav, std::move(location.error()));
                        // Building the client is not the whole test: the collection is checked as
                        // well, and either failure is classified as WebDAV. The double dereference
                        // goes through the result first and then through the pointer it holds.
                        if (auto checked = webdav::check_collection(**location); !checked) {
                          return classified(kWebDav, std::move(checked.error()));
                        }
                        return {};
                      },
                      store, text("endpoint"), text("username"), optional(text("password")))});
  rows.push_back({"webdav_details", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, std::string target) {
                        return details_of(kWebDav, webdav::load_connection(store, target));
                      },
                      store, text("target"))});
  rows.push_back({"webdav_forget", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, state::Backend& backend, std::string target) {
                        return forget_target(webdav::kSavedKind, store, backend, target);
                      },
                      store, backend, text("target"))});
  // The two secrets are optional independently, so a key without a session token is accepted as an
  // argument list. Each is wrapped on its own, and the resolver receives none for the one left
  // out.
  rows.push_back({"s3_save", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, state::Backend& backend, s3::ConnectionInput input,
                         std::optional<std::string> secret_key, std::optional<std::string> session_token) {
                        return save_resolved(kS3, s3::kSavedKind, store, backend,
                                             s3::auth::resolve_input(store, input, take_secret(std::move(secret_key)),
                                                                     take_secret(std::move(session_token))));
                      },
                      store, backend, record("connection", &read_record<s3::ConnectionInput>),
                      optional(text("secretKey")), optional(text("sessionToken")))});
  rows.push_back({"s3_test", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, s3::ConnectionInput input, std::optional<std::string> secret_key,
                         std::optional<std::string> session_token) -> Outcome<void> {
                        // Same resolving step as in the save row, so a test and a save of equal
                        // input start from credentials obtained in the same way.
                        auto credentials = s3::auth::resolve_input(store, input, take_secret(std::move(secret_key)),
                                                                   take_secret(std::move(session_token)));
                        if (!credentials) return classified(kS3, std::move(credentials.error()));
                        // The location proves itself with one listing and is dropped: nothing is kept.
                        auto location = s3::open_location(*credentials, runtime::task_pool());
                        if (!location) return classified(kS3, std::move(location.error()));
                        return {};
                      },
                      store, record("connection", &read_record<s3::ConnectionInput>), optional(text("secretKey")),
                      optional(text("sessionToken")))});
  rows.push_back({"s3_details", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, std::string target) {
                        return details_of(kS3, s3::auth::load_connection(store, target));
                      },
                      store, text("target"))});
  // The kind passed here decides both the target check and the store entry removed, so it must
  // match the row's command.
  rows.push_back({"s3_forget", RunKind::task,
                  bind_command(
                      [](secrets::SecretStore& store, state::Backend& backend, std::string target) {
                        return forget_target(s3::kSavedKind, store, backend, target);
                      },
                      store, backend, text("target"))});
  return rows;
}

}  // namespace commands
