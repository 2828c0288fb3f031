// The tool executor: the name table and the window and application requests.
#include "control/executor.hpp"

#include <array>

#include <fmt/format.h>

#include "common/error.hpp"
#include "control/events.hpp"
#include "control/handlers.hpp"
#include "control/results.hpp"

namespace velmora::control {
namespace {

// One row per name the executor accepts: the catalogue in its order, then the
// nine names it accepts without advertising. nullptr rows are not built yet.
constexpr std::array<ToolRoute, 92> kToolRoutes{{
    {"velmora_app_status", handle_status_snapshot},
    {"velmora_status", handle_status_snapshot},
    {"velmora_app_version", handle_app_version},
    {"velmora_app_get_settings", handle_app_get_settings},
    {"velmora_health", handle_health},
    {"velmora_diagnostics", handle_health},
    {"velmora_mcp_status", handle_mcp_status},
    {"velmora_mcp_clients", handle_session_list},
    {"velmora_mcp_start", handle_mcp_start},
    {"velmora_mcp_stop", handle_mcp_stop},
    {"velmora_mcp_disconnect", handle_session_disconnect},
    {"velmora_ai_sessions", handle_session_list},
    {"velmora_ai_session_status", handle_session_state},
    {"velmora_ai_session_permissions", handle_session_state},
    {"velmora_ai_session_disconnect", handle_session_disconnect},
    {"velmora_ai_session_pause", handle_session_pause},
    {"velmora_ai_session_resume", handle_session_resume},
    {"velmora_ai_emergency_stop", handle_ai_emergency_stop},
    {"velmora_ai_activity", handle_ai_activity},
    {"velmora_workspace_list", handle_workspace_list},
    {"velmora_workspace_create", handle_workspace_create},
    {"velmora_workspace_close", handle_workspace_close},
    {"velmora_workspace_delete", handle_workspace_delete},
    {"velmora_workspace_status", handle_workspace_status},
    {"velmora_workspace_focus", handle_workspace_focus},
    {"velmora_workspace_rename", handle_workspace_rename},
    {"velmora_workspace_set_directory", handle_workspace_set_directory},
    {"velmora_workspace_lock", handle_workspace_lock},
    {"velmora_workspace_unlock", handle_workspace_unlock},
    {"velmora_terminal_read", handle_terminal_read},
    {"velmora_terminal_write", handle_terminal_write},
    {"velmora_terminal_resize", handle_terminal_resize},
    {"velmora_terminal_status", handle_workspace_status},
    {"velmora_process_list", handle_process_list},
    {"velmora_shell_info", handle_system_info},
    {"velmora_logs_read", handle_audit_list},
    {"velmora_terminal_interrupt", handle_terminal_interrupt},
    {"velmora_terminal_eof", handle_terminal_eof},
    {"velmora_terminal_restart", handle_terminal_restart},
    {"velmora_execute", handle_execute_foreground},
    {"velmora_execute_background", handle_execute_background},
    {"velmora_execute_cancel", handle_terminal_interrupt},
    {"velmora_execute_history", handle_execute_history},
    {"velmora_fs_list", handle_fs_list},
    {"velmora_fs_stat", handle_fs_stat},
    {"velmora_fs_exists", handle_fs_exists},
    {"velmora_fs_read", handle_fs_read},
    {"velmora_fs_write", handle_fs_write},
    {"velmora_fs_append", handle_fs_append},
    {"velmora_fs_create_directory", handle_fs_create_directory},
    {"velmora_fs_delete", handle_fs_delete},
    {"velmora_file_replace", handle_file_replace},
    {"velmora_search", handle_search},
    {"velmora_git_status", handle_git_command},
    {"velmora_git_diff", handle_git_command},
    {"velmora_git_log", handle_git_command},
    {"velmora_git_branch_list", handle_git_command},
    {"velmora_git_remote", handle_git_command},
    {"velmora_git_commit", handle_git_commit},
    {"velmora_git_push", handle_git_command},
    {"velmora_project_detect", handle_project_detect},
    {"velmora_project_info", handle_project_detect},
    {"velmora_package_manager_detect", handle_project_detect},
    {"velmora_build", handle_project_command},
    {"velmora_test", handle_project_command},
    {"velmora_lint", handle_project_command},
    {"velmora_dev_start", handle_dev_start},
    {"velmora_system_info", handle_system_info},
    {"velmora_cpu_status", handle_cpu_status},
    {"velmora_memory_status", handle_memory_status},
    {"velmora_disk_status", handle_disk_status},
    {"velmora_network_status", handle_network_status},
    {"velmora_internet_status", handle_internet_status},
    {"velmora_tavrin_status", handle_service_status},
    {"velmora_auth_status", handle_service_status},
    {"velmora_user_profile", handle_service_status},
    {"velmora_port_check", handle_port_check},
    {"velmora_docker_status", handle_docker_status},
    {"velmora_docker_ps", handle_docker_ps},
    {"velmora_audit_list", handle_audit_list},
    {"velmora_clipboard_read", handle_capture_refusal},
    {"velmora_screenshot", handle_capture_refusal},
    {"velmora_notification", handle_notification},
    // Accepted, not advertised.
    {"velmora_terminal_create", handle_workspace_create},
    {"velmora_terminal_close", handle_workspace_close},
    {"velmora_audit_export", handle_audit_list},
    {"velmora_app_minimize", handle_window_request},
    {"velmora_app_focus", handle_window_request},
    {"velmora_app_shutdown", handle_window_request},
    {"velmora_app_restart", handle_window_request},
    {"velmora_ui_focus", handle_window_request},
    {"velmora_ui_show_settings", handle_window_request},
}};

ToolHandler find_handler(std::string_view tool) {
  for (const auto& route : kToolRoutes) {
    if (route.name == tool) {
      return route.handler;
    }
  }
  return nullptr;
}

}  // namespace

std::span<const ToolRoute> tool_routes() { return kToolRoutes; }

common::json handle_window_request(const ToolCall& call) {
  emit_control_event(*call.state, control_events::Status{});
  return tool_success(common::json{
      {"requested", call.tool},
      {"note", "The desktop handles window actions. Headless mode keeps the control process running."}});
}

common::json execute_tool(const std::shared_ptr<AppState>& state, std::string_view session_id,
                          std::string_view client, std::string_view tool, const common::json& args) {
  const ToolHandler handler = find_handler(tool);
  if (handler == nullptr) {
    return tool_error(common::codes::kInvalidArgument, fmt::format("Unknown tool {}", tool));
  }
  // Handlers see an object whatever the caller sent.
  static const common::json kNoArguments = common::json::object();
  const common::json& arguments = args.is_object() ? args : kNoArguments;
  return handler(ToolCall{state, session_id, client, tool, arguments});
}

}  // namespace velmora::control
