# Written by cmake/unity_groups.py: the test build's batches, one unit a batch (see CMakeLists.txt).
plovik_unity_groups(plovik_analysis
  BATCH src/analysis/comparison.cpp src/analysis/content_digest.cpp src/analysis/report.cpp src/analysis/walk_limited.cpp
)
plovik_unity_groups(plovik_archive
  BATCH src/archive/build.cpp src/archive/writer.cpp
)
plovik_unity_groups(plovik_archive_formats
  BATCH src/archive_formats/archive_file.cpp src/archive_formats/crc32.cpp src/archive_formats/decoders.cpp src/archive_formats/limited_reader.cpp
  BATCH src/archive_formats/extraction.cpp src/archive_formats/kinds.cpp src/archive_formats/listing.cpp
  BATCH src/archive_formats/inflate64.cpp src/archive_formats/member_table.cpp src/archive_formats/member_writer.cpp
  BATCH src/archive_formats/member_readers.cpp src/archive_formats/tar_reader.cpp
)
plovik_unity_groups(plovik_base
  BATCH src/base/ascii.cpp src/base/clock.cpp src/base/json_read.cpp src/base/path_segments.cpp src/base/percent_encoding.cpp src/base/random_bytes.cpp
  BATCH src/base/json_write.cpp src/base/unicode.cpp
)
plovik_unity_groups(plovik_batch
  BATCH src/batch/apply.cpp src/batch/journal.cpp src/batch/local_moves.cpp src/batch/preview.cpp src/batch/records.cpp src/batch/taken.cpp
)
plovik_unity_groups(plovik_commands
  BATCH src/commands/analysis_commands.cpp src/commands/arguments.cpp src/commands/call.cpp src/commands/config_commands.cpp src/commands/dispatcher.cpp src/commands/location_commands.cpp src/commands/mime_table.cpp src/commands/outcome.cpp
  BATCH src/commands/archives_commands.cpp src/commands/clipboard_commands.cpp src/commands/connection_commands.cpp src/commands/control.cpp src/commands/files/create.cpp src/commands/files/links.cpp src/commands/files/rows.cpp src/commands/files/templates.cpp
  BATCH src/commands/desktop_commands.cpp src/commands/drive_commands.cpp src/commands/files/frame.cpp src/commands/files/removal.cpp src/commands/images_commands.cpp src/commands/mime_types.cpp src/commands/native_drag.cpp src/commands/navigation_commands.cpp
  BATCH src/commands/jump_commands.cpp src/commands/open_path.cpp src/commands/pdf_commands.cpp src/commands/previews_commands.cpp src/commands/properties_commands.cpp src/commands/session_commands.cpp src/commands/ssh_commands.cpp src/commands/tab_helpers.cpp
  BATCH src/commands/library_commands.cpp src/commands/transfer_arguments.cpp
  BATCH src/commands/rename_commands.cpp src/commands/shell_actions.cpp src/commands/size_commands.cpp src/commands/tag_commands.cpp src/commands/terminal_commands.cpp src/commands/transfer_conflicts.cpp src/commands/undo_command.cpp src/commands/volume_commands.cpp
  BATCH src/commands/search_commands.cpp src/commands/shell_commands.cpp
)
plovik_unity_groups(plovik_config
  BATCH src/config/bookmarks.cpp src/config/classes.cpp src/config/commands.cpp src/config/defaults.cpp
  BATCH src/config/config.cpp src/config/keymaps.cpp
)
plovik_unity_groups(plovik_desktop
  BATCH src/desktop/app_icons.cpp src/desktop/clipboard.cpp
)
plovik_unity_groups(plovik_devicefs
)
plovik_unity_groups(plovik_for_window_tests
  BATCH tests/e2e/program_for_window_tests.cpp tests/e2e/program_seams.cpp
)
plovik_unity_groups(plovik_ftp
  BATCH src/ftp/connection.cpp src/ftp/control.cpp src/ftp/data.cpp src/ftp/login.cpp src/ftp/protocol_errors.cpp src/ftp/upload.cpp
  BATCH src/ftp/ftp_changes.cpp src/ftp/paths.cpp src/ftp/transport.cpp
)
plovik_unity_groups(plovik_gdrive
  BATCH src/gdrive/account.cpp src/gdrive/api.cpp src/gdrive/client.cpp src/gdrive/drive_chunks.cpp src/gdrive/drive_writer.cpp src/gdrive/endpoints.cpp src/gdrive/sign_in.cpp
  BATCH src/gdrive/auth.cpp src/gdrive/drive_fs.cpp
)
plovik_unity_groups(plovik_handoff
  BATCH src/handoff/client.cpp src/handoff/inbox.cpp src/handoff/record.cpp src/handoff/server.cpp
)
plovik_unity_groups(plovik_image_reduce
  BATCH src/image_reduce/estimate.cpp src/image_reduce/options.cpp src/image_reduce/reduce.cpp src/image_reduce/reduced_copy.cpp
)
plovik_unity_groups(plovik_index
  BATCH src/index/entry.cpp src/index/snapshot.cpp
)
plovik_unity_groups(plovik_ipc
  BATCH src/ipc/call.cpp src/ipc/channel.cpp src/ipc/reply.cpp
)
plovik_unity_groups(plovik_jumps
  BATCH src/jumps/jumps.cpp src/jumps/list_file.cpp src/jumps/matching.cpp
)
plovik_unity_groups(plovik_localfs
  BATCH src/localfs/copy.cpp src/localfs/entries.cpp src/localfs/local_parts.cpp src/localfs/measure.cpp src/localfs/stream.cpp src/localfs/walk_listings.cpp
  BATCH src/localfs/file_streams.cpp src/localfs/listing.cpp src/localfs/local_fs.cpp src/localfs/paths.cpp src/localfs/recycle_bin.cpp src/localfs/trash.cpp
)
plovik_unity_groups(plovik_navigation
  BATCH src/navigation/listing.cpp src/navigation/queries.cpp src/navigation/remote.cpp src/navigation/tab_commands.cpp src/navigation/tabs.cpp
)
plovik_unity_groups(plovik_operations
  BATCH src/operations/policy.cpp src/operations/progress.cpp src/operations/registry.cpp src/operations/run.cpp src/operations/transfer_run.cpp
)
plovik_unity_groups(plovik_os
  BATCH src/os/applications.cpp src/os/beneath.cpp src/os/block_devices.cpp src/os/child_process.cpp src/os/copy_engine.cpp src/os/desktop_entries.cpp src/os/disk_space.cpp src/os/file_features.cpp
  BATCH src/os/cloud_files.cpp src/os/desktop_shortcut.cpp src/os/device_folders.cpp src/os/device_items.cpp src/os/file_errors.cpp src/os/file_icons.cpp src/os/file_lock.cpp src/os/file_reads.cpp
  BATCH src/os/device_gio.cpp src/os/device_spool.cpp src/os/free_memory.cpp src/os/full_io.cpp src/os/gtk_bookmarks.cpp src/os/inotify.cpp src/os/item_changes.cpp src/os/mounts.cpp
  BATCH src/os/files.cpp src/os/gtk_clipboard.cpp src/os/network_browse.cpp src/os/private_folder.cpp src/os/process_limits.cpp src/os/rename_no_replace.cpp src/os/self_spawn.cpp src/os/shell_open.cpp
  BATCH src/os/network_share.cpp src/os/new_file.cpp src/os/pseudo_terminal.cpp src/os/spool_file.cpp src/os/stack_thread.cpp src/os/system_error.cpp src/os/temporary_folder.cpp src/os/temporary_names.cpp
  BATCH src/os/secret_service.cpp src/os/shell_desktop.cpp src/os/system_path.cpp src/os/text_case.cpp src/os/unique_fd.cpp src/os/uri_list.cpp src/os/user_dirs.cpp src/os/user_shell.cpp
  BATCH src/os/smb_shares.cpp src/os/trash.cpp src/os/unix_socket.cpp
  BATCH src/os/tree_removal.cpp src/os/volume_eject.cpp src/os/wakeup.cpp
)
plovik_unity_groups(plovik_pdf
  BATCH src/pdf/ghostscript.cpp src/pdf/reduced_copy.cpp
)
plovik_unity_groups(plovik_picture
  BATCH src/picture/bmp_ico.cpp src/picture/orientation.cpp src/picture/raster_resample.cpp src/picture/resample.cpp
)
plovik_unity_groups(plovik_preview
  BATCH src/preview/epub.cpp src/preview/matroska_reader.cpp src/preview/saving.cpp src/preview/temporary_folder.cpp src/preview/text.cpp
  BATCH src/preview/mp4_reader.cpp src/preview/sources.cpp
)
plovik_unity_groups(plovik_remote
  BATCH src/remote/body_reader.cpp src/remote/http_transport.cpp src/remote/upload.cpp src/remote/url.cpp
)
plovik_unity_groups(plovik_router
  BATCH src/router/completion.cpp src/router/cross.cpp src/router/location_errors.cpp src/router/names.cpp src/router/server_shares.cpp src/router/sidebar.cpp src/router/transfer_targets.cpp
  BATCH src/router/connect.cpp src/router/router.cpp
  BATCH src/router/resolve.cpp src/router/typed_location.cpp
)
plovik_unity_groups(plovik_runtime
  BATCH src/runtime/control.cpp src/runtime/fifo_lock.cpp src/runtime/fifo_semaphore.cpp src/runtime/poison_lock.cpp src/runtime/pool.cpp src/runtime/timer.cpp
)
plovik_unity_groups(plovik_s3
  BATCH src/s3/client.cpp src/s3/connection.cpp src/s3/objects.cpp
  BATCH src/s3/requests.cpp src/s3/s3_fs.cpp
)
plovik_unity_groups(plovik_search
  BATCH src/search/content.cpp src/search/index_runs.cpp src/search/query.cpp src/search/results.cpp src/search/running.cpp src/search/runs.cpp
  BATCH src/search/matching.cpp src/search/scan_walk.cpp
)
plovik_unity_groups(plovik_secrets
  BATCH src/secrets/saved.cpp src/secrets/secret_text.cpp
)
plovik_unity_groups(plovik_session
  BATCH src/session/launch_arguments.cpp src/session/new_tab.cpp src/session/restore.cpp src/session/sessions.cpp
)
plovik_unity_groups(plovik_sshfs
  BATCH src/sshfs/remote_find.cpp src/sshfs/remote_shell.cpp src/sshfs/session.cpp src/sshfs/sftp_client.cpp src/sshfs/sftp_fs.cpp src/sshfs/ssh_config.cpp src/sshfs/ssh_connector.cpp
  BATCH src/sshfs/remote_grep.cpp src/sshfs/sftp_fs_tree.cpp
)
plovik_unity_groups(plovik_state
  BATCH src/state/comparisons.cpp src/state/deltas.cpp src/state/listing_bytes.cpp src/state/records.cpp src/state/rename_previews.cpp src/state/undo_history.cpp
)
plovik_unity_groups(plovik_store
  BATCH src/store/atomic_file.cpp src/store/file_guard.cpp
)
plovik_unity_groups(plovik_terminal
  BATCH src/terminal/command_lines.cpp src/terminal/output_flow.cpp
)
plovik_unity_groups(plovik_test_support
  BATCH tests/support/command_output.cpp tests/support/read_gate.cpp tests/support/scoped_mount.cpp tests/support/temp_dir.cpp
)
plovik_unity_groups(plovik_transfer
  BATCH src/transfer/across.cpp src/transfer/checkpoint.cpp src/transfer/leftovers.cpp src/transfer/streams.cpp src/transfer/write_journal.cpp
  BATCH src/transfer/coordinator.cpp src/transfer/copy_file.cpp
)
plovik_unity_groups(plovik_vfs
  BATCH src/vfs/chunk_stream.cpp src/vfs/connectors.cpp src/vfs/descriptor_writer.cpp src/vfs/listing_order.cpp src/vfs/names.cpp src/vfs/pause_point.cpp src/vfs/walk.cpp src/vfs/write_all.cpp
  BATCH src/vfs/records_json.cpp src/vfs/recycle_bin_fs.cpp src/vfs/slash_paths.cpp
)
plovik_unity_groups(plovik_vfs_testing
  BATCH src/vfs_testing/fault_fs.cpp src/vfs_testing/mem_fs.cpp
)
plovik_unity_groups(plovik_volumes
  BATCH src/volumes/change_sets.cpp src/volumes/places.cpp src/volumes/probe_guard.cpp src/volumes/shares.cpp src/volumes/volumes.cpp
)
plovik_unity_groups(plovik_watcher
  BATCH src/watcher/change_events.cpp src/watcher/folder_watcher.cpp
)
plovik_unity_groups(plovik_webdav
  BATCH src/webdav/paths.cpp src/webdav/requests.cpp
)
plovik_unity_groups(plovik_webview
  BATCH src/webview/application.cpp src/webview/assets.cpp src/webview/automation.cpp src/webview/bridge.cpp src/webview/bridge_script.cpp src/webview/color_scheme.cpp src/webview/context.cpp src/webview/csp.cpp
  BATCH src/webview/drag_out.cpp src/webview/drop_target.cpp src/webview/file_drop.cpp src/webview/ipc_scheme.cpp src/webview/local_file_scheme.cpp src/webview/main_thread.cpp src/webview/page_scheme.cpp src/webview/random_token.cpp
  BATCH src/webview/local_file.cpp src/webview/page_messages.cpp
  BATCH src/webview/scheme_response.cpp src/webview/window_operations.cpp
)
plovik_unity_groups(plovik_windows_integration
  BATCH src/windows_integration/integration.cpp src/windows_integration/plan.cpp
)
plovik_unity_groups(plovik_with_test_commands
  BATCH tests/e2e/program_seams.cpp tests/e2e/program_with_test_commands.cpp tests/e2e/stub_commands.cpp
)
plovik_unity_groups(plovik_with_test_devices
  BATCH tests/e2e/program_seams.cpp tests/e2e/program_with_test_devices.cpp
)
plovik_unity_groups(plovik_workspaces
  BATCH src/workspaces/changes.cpp src/workspaces/classes.cpp src/workspaces/definition.cpp src/workspaces/index.cpp src/workspaces/layout.cpp src/workspaces/session_file.cpp src/workspaces/store.cpp
)
plovik_unity_groups(test_analysis
  BATCH tests/analysis/comparison_test.cpp tests/analysis/usage_test.cpp tests/analysis/walk_limited_test.cpp
  BATCH tests/analysis/local_walk_test.cpp tests/analysis/usage_disk_test.cpp
)
plovik_unity_groups(test_archive
)
plovik_unity_groups(test_archivefs
  BATCH tests/archivefs/cab_test.cpp tests/archivefs/limited_reader_test.cpp
  BATCH tests/archivefs/conformance_test.cpp tests/archivefs/crc32_test.cpp
)
plovik_unity_groups(test_base
  BATCH tests/base/json_read_test.cpp tests/base/path_segments_test.cpp tests/base/percent_encoding_test.cpp tests/base/unicode_test.cpp
)
plovik_unity_groups(test_batch
  BATCH tests/batch/apply_test.cpp tests/batch/journal_test.cpp
)
plovik_unity_groups(test_commands
  BATCH tests/commands/archives_commands_test.cpp tests/commands/clipboard_commands_test.cpp tests/commands/config_commands_test.cpp tests/commands/connection_commands_test.cpp tests/commands/control_test.cpp tests/commands/file_commands_test.cpp tests/commands/jump_commands_test.cpp tests/commands/location_commands_test.cpp
  BATCH tests/commands/drive_commands_test.cpp tests/commands/library_tag_commands_test.cpp tests/commands/open_path_test.cpp tests/commands/outside_input_test.cpp tests/commands/table_test.cpp tests/commands/transfer_commands_test.cpp tests/commands/transfer_policy_test.cpp tests/commands/transfer_runs_test.cpp
  BATCH tests/commands/helpers_test.cpp tests/commands/rename_commands_test.cpp
  BATCH tests/commands/native_drag_test.cpp tests/commands/navigation_commands_test.cpp tests/commands/search_commands_test.cpp tests/commands/undo_command_test.cpp
  BATCH tests/commands/session_commands_test.cpp tests/commands/writing_run_test.cpp
)
plovik_unity_groups(test_config
  BATCH tests/config/bookmarks_test.cpp tests/config/commands_test.cpp tests/config/keymaps_test.cpp
)
plovik_unity_groups(test_devicefs
)
plovik_unity_groups(test_ftp
  BATCH tests/ftp/commands_test.cpp tests/ftp/conformance_test.cpp tests/ftp/data_test.cpp tests/ftp/list_fallback_test.cpp tests/ftp/listing_test.cpp tests/ftp/login_test.cpp tests/ftp/protocol_test.cpp
  BATCH tests/ftp/connection_test.cpp tests/ftp/ftp_fs_test.cpp
)
plovik_unity_groups(test_gdrive
  BATCH tests/gdrive/account_test.cpp tests/gdrive/api_test.cpp tests/gdrive/conformance_test.cpp tests/gdrive/endpoints_test.cpp tests/gdrive/records_test.cpp tests/gdrive/requests_test.cpp tests/gdrive/upload_test.cpp
)
plovik_unity_groups(test_handoff
  BATCH tests/handoff/child_process.cpp tests/handoff/folder_test.cpp tests/handoff/handoff_test.cpp tests/handoff/inbox_test.cpp tests/handoff/record_test.cpp
)
plovik_unity_groups(test_image_reduce
)
plovik_unity_groups(test_index
  BATCH tests/index/entry_test.cpp tests/index/snapshot_test.cpp
)
plovik_unity_groups(test_ipc
  BATCH tests/ipc/call_test.cpp tests/ipc/channel_test.cpp tests/ipc/reply_test.cpp
)
plovik_unity_groups(test_jumps
  BATCH tests/jumps/jumps_test.cpp tests/jumps/matching_test.cpp
)
plovik_unity_groups(test_localfs
  BATCH tests/localfs/conformance_test.cpp tests/localfs/copy_test.cpp tests/localfs/fixture_tree.cpp tests/localfs/listing_test.cpp tests/localfs/measure_test.cpp tests/localfs/navigation_test.cpp tests/localfs/network_mount_test.cpp tests/localfs/races_test.cpp
  BATCH tests/localfs/services_test.cpp tests/localfs/stream_test.cpp
)
plovik_unity_groups(test_navigation
  BATCH tests/navigation/listing_test.cpp tests/navigation/local_folder_test.cpp tests/navigation/remote_test.cpp tests/navigation/tab_commands_test.cpp tests/navigation/tabs_test.cpp
)
plovik_unity_groups(test_operations
  BATCH tests/operations/capture_transferred_test.cpp tests/operations/progress_test.cpp tests/operations/registry_test.cpp tests/operations/replace_race_test.cpp
)
plovik_unity_groups(test_os
  BATCH tests/os/cloud_files_test.cpp tests/os/desktop_shortcut_test.cpp tests/os/file_errors_test.cpp tests/os/file_layers_test.cpp tests/os/file_lock_test.cpp tests/os/stack_thread_test.cpp tests/os/system_path_test.cpp tests/os/temporary_names_test.cpp
  BATCH tests/os/pseudo_terminal_test.cpp tests/os/trash_test.cpp
  BATCH tests/os/shell_open_test.cpp tests/os/whole_file_test.cpp
)
plovik_unity_groups(test_preview
  BATCH tests/preview/epub_test.cpp tests/preview/pdf_render_test.cpp tests/preview/preview_commands_test.cpp tests/preview/sftp_preview_test.cpp tests/preview/text_test.cpp tests/sshfs/sftp_server_peer.cpp
)
plovik_unity_groups(test_remote
  BATCH tests/remote/http_transport_test.cpp tests/remote/upload_test.cpp tests/remote/url_test.cpp tests/remote/xml_test.cpp
)
plovik_unity_groups(test_router
  BATCH tests/router/completion_test.cpp tests/router/connect_test.cpp tests/router/cross_test.cpp tests/router/forwarding_test.cpp tests/router/local_names_test.cpp tests/router/names_test.cpp tests/router/resolve_test.cpp tests/router/smb_test.cpp
  BATCH tests/router/recycle_bin_test.cpp tests/router/sidebar_test.cpp
  BATCH tests/router/typed_location_test.cpp tests/router/virtual_roots_test.cpp
)
plovik_unity_groups(test_runtime
  BATCH tests/runtime/channel_test.cpp tests/runtime/control_test.cpp tests/runtime/fifo_lock_test.cpp tests/runtime/fifo_semaphore_test.cpp tests/runtime/pool_test.cpp tests/runtime/race_test.cpp tests/runtime/timer_test.cpp
  BATCH tests/runtime/parallel_map_test.cpp tests/runtime/poison_lock_test.cpp
)
plovik_unity_groups(test_s3
  BATCH tests/s3/client_test.cpp tests/s3/conformance_test.cpp tests/s3/connection_test.cpp tests/s3/published_answers_test.cpp
)
plovik_unity_groups(test_search
  BATCH tests/search/content_test.cpp tests/search/index_search_test.cpp tests/search/query_test.cpp tests/search/stream_test.cpp
  BATCH tests/search/matching_test.cpp tests/search/name_walk_test.cpp
)
plovik_unity_groups(test_session
  BATCH tests/session/launch_arguments_test.cpp tests/session/restore_test.cpp
)
plovik_unity_groups(test_sshfs
  BATCH tests/sshfs/archive_upload_test.cpp tests/sshfs/commands_test.cpp tests/sshfs/conformance_test.cpp tests/sshfs/killed_copy_test.cpp tests/sshfs/remote_test.cpp tests/sshfs/router_test.cpp tests/sshfs/search_test.cpp tests/sshfs/session_test.cpp
  BATCH tests/sshfs/sftp_client_test.cpp tests/sshfs/sftp_fs_test.cpp tests/sshfs/sftp_server_peer.cpp tests/sshfs/sshd_peer.cpp tests/sshfs/swapped_copy_test.cpp
)
plovik_unity_groups(test_state
  BATCH tests/state/comparisons_test.cpp tests/state/listing_bytes_test.cpp tests/state/undo_history_test.cpp
)
plovik_unity_groups(test_store
  BATCH tests/store/atomic_file_test.cpp tests/store/file_guard_test.cpp tests/store/older_files_test.cpp
)
plovik_unity_groups(test_terminal
  BATCH tests/sshfs/sshd_peer.cpp tests/terminal/command_lines_test.cpp tests/terminal/ssh_session_test.cpp tests/terminal/terminals_test.cpp
)
plovik_unity_groups(test_transfer
  BATCH tests/transfer/copy_file_test.cpp tests/transfer/leftovers_test.cpp
)
plovik_unity_groups(test_vfs
  BATCH tests/vfs/channel_stream_test.cpp tests/vfs/interface_test.cpp tests/vfs/mem_fs_test.cpp tests/vfs/pause_point_test.cpp tests/vfs/recycle_bin_test.cpp tests/vfs/slash_paths_test.cpp tests/vfs/walk_test.cpp tests/vfs/write_all_test.cpp
)
plovik_unity_groups(test_volumes
  BATCH tests/volumes/places_test.cpp tests/volumes/volumes_test.cpp
)
plovik_unity_groups(test_watcher
  BATCH tests/watcher/fake_event_source_test.cpp tests/watcher/folder_watcher_test.cpp
)
plovik_unity_groups(test_webdav
  BATCH tests/webdav/commands_test.cpp tests/webdav/conformance_test.cpp tests/webdav/multistatus_test.cpp
  BATCH tests/webdav/connection_test.cpp tests/webdav/lighttpd_peer.cpp tests/webdav/requests_test.cpp
)
plovik_unity_groups(test_webview
  BATCH tests/webview/assets_test.cpp tests/webview/bridge_test.cpp tests/webview/csp_test.cpp tests/webview/file_drop_test.cpp tests/webview/local_file_test.cpp tests/webview/media_server_test.cpp tests/webview/page_messages_test.cpp
)
plovik_unity_groups(test_windows_integration
  BATCH tests/windows_integration/integration_test.cpp tests/windows_integration/journal_test.cpp
)
plovik_unity_groups(test_workspaces
  BATCH tests/workspaces/changes_test.cpp tests/workspaces/index_test.cpp tests/workspaces/layout_write_test.cpp tests/workspaces/session_file_test.cpp
  BATCH tests/workspaces/definition_test.cpp tests/workspaces/store_test.cpp
)
