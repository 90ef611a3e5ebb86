#pragma once
/// The records that carry a tab and a streamed folder listing to the interface, their compact JSON forms,
/// and the send step that hands one listing message to the listing channel and counts what was sent.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "base/result.h"
#include "failure/failure.h"
#include "vfs/records.h"

namespace state {

/// One tab as the interface shows it. The navigation state may keep more with a tab; only these fields are
/// written.
struct TabState {
  std::string id;  ///< "tab-" and a number
  std::uint64_t revision = 0;
  bool loading = false;
  bool needs_listing = false;
  std::string current_path;                     ///< the tab's location string
  std::optional<failure::Failure> unavailable;  ///< why the folder cannot be shown; absent while it can
  std::string title;
  std::vector<vfs::Crumb> crumbs;  ///< root first
  vfs::Capabilities capabilities;
  std::vector<vfs::FileMeta> files;  ///< in listing order
  std::vector<std::string> back;
  std::vector<std::string> forward;

  friend bool operator==(const TabState&, const TabState&) = default;
};

/// One message of a streamed listing.
struct ListingUpdate {
  std::vector<vfs::FileMeta> entries;  ///< the entries this message adds
  std::optional<TabState> tab;         ///< the tab's new state, when the message carries one
  std::optional<failure::Failure> error;
  std::uint64_t revision = 0;  ///< the tab revision the message belongs to
  bool complete = false;       ///< the last message of the listing

  friend bool operator==(const ListingUpdate&, const ListingUpdate&) = default;
};

/// Kept by one running listing while it sends; owned by that listing's task.
struct ListingSendState {
  std::optional<std::uint64_t> last_revision;  ///< of the last message the channel accepted
  std::uint32_t updates = 0;                   ///< messages the channel accepted
  bool send_failed = false;                    ///< the channel refused a message

  friend bool operator==(const ListingSendState&, const ListingSendState&) = default;
};

/// Appends {"id","revision","loading","needs_listing","current_path","unavailable","title","crumbs",
/// "capabilities","files","back","forward"}, always all twelve; "unavailable" is null while the folder can
/// be shown.
void serialize_tab_state(base::JsonWriter& out, const TabState& tab);

/// Writes the member "tab" with the tab's object into an object being written.
void serialize_tab_field(base::JsonWriter& out, const TabState& tab);

/// Writes the member `name` with null or the failure's {"kind","service","message"} object.
void serialize_failure_field(base::JsonWriter& out, std::string_view name,
                             const std::optional<failure::Failure>& failure);

/// The JSON text of a listing message: "tab" only when the message carries one, then "revision",
/// "entries", "complete", "error" (null when none).
std::string listing_update_json(const ListingUpdate& update);

/// A listing channel: takes one JSON message, or fails when the page can no longer receive it.
template <class Channel>
concept JsonChannel = requires(Channel& channel, std::string text) {
  { channel.send_json(std::move(text)) } -> std::convertible_to<base::Status>;
};

/// Writes `update` and hands the text to `channel` as one message; the channel's error is passed up.
template <JsonChannel Channel>
[[nodiscard]] base::Status serialize_listing_update(ListingUpdate update, Channel& channel) {
  return channel.send_json(listing_update_json(update));
}

/// Sends one message and keeps count: when the channel accepts it, `updates` grows by one and
/// `last_revision` becomes the message's revision; when it refuses, only `send_failed` is set and the error
/// is dropped (the listing's owner decides whether to go on).
template <JsonChannel Channel>
void send_listing_update(ListingSendState& state, ListingUpdate update, Channel& channel) {
  const std::uint64_t revision = update.revision;
  if (serialize_listing_update(std::move(update), channel)) {
    ++state.updates;
    state.last_revision = revision;
  } else {
    state.send_failed = true;
  }
}

}  // namespace state
