// The tool table: one row per name the executor accepts, with its description,
// schema, risk class, handler and the flags the gate and the summaries read.
#include "control/internal/tool_table.hpp"

#include <array>

#include "control/internal/handlers.hpp"

namespace velmora::control {
namespace {

constexpr std::string_view kOpenSchema = R"({"type":"object","additionalProperties":true})";
constexpr std::string_view kMcpDisconnectSchema = R"({"type":"object","properties":{"session_id":{"type":"string"}}})";
constexpr std::string_view kWorkspaceCreateSchema =
    R"({"type":"object","properties":{"name":{"type":"string"},"directory":{"type":"string"},"shell":{"type":"string"},"columns":{"type":"integer"},"rows":{"type":"integer"}}})";
constexpr std::string_view kExecuteSchema =
    R"({"type":"object","properties":{"workspace_id":{"type":"string"},"command":{"type":"string"},"timeout":{"type":"integer"}},"required":["command"]})";

// Where the command tools find the text they send to the shell.
constexpr ShellTextArgument kCommandText{"command", "data"};
constexpr ShellTextArgument kWrittenData{"data", "command"};
constexpr ShellTextArgument kGivenCommand{"command", {}, true};

// The catalogue in its order, then the nine names accepted without being
// advertised (the gate gives them class 2).
// clang-format off
constexpr std::array<ToolSpec, 92> kToolTable{{
    {"velmora_app_status", "Application name, version, connection, auth, MCP, workspaces, and connected AI clients.", kOpenSchema, RiskClass::kRead, handle_status_snapshot, kAdvertised | kPassesPause | kWholeResult},
    {"velmora_status", "Same snapshot as velmora_app_status, for a reconnecting AI.", kOpenSchema, RiskClass::kRead, handle_status_snapshot, kAdvertised | kWholeResult},
    {"velmora_app_version", "Velmora, control API, and MCP protocol versions.", kOpenSchema, RiskClass::kRead, handle_app_version, kAdvertised},
    {"velmora_app_get_settings", "Safe settings. Secrets are omitted.", kOpenSchema, RiskClass::kRead, handle_app_get_settings, kAdvertised},
    {"velmora_health", "Health of the app, MCP, terminals, and Tavrin reachability.", kOpenSchema, RiskClass::kRead, handle_health, kAdvertised},
    {"velmora_diagnostics", "Safe local diagnostics. Does not require the network.", kOpenSchema, RiskClass::kRead, handle_health, kAdvertised},
    {"velmora_mcp_status", "Local MCP listener, permission, and connected clients.", kOpenSchema, RiskClass::kRead, handle_mcp_status, kAdvertised},
    {"velmora_mcp_clients", "Connected AI clients.", kOpenSchema, RiskClass::kRead, handle_session_list, kAdvertised},
    {"velmora_mcp_start", "Enable the local MCP listener flag. Does not bind a public address.", kOpenSchema, RiskClass::kConfirm, handle_mcp_start, kAdvertised | kPassesMcpSwitch},
    {"velmora_mcp_stop", "Stop accepting AI tool calls. Existing terminals keep running.", kOpenSchema, RiskClass::kConfirm, handle_mcp_stop, kAdvertised},
    {"velmora_mcp_disconnect", "Disconnect one AI session. User processes keep running.", kMcpDisconnectSchema, RiskClass::kConfirm, handle_session_disconnect, kAdvertised | kClosesSession},
    {"velmora_ai_sessions", "List AI sessions.", kOpenSchema, RiskClass::kRead, handle_session_list, kAdvertised},
    {"velmora_ai_session_status", "State of one AI session.", kOpenSchema, RiskClass::kRead, handle_session_state, kAdvertised},
    {"velmora_ai_session_permissions", "Current permission level.", kOpenSchema, RiskClass::kRead, handle_session_state, kAdvertised},
    {"velmora_ai_session_disconnect", "Disconnect this AI session without killing terminals.", kOpenSchema, RiskClass::kConfirm, handle_session_disconnect, kAdvertised | kClosesSession},
    {"velmora_ai_session_pause", "Pause AI actions for this session.", kOpenSchema, RiskClass::kConfirm, handle_session_pause, kAdvertised},
    {"velmora_ai_session_resume", "Resume a paused AI session.", kOpenSchema, RiskClass::kConfirm, handle_session_resume, kAdvertised | kPassesPause},
    {"velmora_ai_emergency_stop", "User stop for new AI actions. Terminals stay up.", kOpenSchema, RiskClass::kDestructive, handle_ai_emergency_stop, kAdvertised},
    {"velmora_ai_activity", "Recent AI actions visible to the user.", kOpenSchema, RiskClass::kRead, handle_ai_activity, kAdvertised},
    {"velmora_workspace_list", "Workspaces and their live PTY sessions.", kOpenSchema, RiskClass::kRead, handle_workspace_list, kAdvertised | kPassesLocks},
    {"velmora_workspace_create", "Create a workspace PTY. It appears in the desktop.", kWorkspaceCreateSchema, RiskClass::kConfirm, handle_workspace_create, kAdvertised, ToolSummary::kWorkspace},
    {"velmora_workspace_close", "Close a workspace PTY. Does not delete project files.", kOpenSchema, RiskClass::kConfirm, handle_workspace_close, kAdvertised},
    {"velmora_workspace_delete", "Remove saved workspace metadata. Does not delete project files.", kOpenSchema, RiskClass::kConfirm, handle_workspace_delete, kAdvertised},
    {"velmora_workspace_status", "Directory, shell, pid, and owner of a workspace.", kOpenSchema, RiskClass::kRead, handle_workspace_status, kAdvertised | kPassesLocks},
    {"velmora_workspace_focus", "Ask the desktop to focus a workspace.", kOpenSchema, RiskClass::kConfirm, handle_workspace_focus, kAdvertised},
    {"velmora_workspace_rename", "Rename workspace metadata.", kOpenSchema, RiskClass::kConfirm, handle_workspace_rename, kAdvertised, ToolSummary::kWorkspace},
    {"velmora_workspace_set_directory", "Record a workspace directory and cd in its PTY.", kOpenSchema, RiskClass::kConfirm, handle_workspace_set_directory, kAdvertised | kTypesIntoTerminal, ToolSummary::kDirectory},
    {"velmora_workspace_lock", "Lock a workspace to this AI session.", kOpenSchema, RiskClass::kConfirm, handle_workspace_lock, kAdvertised},
    {"velmora_workspace_unlock", "Unlock a workspace.", kOpenSchema, RiskClass::kConfirm, handle_workspace_unlock, kAdvertised},
    {"velmora_terminal_read", "Read terminal output with offset and max_bytes.", kOpenSchema, RiskClass::kRead, handle_terminal_read, kAdvertised | kPassesLocks},
    {"velmora_terminal_write", "Write bytes to the persistent PTY.", kOpenSchema, RiskClass::kConfirm, handle_terminal_write, kAdvertised | kTypesIntoTerminal | kWritesRawInput, ToolSummary::kWrittenData, {}, {}, kWrittenData},
    {"velmora_terminal_resize", "Resize the PTY.", kOpenSchema, RiskClass::kConfirm, handle_terminal_resize, kAdvertised},
    {"velmora_terminal_status", "Pid, shell, cwd, and running state.", kOpenSchema, RiskClass::kRead, handle_workspace_status, kAdvertised | kPassesLocks},
    {"velmora_process_list", "Pids for Velmora workspace shells. Does not list unrelated system processes.", kOpenSchema, RiskClass::kRead, handle_process_list, kAdvertised},
    {"velmora_shell_info", "Detected shell path.", kOpenSchema, RiskClass::kRead, handle_system_info, kAdvertised},
    {"velmora_logs_read", "Recent Velmora audit records. Secrets are redacted.", kOpenSchema, RiskClass::kRead, handle_audit_list, kAdvertised},
    {"velmora_terminal_interrupt", "Send Ctrl+C to the PTY.", kOpenSchema, RiskClass::kConfirm, handle_terminal_interrupt, kAdvertised},
    {"velmora_terminal_eof", "Send Ctrl+D to the PTY.", kOpenSchema, RiskClass::kConfirm, handle_terminal_eof, kAdvertised},
    {"velmora_terminal_restart", "Restart the workspace shell.", kOpenSchema, RiskClass::kConfirm, handle_terminal_restart, kAdvertised},
    {"velmora_execute", "Run a command in the workspace's persistent PTY. Later commands see the same shell state.", kExecuteSchema, RiskClass::kSafe, handle_execute_foreground, kAdvertised | kTypesIntoTerminal, ToolSummary::kCommand, {}, {}, kCommandText},
    {"velmora_execute_background", "Start a command in the PTY and return without waiting.", kOpenSchema, RiskClass::kConfirm, handle_execute_background, kAdvertised | kTypesIntoTerminal, ToolSummary::kCommand, {}, {}, kCommandText},
    {"velmora_execute_cancel", "Send Ctrl+C to the workspace PTY.", kOpenSchema, RiskClass::kConfirm, handle_terminal_interrupt, kAdvertised},
    {"velmora_execute_history", "Recent AI commands with secrets redacted.", kOpenSchema, RiskClass::kRead, handle_execute_history, kAdvertised},
    {"velmora_fs_list", "List a directory inside the workspace root.", kOpenSchema, RiskClass::kRead, handle_fs_list, kAdvertised | kWorksOnFiles},
    {"velmora_fs_stat", "File type, size, and modified time.", kOpenSchema, RiskClass::kRead, handle_fs_stat, kAdvertised | kWorksOnFiles},
    {"velmora_fs_exists", "Whether a path exists inside the workspace.", kOpenSchema, RiskClass::kRead, handle_fs_exists, kAdvertised | kWorksOnFiles},
    {"velmora_fs_read", "Read a text file with offset and limit. Secret files are refused.", kOpenSchema, RiskClass::kRead, handle_fs_read, kAdvertised | kWorksOnFiles},
    {"velmora_fs_write", "Write a file inside the workspace root.", kOpenSchema, RiskClass::kConfirm, handle_fs_write, kAdvertised | kWorksOnFiles},
    {"velmora_fs_append", "Append to a file inside the workspace root.", kOpenSchema, RiskClass::kConfirm, handle_fs_append, kAdvertised | kWorksOnFiles},
    {"velmora_fs_create_directory", "Create a directory inside the workspace root.", kOpenSchema, RiskClass::kConfirm, handle_fs_create_directory, kAdvertised | kWorksOnFiles},
    {"velmora_fs_delete", "Delete a file inside the workspace root. Requires confirmation.", kOpenSchema, RiskClass::kDestructive, handle_fs_delete, kAdvertised | kWorksOnFiles},
    {"velmora_file_replace", "Replace an exact text snippet in a workspace file.", kOpenSchema, RiskClass::kConfirm, handle_file_replace, kAdvertised | kWorksOnFiles},
    {"velmora_search", "Search project text, skipping dependencies and build output.", kOpenSchema, RiskClass::kRead, handle_search, kAdvertised | kWorksOnFiles | kPathIsRoot},
    {"velmora_git_status", "git status in the workspace PTY.", kOpenSchema, RiskClass::kRead, handle_git_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kFixedCommand, "git status --short --branch"},
    {"velmora_git_diff", "git diff in the workspace PTY.", kOpenSchema, RiskClass::kRead, handle_git_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kFixedCommand, "git diff --stat"},
    {"velmora_git_log", "Recent git log in the workspace PTY.", kOpenSchema, RiskClass::kRead, handle_git_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kFixedCommand, "git log -5 --oneline"},
    {"velmora_git_branch_list", "git branch in the workspace PTY.", kOpenSchema, RiskClass::kRead, handle_git_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kFixedCommand, "git branch --list"},
    {"velmora_git_remote", "git remote -v without credentials.", kOpenSchema, RiskClass::kRead, handle_git_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kFixedCommand, "git remote -v"},
    {"velmora_git_commit", "git commit. Requires confirmation.", kOpenSchema, RiskClass::kDestructive, handle_git_commit, kAdvertised | kTypesIntoTerminal, ToolSummary::kCommitMessage},
    {"velmora_git_push", "git push. Requires confirmation.", kOpenSchema, RiskClass::kDestructive, handle_git_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kFixedCommand, "git push"},
    {"velmora_project_detect", "Detect languages and frameworks in a directory.", kOpenSchema, RiskClass::kRead, handle_project_detect, kAdvertised},
    {"velmora_project_info", "Project name, directory, and detected tools.", kOpenSchema, RiskClass::kRead, handle_project_detect, kAdvertised},
    {"velmora_package_manager_detect", "Detect npm, cargo, pip, and other manifests.", kOpenSchema, RiskClass::kRead, handle_project_detect, kAdvertised},
    {"velmora_build", "Run the detected build command in the PTY.", kOpenSchema, RiskClass::kSafe, handle_project_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kPath, {}, ProjectMode::kBuild},
    {"velmora_test", "Run the detected test command in the PTY.", kOpenSchema, RiskClass::kSafe, handle_project_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kPath, {}, ProjectMode::kTest},
    {"velmora_lint", "Run the detected lint command in the PTY.", kOpenSchema, RiskClass::kSafe, handle_project_command, kAdvertised | kTypesIntoTerminal, ToolSummary::kPath, {}, ProjectMode::kLint},
    {"velmora_dev_start", "Start the detected dev server in the PTY and return immediately.", kOpenSchema, RiskClass::kConfirm, handle_dev_start, kAdvertised | kTypesIntoTerminal, ToolSummary::kCommand, {}, {}, kGivenCommand},
    {"velmora_system_info", "OS, architecture, hostname, and shell. No secrets.", kOpenSchema, RiskClass::kRead, handle_system_info, kAdvertised},
    {"velmora_cpu_status", "Load average and CPU count when the OS exposes them.", kOpenSchema, RiskClass::kRead, handle_cpu_status, kAdvertised},
    {"velmora_memory_status", "Memory totals when the OS exposes them.", kOpenSchema, RiskClass::kRead, handle_memory_status, kAdvertised},
    {"velmora_disk_status", "Disk space for the workspace filesystem.", kOpenSchema, RiskClass::kRead, handle_disk_status, kAdvertised},
    {"velmora_network_status", "Hostname and the default-route interface.", kOpenSchema, RiskClass::kRead, handle_network_status, kAdvertised},
    {"velmora_internet_status", "Whether the internet probe is online. Local tools do not depend on it.", kOpenSchema, RiskClass::kRead, handle_internet_status, kAdvertised},
    {"velmora_tavrin_status", "Tavrin reachability and whether auth is configured. No tokens.", kOpenSchema, RiskClass::kRead, handle_service_status, kAdvertised},
    {"velmora_auth_status", "Whether a Tavrin profile is stored. No tokens.", kOpenSchema, RiskClass::kRead, handle_service_status, kAdvertised},
    {"velmora_user_profile", "Name, username, and email from the stored profile.", kOpenSchema, RiskClass::kRead, handle_service_status, kAdvertised},
    {"velmora_port_check", "Whether a TCP port on loopback accepts connections.", kOpenSchema, RiskClass::kRead, handle_port_check, kAdvertised},
    {"velmora_docker_status", "docker version when the docker binary exists.", kOpenSchema, RiskClass::kRead, handle_docker_status, kAdvertised},
    {"velmora_docker_ps", "docker ps when docker exists.", kOpenSchema, RiskClass::kRead, handle_docker_ps, kAdvertised},
    {"velmora_audit_list", "Recent AI audit records with secrets removed.", kOpenSchema, RiskClass::kRead, handle_audit_list, kAdvertised},
    {"velmora_clipboard_read", "Refused unless the user enables clipboard access.", kOpenSchema, RiskClass::kRead, handle_capture_refusal, kAdvertised | kReadsClipboard},
    {"velmora_screenshot", "Refused unless the user enables screenshot access.", kOpenSchema, RiskClass::kRead, handle_capture_refusal, kAdvertised},
    {"velmora_notification", "Ask the desktop to show a short notice.", kOpenSchema, RiskClass::kConfirm, handle_notification, kAdvertised, ToolSummary::kMessage},
    // Accepted, not advertised.
    {"velmora_terminal_create", "", kOpenSchema, RiskClass::kConfirm, handle_workspace_create, 0, ToolSummary::kWorkspace},
    {"velmora_terminal_close", "", kOpenSchema, RiskClass::kConfirm, handle_workspace_close, 0},
    {"velmora_audit_export", "", kOpenSchema, RiskClass::kConfirm, handle_audit_list, 0},
    {"velmora_app_minimize", "", kOpenSchema, RiskClass::kConfirm, handle_window_request, 0},
    {"velmora_app_focus", "", kOpenSchema, RiskClass::kConfirm, handle_window_request, 0},
    {"velmora_app_shutdown", "", kOpenSchema, RiskClass::kConfirm, handle_window_request, 0},
    {"velmora_app_restart", "", kOpenSchema, RiskClass::kConfirm, handle_window_request, 0},
    {"velmora_ui_focus", "", kOpenSchema, RiskClass::kConfirm, handle_window_request, 0},
    {"velmora_ui_show_settings", "", kOpenSchema, RiskClass::kConfirm, handle_window_request, 0},
}};
// clang-format on

constexpr bool advertised_rows_come_first() {
  for (std::size_t i = 0; i < kToolTable.size(); ++i) {
    if (kToolTable[i].has(kAdvertised) != (i < kToolCount)) return false;
  }
  return true;
}
static_assert(advertised_rows_come_first(), "tools/list serves the first kToolCount rows");

}  // namespace

std::span<const ToolSpec> tool_table() { return kToolTable; }

const ToolSpec* find_tool_row(std::string_view name) {
  for (const auto& row : kToolTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace velmora::control
