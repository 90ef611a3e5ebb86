// Every command the interface calls, by its back-end name. The back end's tests compare this list with
// its dispatcher's table, so a renamed or missing command is found before the interface calls it.

export const COMMAND_NAMES = [
  // Application core
  "load_config", "save_settings", "save_keymaps", "location_capabilities", "cancel_operation",
  "pause_operation", "operation_history", "stop_search",
  // Locations
  "resolve_location", "read_server_address", "complete_path",
  // Navigation, panes and tabs
  "can_browse", "load_tab", "change_dir", "go_history", "new_tab", "prepare_remote_location",
  "cancel_navigation", "connect_remote_location", "close_tab", "set_active_tab", "reorder_tab", "move_tab",
  "set_active_pane", "refresh_all", "refresh_dirs", "tab_listing", "reopen_tab", "list_dirs", "list_entries",
  // Operations and transfers
  "undo", "mark_clipboard", "retry_operation", "paste_conflicts", "paste_clipboard", "transfer_conflicts",
  "duplicate_items", "transfer_items", "same_volume", "export_native_clipboard", "import_native_clipboard",
  "external_conflicts", "external_transfer",
  // File commands
  "create_directory", "create_folder_path", "create_file", "templates", "make_links", "delete_items",
  "trash_items", "trash_paths", "restore_items", "empty_trash", "measure", "folder_size", "properties",
  "set_permissions", "rename_preview", "rename_batch", "rename_item",
  // Archives
  "create_archive", "compress_folders", "extract_archives",
  // Desktop integration
  "open_items", "windows_shell", "native_drag", "windows_file_info", "windows_connect_network",
  "windows_integration", "mac_file_viewer", "open_path", "open_download_page", "cpu_arch",
  "directory_shortcut", "open_with_apps", "open_with", "open_terminal", "read_clipboard_text",
  "write_clipboard_text",
  // Sidebar, volumes and devices
  "sidebar", "unmount", "reconnect_device", "disk_usage",
  // SFTP
  "get_ssh_configs", "test_ssh_connection", "disconnect_ssh",
  // Server connections
  "s3_details", "s3_save", "s3_test", "s3_forget", "webdav_details", "webdav_save", "webdav_test",
  "webdav_forget", "ftp_details", "ftp_save", "ftp_test", "ftp_forget",
  // Google Drive
  "google_drive_available", "google_drive_sign_in", "google_drive_cancel_sign_in", "google_drive_sign_out",
  // Search
  "search_stream", "build_search_index",
  // Library, tags and jumps
  "load_tags", "list_all_tags", "tag_items", "load_library", "save_library_item", "open_collection",
  "jump_query", "jump_remove", "jump_clear",
  // Workspaces and session
  "init_state", "save_session", "take_restored_terminals", "load_workspaces", "create_workspace",
  "update_workspace", "capture_workspace", "delete_workspace", "reorder_workspaces",
  "set_default_workspace", "save_workspace_view", "open_window", "launched_with_folder",
  "take_opened_folders", "opened_by_plovik", "open_workspace_window", "switch_workspace",
  // Previews and thumbnails
  "preview_text", "save_text", "preview_bytes", "thumbnail",
  // Image and PDF reduction
  "estimate_images", "reduce_images", "reduce_pdfs",
  // Terminal
  "terminal_open", "terminal_write", "terminal_resize", "terminal_ack", "terminal_busy", "terminal_folder",
  "terminal_paths", "terminal_close",
  // Folder analysis and comparison
  "folder_report", "folder_usage", "compare_folders", "apply_comparison",
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];
