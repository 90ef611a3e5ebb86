#include "handoff/client.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/json_write.h"
#include "handoff/record.h"
#include "os/unix_socket.h"
#include "os/whole_file.h"

namespace handoff {
namespace {

namespace fs = std::filesystem;

struct RecordFile {
  fs::file_time_type modified;
  std::string name;
};

/// The record files, the window focused last first. A folder that cannot be listed has none.
std::vector<RecordFile> record_files(const std::string& folder) {
  std::vector<RecordFile> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".pipe") continue;
    std::error_code time_error;
    auto modified = it->last_write_time(time_error);
    if (!time_error) files.push_back({modified, it->path().filename().string()});
  }
  // Two touches within the file system's clock tick get equal times; the name keeps the order stable.
  std::sort(files.begin(), files.end(), [](const RecordFile& a, const RecordFile& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
  });
  return files;
}

std::optional<Record> read_record_file(const std::string& path) {
  // Only windows write records, so a link in their place is not one.
  auto text = os::read_file(path, kMaxRecordFile - 1, os::FinalLink::refuse);
  if (!text) return std::nullopt;
  auto record = base::read_json<Record>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

bool hand_to(const std::string& folder, const Record& record, const std::string& message) {
  auto connection = os::connect_seqpacket(folder, socket_file_name(record.pid), kConnectWait);
  if (!connection) return false;
  if (!os::send_message(connection->get(), message)) return false;
  auto reply = os::receive_message(connection->get(), nullptr, std::chrono::steady_clock::now() + kMessageWait);
  if (!reply || *reply != kReplyOk) return false;
  // The window opens the folder only when this arrives; if it gave up on us meanwhile, the send fails and
  // the next window (or our own) gets the folder instead.
  return static_cast<bool>(os::send_message(connection->get(), kAcknowledgement));
}

}  // namespace

bool send_to_running_window(const std::string& data_folder, std::string_view text) {
  std::string message;
  base::append_json_string(message, text);
  if (message.size() > kMaxFolderMessage) return false;

  const std::string folder = windows_folder(data_folder);
  for (const RecordFile& file : record_files(folder)) {
    std::optional<Record> record = read_record_file(folder + "/" + file.name);
    if (!record || record->pipe != handoff_pipe_name(folder, record->pid)) continue;
    if (hand_to(folder, *record, message)) return true;
  }
  return false;
}

}  // namespace handoff
