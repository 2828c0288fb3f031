// Every tool handler the executor can route to, grouped by the subsystem that
// owns it, and registered in the tool table (tool_table.cpp). Each returns its
// payload or its failure, and the executor builds the result from that; a
// handler shared by several names tells them apart by call.row.
#pragma once

#include "common/json.hpp"
#include "control/internal/executor.hpp"

namespace velmora::control {

// Status snapshot and control tools (status.cpp).
ToolOutcome handle_status_snapshot(const ToolCall& call);  // velmora_app_status, velmora_status
ToolOutcome handle_app_version(const ToolCall& call);
ToolOutcome handle_app_get_settings(const ToolCall& call);
ToolOutcome handle_health(const ToolCall& call);  // velmora_health, velmora_diagnostics
ToolOutcome handle_mcp_status(const ToolCall& call);
ToolOutcome handle_session_list(const ToolCall& call);  // velmora_mcp_clients, velmora_ai_sessions
ToolOutcome handle_mcp_start(const ToolCall& call);
ToolOutcome handle_mcp_stop(const ToolCall& call);
ToolOutcome handle_session_disconnect(const ToolCall& call);  // velmora_mcp_disconnect, velmora_ai_session_disconnect
ToolOutcome handle_session_state(const ToolCall& call);  // velmora_ai_session_status, velmora_ai_session_permissions
ToolOutcome handle_session_pause(const ToolCall& call);
ToolOutcome handle_session_resume(const ToolCall& call);
ToolOutcome handle_ai_emergency_stop(const ToolCall& call);
ToolOutcome handle_ai_activity(const ToolCall& call);

// Window and application requests (executor.cpp): the six velmora_app_* / velmora_ui_* names.
ToolOutcome handle_window_request(const ToolCall& call);

// Workspace and terminal tools.
ToolOutcome handle_workspace_list(const ToolCall& call);
ToolOutcome handle_workspace_create(const ToolCall& call);  // velmora_workspace_create, velmora_terminal_create
ToolOutcome handle_workspace_close(const ToolCall& call);   // velmora_workspace_close, velmora_terminal_close
ToolOutcome handle_workspace_delete(const ToolCall& call);
ToolOutcome handle_workspace_status(const ToolCall& call);  // velmora_workspace_status, velmora_terminal_status
ToolOutcome handle_workspace_focus(const ToolCall& call);
ToolOutcome handle_workspace_rename(const ToolCall& call);
ToolOutcome handle_workspace_set_directory(const ToolCall& call);
ToolOutcome handle_workspace_lock(const ToolCall& call);
ToolOutcome handle_workspace_unlock(const ToolCall& call);
ToolOutcome handle_terminal_read(const ToolCall& call);
ToolOutcome handle_terminal_write(const ToolCall& call);
ToolOutcome handle_terminal_resize(const ToolCall& call);
ToolOutcome handle_process_list(const ToolCall& call);
ToolOutcome handle_audit_list(const ToolCall& call);  // velmora_logs_read, velmora_audit_list, velmora_audit_export
ToolOutcome handle_terminal_interrupt(const ToolCall& call);  // velmora_terminal_interrupt, velmora_execute_cancel
ToolOutcome handle_terminal_eof(const ToolCall& call);
ToolOutcome handle_terminal_restart(const ToolCall& call);

// Command runner.
ToolOutcome handle_execute_foreground(const ToolCall& call);  // velmora_execute
ToolOutcome handle_execute_background(const ToolCall& call);  // velmora_execute_background
ToolOutcome handle_execute_history(const ToolCall& call);

// Workspace path policy and file tools.
ToolOutcome handle_fs_list(const ToolCall& call);
ToolOutcome handle_fs_stat(const ToolCall& call);
ToolOutcome handle_fs_exists(const ToolCall& call);
ToolOutcome handle_fs_read(const ToolCall& call);
ToolOutcome handle_fs_write(const ToolCall& call);   // velmora_fs_write
ToolOutcome handle_fs_append(const ToolCall& call);  // velmora_fs_append
ToolOutcome handle_fs_create_directory(const ToolCall& call);
ToolOutcome handle_fs_delete(const ToolCall& call);
ToolOutcome handle_file_replace(const ToolCall& call);

// Text search.
ToolOutcome handle_search(const ToolCall& call);

// Git tools.
ToolOutcome handle_git_command(const ToolCall& call);  // status, diff, log, branch_list, remote, push
ToolOutcome handle_git_commit(const ToolCall& call);

// Project detection and build tools.
ToolOutcome handle_project_detect(const ToolCall& call);   // project_detect, project_info, package_manager_detect
ToolOutcome handle_project_command(const ToolCall& call);  // build, test, lint
ToolOutcome handle_dev_start(const ToolCall& call);

// System status tools.
ToolOutcome handle_system_info(const ToolCall& call);  // velmora_system_info, velmora_shell_info
ToolOutcome handle_cpu_status(const ToolCall& call);
ToolOutcome handle_memory_status(const ToolCall& call);
ToolOutcome handle_disk_status(const ToolCall& call);
ToolOutcome handle_network_status(const ToolCall& call);
ToolOutcome handle_internet_status(const ToolCall& call);
ToolOutcome handle_service_status(const ToolCall& call);  // tavrin_status, auth_status, user_profile
ToolOutcome handle_port_check(const ToolCall& call);
ToolOutcome handle_docker_status(const ToolCall& call);
ToolOutcome handle_docker_ps(const ToolCall& call);
ToolOutcome handle_capture_refusal(const ToolCall& call);  // velmora_clipboard_read, velmora_screenshot
ToolOutcome handle_notification(const ToolCall& call);

}  // namespace velmora::control
