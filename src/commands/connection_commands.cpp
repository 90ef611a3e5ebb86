#include "commands/connection_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "failure/failure.h"
#include "ftp/connection.h"
#include "router/connect.h"
#include "secrets/secret_text.h"
#include "secrets/store.h"
#include "state/backend.h"

namespace commands {
namespace {

/// A record argument read by its declared shape.
template <class Record>
Read<Record> read_record(const nlohmann::json& value) {
  auto record = base::read_parsed_json<Record>(value);
  if (!record) return tl::unexpected(std::move(record.error().message));
  return std::move(*record);
}

std::optional<secrets::SecretText> take_secret(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return secrets::SecretText(std::move(*text));
}

/// The failure of a test, save or details command: classified for the server's service.
tl::unexpected<failure::Failure> classified(failure::FailureService service, base::Error error) {
  return tl::unexpected(
      failure::refine(failure::failure_from_message(std::move(error.message)), service, /*file_access=*/false));
}

/// The failure of a forget command: not classified.
tl::unexpected<failure::Failure> unclassified(base::Error error) {
  return tl::unexpected(failure::failure_from_message(std::move(error.message)));
}

template <class Record>
JsonText json_of(const Record& record) {
  base::JsonWriter out;
  write_json_value(out, record);
  return JsonText{out.take()};
}

// FTP ---------------------------------------------------------------------------------------------------------

CommandResult<JsonText> ftp_save(secrets::SecretStore& store, state::Backend& backend, ftp::ConnectionInput input,
                                 std::optional<std::string> password) {
  constexpr auto service = failure::FailureService::ftp;
  auto credentials = ftp::auth::resolve_input(store, input, take_secret(std::move(password)));
  if (!credentials) return classified(service, std::move(credentials.error()));
  if (auto saved = secrets::save_saved(store, ftp::kSavedKind, *credentials); !saved) {
    return classified(service, std::move(saved.error()));
  }
  if (auto forgotten = router::forget_session(*backend.router, credentials->connection.target); !forgotten) {
    return classified(service, std::move(forgotten.error()));
  }
  return json_of(credentials->connection);
}

CommandResult<JsonText> ftp_details(secrets::SecretStore& store, std::string target) {
  auto credentials = ftp::auth::load_connection(store, target);
  if (!credentials) return classified(failure::FailureService::ftp, std::move(credentials.error()));
  return json_of(credentials->connection);
}

CommandResult<void> ftp_forget(secrets::SecretStore& store, state::Backend& backend, std::string target) {
  if (auto checked = ftp::check_target(target); !checked) return unclassified(std::move(checked.error()));
  if (auto removed = secrets::forget_saved(store, ftp::kSavedKind, target); !removed) {
    return unclassified(std::move(removed.error()));
  }
  if (auto forgotten = router::forget_session(*backend.router, target); !forgotten) {
    return unclassified(std::move(forgotten.error()));
  }
  return {};
}

}  // namespace

std::vector<CommandRow> connection_commands() {
  std::vector<CommandRow> rows;
  rows.push_back({"ftp_save", RunKind::task,
                  bind_command(&ftp_save, state<secrets::SecretStore>("secrets"), state<state::Backend>("backend"),
                               record("connection", &read_record<ftp::ConnectionInput>),
                               optional(text("password")))});
  rows.push_back({"ftp_details", RunKind::task,
                  bind_command(&ftp_details, state<secrets::SecretStore>("secrets"), text("target"))});
  rows.push_back({"ftp_forget", RunKind::task,
                  bind_command(&ftp_forget, state<secrets::SecretStore>("secrets"), state<state::Backend>("backend"),
                               text("target"))});
  return rows;
}

}  // namespace commands
