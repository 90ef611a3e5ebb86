#include "handoff/record.h"

#include "base/json_write.h"

namespace handoff {
namespace {

constexpr auto kRecordShape = base::json_record<Record>("Record", base::JsonForms::object_or_array,
                                                        base::json_member<&Record::pid>("pid"),
                                                        base::json_member<&Record::pipe>("pipe"));

}  // namespace

std::string windows_folder(const std::string& data_folder) { return data_folder + "/windows"; }

std::string handoff_pipe_name(const std::string& windows_folder, std::uint32_t pid) {
  return windows_folder + "/" + socket_file_name(pid);
}

std::string record_file_name(std::uint32_t pid) { return std::to_string(pid) + ".pipe"; }

std::string socket_file_name(std::uint32_t pid) { return std::to_string(pid) + ".sock"; }

std::string record_json(const Record& record) {
  base::JsonWriter json;
  json.begin_object().key("pid").value(record.pid).key("pipe").value(record.pipe).end_object();
  return json.take();
}

base::Status read_json_value(base::JsonCursor& cursor, Record& record) {
  return base::read_json_record(cursor, record, kRecordShape);
}

}  // namespace handoff
