// Every tool handler the executor can route to, grouped by the subsystem that
// owns it, and registered in the tool table (tool_table.cpp). Each returns a
// ToolResult; a handler shared by several names tells them apart by call.row.
#pragma once

#include "common/json.hpp"
#include "control/internal/executor.hpp"

namespace velmora::control {

// Status snapshot and control tools (status.cpp).
common::json handle_status_snapshot(const ToolCall& call);  // velmora_app_status, velmora_status
common::json handle_app_version(const ToolCall& call);
common::json handle_app_get_settings(const ToolCall& call);
common::json handle_health(const ToolCall& call);  // velmora_health, velmora_diagnostics
common::json handle_mcp_status(const ToolCall& call);
common::json handle_session_list(const ToolCall& call);  // velmora_mcp_clients, velmora_ai_sessions
common::json handle_mcp_start(const ToolCall& call);
common::json handle_mcp_stop(const ToolCall& call);
common::json handle_session_disconnect(const ToolCall& call);  // velmora_mcp_disconnect, velmora_ai_session_disconnect
common::json handle_session_state(const ToolCall& call);  // velmora_ai_session_status, velmora_ai_session_permissions
common::json handle_session_pause(const ToolCall& call);
common::json handle_session_resume(const ToolCall& call);
common::json handle_ai_emergency_stop(const ToolCall& call);
common::json handle_ai_activity(const ToolCall& call);

// Window and application requests (executor.cpp): the six velmora_app_* / velmora_ui_* names.
common::json handle_window_request(const ToolCall& call);

// Workspace and terminal tools.
common::json handle_workspace_list(const ToolCall& call);
common::json handle_workspace_create(const ToolCall& call);  // velmora_workspace_create, velmora_terminal_create
common::json handle_workspace_close(const ToolCall& call);   // velmora_workspace_close, velmora_terminal_close
common::json handle_workspace_delete(const ToolCall& call);
common::json handle_workspace_status(const ToolCall& call);  // velmora_workspace_status, velmora_terminal_status
common::json handle_workspace_focus(const ToolCall& call);
common::json handle_workspace_rename(const ToolCall& call);
common::json handle_workspace_set_directory(const ToolCall& call);
common::json handle_workspace_lock(const ToolCall& call);
common::json handle_workspace_unlock(const ToolCall& call);
common::json handle_terminal_read(const ToolCall& call);
common::json handle_terminal_write(const ToolCall& call);
common::json handle_terminal_resize(const ToolCall& call);
common::json handle_process_list(const ToolCall& call);
common::json handle_audit_list(const ToolCall& call);  // velmora_logs_read, velmora_audit_list, velmora_audit_export
common::json handle_terminal_interrupt(const ToolCall& call);  // velmora_terminal_interrupt, velmora_execute_cancel
common::json handle_terminal_eof(const ToolCall& call);
common::json handle_terminal_restart(const ToolCall& call);

// Command runner.
common::json handle_execute_foreground(const ToolCall& call);  // velmora_execute
common::json handle_execute_background(const ToolCall& call);  // velmora_execute_background
common::json handle_execute_history(const ToolCall& call);

// Workspace path policy and file tools.
common::json handle_fs_list(const ToolCall& call);
common::json handle_fs_stat(const ToolCall& call);
common::json handle_fs_exists(const ToolCall& call);
common::json handle_fs_read(const ToolCall& call);
common::json handle_fs_write(const ToolCall& call);   // velmora_fs_write
common::json handle_fs_append(const ToolCall& call);  // velmora_fs_append
common::json handle_fs_create_directory(const ToolCall& call);
common::json handle_fs_delete(const ToolCall& call);
common::json handle_file_replace(const ToolCall& call);

// Text search.
common::json handle_search(const ToolCall& call);

// Git tools.
common::json handle_git_command(const ToolCall& call);  // status, diff, log, branch_list, remote, push
common::json handle_git_commit(const ToolCall& call);

// Project detection and build tools.
common::json handle_project_detect(const ToolCall& call);   // project_detect, project_info, package_manager_detect
common::json handle_project_command(const ToolCall& call);  // build, test, lint
common::json handle_dev_start(const ToolCall& call);

// System status tools.
common::json handle_system_info(const ToolCall& call);  // velmora_system_info, velmora_shell_info
common::json handle_cpu_status(const ToolCall& call);
common::json handle_memory_status(const ToolCall& call);
common::json handle_disk_status(const ToolCall& call);
common::json handle_network_status(const ToolCall& call);
common::json handle_internet_status(const ToolCall& call);
common::json handle_service_status(const ToolCall& call);  // tavrin_status, auth_status, user_profile
common::json handle_port_check(const ToolCall& call);
common::json handle_docker_status(const ToolCall& call);
common::json handle_docker_ps(const ToolCall& call);
common::json handle_capture_refusal(const ToolCall& call);  // velmora_clipboard_read, velmora_screenshot
common::json handle_notification(const ToolCall& call);

}  // namespace velmora::control
