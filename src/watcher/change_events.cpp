#include "watcher/change_events.h"

#include <utility>

#include "base/json_write.h"
#include "location/location.h"

namespace watcher {

ChangeCallback change_callback(EmitEvent emit) {
  return [emit = std::move(emit)](std::vector<std::string> paths) {
    base::JsonWriter json;
    json.begin_array();
    for (const std::string& path : paths) json.value(location::canonical_location(path));
    json.end_array();
    emit(kFsChangedEvent, json.take());
  };
}

std::function<void()> network_refresh_callback(EmitEvent emit) {
  return [emit = std::move(emit)] {
    base::JsonWriter json;
    json.begin_array().value(location::virtual_root_location(location::VirtualRoot::Network)).end_array();
    emit(kFsChangedEvent, json.take());
  };
}

}  // namespace watcher
