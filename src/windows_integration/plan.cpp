/*
 * Works out what each group would write, and where. `plan_changes` builds the values for one
 * program; `planned_places` lists the same locations without a program, and `validate_journal`
 * accepts only those, so the two must be changed together.
 */
#include "windows_integration/plan.h"

#include <utility>

#include "os/desktop_entries.h"

namespace windows_integration {

base::Result<std::vector<PlannedValue>> plan_changes(const std::string& program, Group group) {
  const bool menu = group == Group::menu;
  auto entry = os::application_entry_text(
      {menu ? "Open in Plovik" : "Open folder with Plovik", program, std::string(kFolderType)});
  if (!entry) return base::fail(std::move(entry.error()));
  std::vector<PlannedValue> planned;
  planned.push_back({std::string(menu ? kMenuEntryPath : kFolderEntryPath), "", text_value(*entry)});
  // The default's text names the folder entry's file, so that entry is planned before it.
  if (!menu) {
    planned.push_back({std::string(kMimeAppsPath), std::string(kFolderDefaultName), text_value(kFolderDefaultText)});
  }
  return planned;
}

std::vector<PlannedPlace> planned_places() {
  return {{Group::menu, kMenuEntryPath, ""},
          {Group::folders, kFolderEntryPath, ""},
          {Group::folders, kMimeAppsPath, kFolderDefaultName}};
}

std::vector<std::string> host_command(const std::string& program) { return {program}; }

}  // namespace windows_integration
