#pragma once
/// The hand-off's files and messages. Every window process listens on a local socket in the "windows"
/// folder of the data folder and announces it there with a record file named by its process id:
///
///     <data folder>/windows/<pid>.pipe    {"pid":<pid>,"pipe":"<data folder>/windows/<pid>.sock"}
///     <data folder>/windows/<pid>.sock    the socket, mode 0600, in the folder made with mode 0700
///
/// A start that names a folder hands it to the window whose record was touched last (the window focused last):
///   1. client to window: the folder text as one JSON string, at most `kMaxFolderMessage` bytes;
///   2. window to client: "ok" once it will take the folder;
///   3. client to window: "received". Only this makes the window open the folder, and only a sent
///      "received" makes the client exit: a client that gave up before step 3 never leaves a window opening
///      the folder too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"

namespace handoff {

inline constexpr std::string_view kReplyOk = "ok";
inline constexpr std::string_view kAcknowledgement = "received";
/// The largest folder message (the JSON string, quotes included).
inline constexpr std::size_t kMaxFolderMessage = 65535;
/// A record file this long or longer is not read.
inline constexpr std::size_t kMaxRecordFile = 1024;
/// How long either side waits for the other's next message.
inline constexpr std::chrono::seconds kMessageWait{2};
/// How long a client waits for a window whose queue of waiting connections is full.
inline constexpr std::chrono::milliseconds kConnectWait{100};

/// One record file's content.
struct Record {
  std::uint32_t pid = 0;
  std::string pipe;  ///< the socket's full path

  friend bool operator==(const Record&, const Record&) = default;
};

/// "<data folder>/windows".
std::string windows_folder(const std::string& data_folder);

/// The socket path of process `pid`: "<windows folder>/<pid>.sock". A client trusts a record only when its
/// "pipe" equals this exactly.
std::string handoff_pipe_name(const std::string& windows_folder, std::uint32_t pid);

/// "<pid>.pipe" and "<pid>.sock".
std::string record_file_name(std::uint32_t pid);
std::string socket_file_name(std::uint32_t pid);

/// A record is read as an object (members in any order, other members ignored) or as the array [pid, pipe];
/// a repeated or missing member, a wrong type or a pid outside 32 bits is refused with the JSON reader's
/// message. It is written as the object.
constexpr auto json_shape(const Record*) {
  return base::json_record<Record>("Record", base::JsonForms::object_or_array, base::json_member<&Record::pid>("pid"),
                                   base::json_member<&Record::pipe>("pipe"));
}

/// The compact JSON of a record: {"pid":<pid>,"pipe":"<path>"}.
std::string record_json(const Record& record);

}  // namespace handoff
