/*
 * Builds the folder, file names and JSON through which windows and clients find each other.
 */
#include "handoff/record.h"

#include "base/json_write.h"

namespace handoff {

// Joined as plain text: "/d/" gives "/d//windows", which the client's exact comparison does not
// match with "/d/windows".
std::string windows_folder(const std::string& data_folder) { return data_folder + "/windows"; }

std::string handoff_pipe_name(const std::string& windows_folder, std::uint32_t pid) {
  return windows_folder + "/" + socket_file_name(pid);
}

std::string record_file_name(std::uint32_t pid) { return std::to_string(pid) + ".pipe"; }

std::string socket_file_name(std::uint32_t pid) { return std::to_string(pid) + ".sock"; }

std::string record_json(const Record& record) {
  base::JsonWriter json;
  base::write_json_value(json, record);
  return json.take();
}

}  // namespace handoff
