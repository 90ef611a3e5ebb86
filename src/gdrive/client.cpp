/*
 * Caches one access token per client and renews it through the token endpoint when it is about to
 * run out. Requests take it with access_token and drop a refused one with forget_access_token;
 * both hold token_mutex_, as store_access_token does. Back-off waits go through sleep.
 */
#include "gdrive/client.h"

#include <utility>

#include "gdrive/auth.h"
#include "runtime/control.h"

namespace gdrive {

struct DriveClient::Closing {
  runtime::ControlBlock control;
};

DriveClient::DriveClient(Parts parts) : parts_(std::move(parts)), closing_(std::make_shared<Closing>()) {}

bool DriveClient::sleep(std::chrono::milliseconds duration) const {
  if (closing_->control.is_cancelled()) return false;
  if (parts_.sleep) return parts_.sleep(duration);
  return closing_->control.sleep_for(duration) == runtime::WaitStatus::timed_out;
}

void DriveClient::close() { closing_->control.cancel(); }

void DriveClient::store_access_token(std::string token, std::uint64_t expires_in) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
  expiry_ = saturating_expiry(now(), expires_in);
}

SteadyClock::time_point saturating_expiry(SteadyClock::time_point now, std::uint64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::time_point::max() - now).count();
  // The comparison is unsigned and comes before the cast to int64_t, so a huge count cannot turn
  // negative. With 100 s of room, 99 is added and 100 gives the far end.
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return SteadyClock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

DriveResult<std::string> access_token(DriveClient& client) {
  std::lock_guard lock(client.token_mutex_);
  // A token stored at 0 s for 3600 s is reused at 3539 s and renewed from 3540 s on.
  if (client.token_ && client.now() + std::chrono::seconds(60) < client.expiry_) return *client.token_;
  auto answer = auth::exchange_token(client.web_client(), client.endpoints(), client.oauth(),
                                     {{"grant_type", "refresh_token"}, {"refresh_token", client.refresh_token()}});
  if (!answer) return drive_fail(std::move(answer.error()));
  client.token_ = std::move(answer->access_token);
  client.expiry_ = saturating_expiry(client.now(), answer->expires_in);
  return *client.token_;
}

void forget_access_token(DriveClient& client, const std::string& token) {
  std::lock_guard lock(client.token_mutex_);
  if (client.token_ && *client.token_ == token) client.token_.reset();
}

}  // namespace gdrive
