/*
 * Lets the user sign in to and out of Google Drive and cancel a sign-in that is under way. A
 * sign-in runs as a task and waits on a wakeup signal, which it first stores in a slot shared with
 * the cancel command; cancelling takes the signal from that slot and fires it. The slot holds one
 * signal, so a new sign-in cancels the one before it. Sign-in and sign-out both get a function
 * that makes the router forget the account's open session.
 */
#include "commands/drive_commands.h"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "failure/failure.h"
#include "gdrive/auth.h"
#include "gdrive/endpoints.h"
#include "gdrive/sign_in.h"
#include "os/shell_open.h"
#include "router/connect.h"
#include "router/router.h"
#include "runtime/poison_lock.h"
#include "secrets/store.h"
#include "state/backend.h"

namespace commands {
namespace {

/// The cancel signal of the sign-in that waits, if any.
struct PendingSignIn {
  // Guards `cancel` and is held only to swap the pointer, not during a sign-in, so the cancel
  // command can take it on the main thread.
  runtime::PoisonLock lock;
  std::shared_ptr<os::Wakeup> cancel;
};

/// Drops the open location of an account from the router, which makes its next use start anew.
gdrive::auth::LocationDropper dropper(state::Backend& backend) {
  // The function holds its own copy of the router handle, not a reference to `backend`. The
  // account "a" is dropped under the key "gdrive:a".
  return [router = backend.router](const std::string& account) {
    return router::forget_session(*router, "gdrive:" + account);
  };
}

/// A sign-in's failure keeps its error's kind; one without a kind is classified for Google Drive.
tl::unexpected<failure::Failure> drive_failure(base::Error error) {
  return tl::unexpected(
      failure::failure_from_server_error(std::move(error), failure::FailureService::drive, /*file_access=*/false));
}

Outcome<nlohmann::ordered_json> sign_in(PendingSignIn& pending, secrets::SecretStore& store, state::Backend& backend) {
  auto cancel = os::Wakeup::create();
  if (!cancel) return drive_failure(std::move(cancel.error()));
  // Shared ownership keeps the signal alive for whichever of the sign-in and the cancel command
  // lets go last.
  auto signal = std::make_shared<os::Wakeup>(std::move(*cancel));
  {
    auto guard = pending.lock.lock();
    if (guard.poisoned()) return tl::unexpected(failure::failure_from_message(runtime::kPoisonedLockMessage));
    // The older sign-in is signalled before its slot is overwritten; afterwards nothing could
    // reach it to cancel it.
    if (pending.cancel) pending.cancel->signal();
    pending.cancel = signal;
  }
  const auto& endpoints = gdrive::program_endpoints();
  if (!endpoints) return drive_failure(endpoints.error());
  gdrive::auth::SignInParts parts;
  parts.endpoints = *endpoints;
  parts.store = &store;
  parts.open_browser = os::open_uri;
  parts.drop_location = dropper(backend);
  // The signal is already in the slot, so a cancel that arrives before the browser opens is not
  // lost.
  auto signed_in = gdrive::auth::sign_in(parts, *signal);
  if (!signed_in) return drive_failure(std::move(signed_in.error()));
  nlohmann::ordered_json answer;
  answer["account"] = std::move(signed_in->account);
  answer["name"] = std::move(signed_in->name);
  return answer;
}

void cancel_sign_in(PendingSignIn& pending) {
  std::shared_ptr<os::Wakeup> taken;
  {
    auto guard = pending.lock.lock();
    if (guard.poisoned()) return;
    // Moving the pointer out empties the slot, so a second cancel finds nothing and does nothing.
    // The signal is fired after the lock is released.
    taken = std::move(pending.cancel);
  }
  if (taken) taken->signal();
}

Outcome<void> sign_out(secrets::SecretStore& store, state::Backend& backend, const std::string& account) {
  const auto& endpoints = gdrive::program_endpoints();
  if (!endpoints) return failure::reject(endpoints.error());
  auto done = gdrive::auth::sign_out(account, {*endpoints, &store, dropper(backend)});
  if (!done) return failure::reject(std::move(done.error()));
  return {};
}

}  // namespace

std::vector<CommandRow> drive_commands() {
  // One slot is shared by the sign-in and cancel handlers, and it lives as long as either of them.
  auto pending = std::make_shared<PendingSignIn>();
  std::vector<CommandRow> rows;
  rows.push_back({"google_drive_available", RunKind::at_once, bind_command([] {
                    nlohmann::ordered_json answer;
                    // Tells only whether client credentials are present; it does not contact the
                    // service.
                    answer["available"] = gdrive::auth::client_credentials().has_value();
                    answer["client_file"] = nullptr;
                    return answer;
                  })});
  rows.push_back({"google_drive_cancel_sign_in", RunKind::at_once,
                  bind_command([pending] { cancel_sign_in(*pending); })});
  rows.push_back({"google_drive_sign_in", RunKind::task,
                  bind_command([pending](secrets::SecretStore& store,
                                         state::Backend& backend) { return sign_in(*pending, store, backend); },
                               state<secrets::SecretStore>(), state<state::Backend>())});
  rows.push_back({"google_drive_sign_out", RunKind::task,
                  bind_command([](secrets::SecretStore& store, state::Backend& backend,
                                  std::string account) { return sign_out(store, backend, account); },
                               state<secrets::SecretStore>(), state<state::Backend>(), text("account"))});
  return rows;
}

}  // namespace commands
