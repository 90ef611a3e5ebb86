#include "commands/table.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace commands {
namespace {

/// Every command the interface calls, grouped by owning subsystem.
const std::set<std::string> kAllCommands = {
    "location_capabilities", "cancel_operation", "pause_operation", "operation_history", "stop_search",
    "load_config", "save_settings", "save_keymaps", "complete_path", "resolve_location", "can_browse",
    "load_tab", "change_dir", "go_history", "new_tab", "prepare_remote_location", "cancel_navigation",
    "connect_remote_location", "close_tab", "set_active_tab", "reorder_tab", "move_tab", "set_active_pane",
    "refresh_all", "refresh_dirs", "tab_listing", "reopen_tab", "list_dirs", "list_entries", "undo",
    "mark_clipboard", "retry_operation", "paste_conflicts", "paste_clipboard", "transfer_conflicts",
    "duplicate_items", "transfer_items", "same_volume", "export_native_clipboard", "import_native_clipboard",
    "external_conflicts", "external_transfer", "create_directory", "create_folder_path", "templates",
    "create_file", "delete_items", "trash_items", "trash_paths", "restore_items", "empty_trash", "rename_item",
    "rename_preview", "rename_batch", "make_links", "set_permissions", "properties", "measure", "folder_size",
    "create_archive", "compress_folders", "extract_archives", "open_items", "windows_shell", "native_drag",
    "windows_file_info", "windows_connect_network", "windows_integration", "mac_file_viewer", "open_path",
    "open_download_page", "cpu_arch", "directory_shortcut", "open_with_apps", "open_with", "open_terminal",
    "read_clipboard_text", "write_clipboard_text", "sidebar", "unmount", "reconnect_device", "disk_usage",
    "get_ssh_configs", "test_ssh_connection", "disconnect_ssh", "s3_details", "s3_save", "s3_test",
    "s3_forget", "webdav_details", "webdav_save", "webdav_test", "webdav_forget", "ftp_details", "ftp_save",
    "ftp_test", "ftp_forget", "google_drive_available", "google_drive_sign_in", "google_drive_cancel_sign_in",
    "google_drive_sign_out", "search_stream", "build_search_index", "load_tags", "list_all_tags", "tag_items",
    "load_library", "save_library_item", "open_collection", "jump_query", "jump_remove", "jump_clear",
    "init_state", "save_session", "take_restored_terminals", "load_workspaces", "create_workspace",
    "update_workspace", "capture_workspace", "delete_workspace", "reorder_workspaces", "set_default_workspace",
    "save_workspace_view", "open_window", "launched_with_folder", "take_opened_folders", "opened_by_plovik",
    "open_workspace_window", "switch_workspace", "preview_text", "save_text", "preview_bytes", "thumbnail",
    "reduce_pdfs", "reduce_images", "estimate_images", "terminal_open", "terminal_write", "terminal_resize",
    "terminal_ack", "terminal_busy", "terminal_folder", "terminal_paths", "terminal_close", "folder_report",
    "folder_usage", "compare_folders", "apply_comparison",
};

/// The short commands that run at once on the delivering thread.
const std::set<std::string> kAtOnce = {
    "location_capabilities", "cancel_operation", "pause_operation", "operation_history", "stop_search",
    "terminal_write", "terminal_resize", "terminal_ack", "terminal_busy", "terminal_folder", "terminal_close",
    "google_drive_available", "google_drive_cancel_sign_in",
};

/// Commands the interface knows that the program does not offer yet: the table must not register them.
const std::set<std::string> kNotBuiltYet = {
    "create_archive", "compress_folders",
    "extract_archives", "open_items", "windows_shell", "native_drag", "windows_file_info",
    "windows_connect_network", "windows_integration", "mac_file_viewer", "open_path", "open_download_page",
    "cpu_arch", "directory_shortcut", "open_with_apps", "open_with", "open_terminal", "read_clipboard_text",
    "write_clipboard_text", "sidebar", "unmount", "reconnect_device", "disk_usage", "s3_test", "webdav_test",
    "ftp_test",
    "google_drive_available", "google_drive_sign_in", "google_drive_cancel_sign_in", "google_drive_sign_out",
    "search_stream", "build_search_index", "load_tags", "list_all_tags", "tag_items", "load_library",
    "save_library_item", "open_collection", "jump_query", "jump_remove", "jump_clear",
    "preview_text", "save_text", "preview_bytes", "thumbnail", "reduce_pdfs", "reduce_images", "estimate_images",
    "terminal_open", "terminal_write", "terminal_resize", "terminal_ack", "terminal_busy", "terminal_folder",
    "terminal_paths", "terminal_close", "folder_report", "folder_usage", "compare_folders", "apply_comparison",
};

TEST(CommandTableTest, HoldsEveryBuiltCommandAndNothingElse) {
  EXPECT_TRUE(std::includes(kAllCommands.begin(), kAllCommands.end(), kAtOnce.begin(), kAtOnce.end()));
  EXPECT_TRUE(std::includes(kAllCommands.begin(), kAllCommands.end(), kNotBuiltYet.begin(), kNotBuiltYet.end()));

  std::set<std::string> expected;
  std::set_difference(kAllCommands.begin(), kAllCommands.end(), kNotBuiltYet.begin(), kNotBuiltYet.end(),
                      std::inserter(expected, expected.end()));
  std::set<std::string> registered;
  runtime::ElasticPool listings;
  CommandTable table = command_table([](std::function<void()> work) { work(); }, listings);
  for (const CommandRow& row : table.rows()) {
    registered.emplace(row.name);
    EXPECT_EQ(row.run == RunKind::at_once, kAtOnce.contains(std::string(row.name))) << row.name;
  }
  EXPECT_EQ(registered, expected);
  EXPECT_TRUE(std::is_sorted(table.rows().begin(), table.rows().end(),
                             [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; }));
}

/// The names in the interface's command list: every quoted text inside its array.
std::set<std::string> interface_command_names() {
  std::ifstream file(PLOVIK_UI_COMMAND_NAMES);
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  const auto open = source.find("COMMAND_NAMES = [");
  const auto close = source.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::set<std::string> names;
  for (auto start = source.find('"', open); start < close; start = source.find('"', start)) {
    const auto end = source.find('"', start + 1);
    names.emplace(source.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  return names;
}

// The interface calls commands only through its list; a name the table does not know would be refused at
// run time, so the two must name the same commands.
TEST(CommandTableTest, TheInterfaceCallsExactlyTheTablesCommands) {
  EXPECT_EQ(interface_command_names(), kAllCommands);
}

}  // namespace
}  // namespace commands
