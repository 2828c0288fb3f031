// The tool table: one row per name the executor accepts, with its description,
// schema, risk class, handler and the flags the gate and the summaries read.
#include "control/internal/tool_table.hpp"

#include <array>

#include "control/internal/handlers.hpp"

namespace velmora::control {
namespace {

// Accepts any object with any members, so for the many rows using it the schema constrains
// nothing. Argument checks fall to the handlers and the argument helpers instead, as
// handle_port_check does for port.
constexpr std::string_view kOpenSchema = R"({"type":"object","additionalProperties":true})";
// Lists session_id as an optional string, with no required list. It sets no additionalProperties,
// so under JSON Schema's default, extra members are allowed. Only velmora_mcp_disconnect
// advertises it, while both disconnect rows name session_id as the session they close.
constexpr std::string_view kMcpDisconnectSchema = R"({"type":"object","properties":{"session_id":{"type":"string"}}})";
// None of the five members is required. Only velmora_workspace_create uses it; the unadvertised
// velmora_terminal_create shares the handler but carries kOpenSchema.
constexpr std::string_view kWorkspaceCreateSchema =
    R"({"type":"object","properties":{"name":{"type":"string"},"directory":{"type":"string"},"shell":{"type":"string"},"columns":{"type":"integer"},"rows":{"type":"integer"}}})";
// The one schema with a required member: command must be present, while workspace_id and timeout
// are optional. Only velmora_execute uses it.
constexpr std::string_view kExecuteSchema =
    R"({"type":"object","properties":{"workspace_id":{"type":"string"},"command":{"type":"string"},"timeout":{"type":"integer"}},"required":["command"]})";

// Where the file, search, project and disk tools find their root when no
// workspace names one, and the file tools their file.
constexpr ArgumentMember kRootDirectory{.member = "directory"};
// Names directory, with path as the alternative member. It is used by search, the three project
// detection tools, build, test, lint, dev_start and disk status.
constexpr ArgumentMember kDirectoryOrPath{.member = "directory", .alternative = "path"};
// With no path given, the listed path is ".", so velmora_fs_list with no arguments lists the root
// itself.
constexpr FileArgument kListedPath{.member = "path", .access = FileAccess::kRead, .when_absent = "."};
// Read access, for stat, exists and read; unlike kListedPath it has no fallback when path is
// absent.
constexpr FileArgument kReadPath{.member = "path", .access = FileAccess::kRead};
// Write access, shared by fs_write, fs_append, fs_create_directory and file_replace, so creating a
// directory is checked as a write.
constexpr FileArgument kWrittenPath{.member = "path", .access = FileAccess::kWrite};
// Remove access; only velmora_fs_delete uses it, and that row is also the only file tool with
// class kDestructive.
constexpr FileArgument kRemovedPath{.member = "path", .access = FileAccess::kRemove};
// Where a workspace is opened or moved to; a rename's summary shows it as given.
constexpr ArgumentMember kDirectoryOrCwd{.member = "directory", .alternative = "cwd"};
// The session a disconnect closes.
constexpr std::string_view kSessionId = "session_id";

// Where the command tools find the text they send to the shell.
constexpr ShellTextArgument kCommandText{.member = "command", .alternative = "data"};
// Names data as the member and command as the alternative, the reverse of kCommandText.
// velmora_terminal_write takes raw bytes under its own name but still accepts command.
constexpr ShellTextArgument kWrittenData{.member = "data", .alternative = "command"};
// Used only by velmora_dev_start: command with no alternative, flagged only_when_given.
constexpr ShellTextArgument kGivenCommand{.member = "command", .only_when_given = true};

// The catalogue in its order, then the nine names accepted without being
// advertised (the gate gives them class 2).
// clang-format off
constexpr std::array<ToolSpec, 92> kToolTable{{
    {.name = "velmora_app_status", .description = "Application name, version, connection, auth, MCP, workspaces, and connected AI clients.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_status_snapshot, .flags = kAdvertised | kPassesPause | kWholeResult},
    {.name = "velmora_status", .description = "Same snapshot as velmora_app_status, for a reconnecting AI.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_status_snapshot, .flags = kAdvertised | kWholeResult},
    {.name = "velmora_app_version", .description = "Velmora, control API, and MCP protocol versions.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_app_version, .flags = kAdvertised},
    {.name = "velmora_app_get_settings", .description = "Safe settings. Secrets are omitted.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_app_get_settings, .flags = kAdvertised},
    {.name = "velmora_health", .description = "Health of the app, MCP, terminals, and Tavrin reachability.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_health, .flags = kAdvertised},
    {.name = "velmora_diagnostics", .description = "Safe local diagnostics. Does not require the network.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_health, .flags = kAdvertised},
    {.name = "velmora_mcp_status", .description = "Local MCP listener, permission, and connected clients.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_mcp_status, .flags = kAdvertised},
    {.name = "velmora_mcp_clients", .description = "Connected AI clients.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_session_list, .flags = kAdvertised},
    {.name = "velmora_mcp_start", .description = "Enable the local MCP listener flag. Does not bind a public address.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_mcp_start, .flags = kAdvertised | kPassesMcpSwitch},
    {.name = "velmora_mcp_stop", .description = "Stop accepting AI tool calls. Existing terminals keep running.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_mcp_stop, .flags = kAdvertised},
    {.name = "velmora_mcp_disconnect", .description = "Disconnect one AI session. User processes keep running.", .input_schema = kMcpDisconnectSchema, .risk = RiskClass::kConfirm, .handler = handle_session_disconnect, .flags = kAdvertised, .closed_session = kSessionId},
    {.name = "velmora_ai_sessions", .description = "List AI sessions.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_session_list, .flags = kAdvertised},
    {.name = "velmora_ai_session_status", .description = "State of one AI session.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_session_state, .flags = kAdvertised},
    {.name = "velmora_ai_session_permissions", .description = "Current permission level.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_session_state, .flags = kAdvertised},
    {.name = "velmora_ai_session_disconnect", .description = "Disconnect this AI session without killing terminals.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_session_disconnect, .flags = kAdvertised, .closed_session = kSessionId},
    {.name = "velmora_ai_session_pause", .description = "Pause AI actions for this session.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_session_pause, .flags = kAdvertised},
    {.name = "velmora_ai_session_resume", .description = "Resume a paused AI session.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_session_resume, .flags = kAdvertised | kPassesPause},
    {.name = "velmora_ai_emergency_stop", .description = "User stop for new AI actions. Terminals stay up.", .input_schema = kOpenSchema, .risk = RiskClass::kDestructive, .handler = handle_ai_emergency_stop, .flags = kAdvertised},
    {.name = "velmora_ai_activity", .description = "Recent AI actions visible to the user.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_ai_activity, .flags = kAdvertised},
    {.name = "velmora_workspace_list", .description = "Workspaces and their live PTY sessions.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_workspace_list, .flags = kAdvertised | kPassesLocks},
    {.name = "velmora_workspace_create", .description = "Create a workspace PTY. It appears in the desktop.", .input_schema = kWorkspaceCreateSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_create, .flags = kAdvertised, .summary = ToolSummary::kWorkspace, .directory = kDirectoryOrCwd},
    {.name = "velmora_workspace_close", .description = "Close a workspace PTY. Does not delete project files.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_close, .flags = kAdvertised},
    {.name = "velmora_workspace_delete", .description = "Remove saved workspace metadata. Does not delete project files.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_delete, .flags = kAdvertised},
    {.name = "velmora_workspace_status", .description = "Directory, shell, pid, and owner of a workspace.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_workspace_status, .flags = kAdvertised | kPassesLocks},
    {.name = "velmora_workspace_focus", .description = "Ask the desktop to focus a workspace.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_focus, .flags = kAdvertised},
    {.name = "velmora_workspace_rename", .description = "Rename workspace metadata.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_rename, .flags = kAdvertised, .summary = ToolSummary::kWorkspace, .directory = kDirectoryOrCwd},
    {.name = "velmora_workspace_set_directory", .description = "Record a workspace directory and cd in its PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_set_directory, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kDirectory, .directory = kDirectoryOrCwd},
    {.name = "velmora_workspace_lock", .description = "Lock a workspace to this AI session.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_lock, .flags = kAdvertised},
    {.name = "velmora_workspace_unlock", .description = "Unlock a workspace.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_unlock, .flags = kAdvertised},
    {.name = "velmora_terminal_read", .description = "Read terminal output with offset and max_bytes.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_terminal_read, .flags = kAdvertised | kPassesLocks},
    {.name = "velmora_terminal_write", .description = "Write bytes to the persistent PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_terminal_write, .flags = kAdvertised | kTypesIntoTerminal | kWritesRawInput, .summary = ToolSummary::kWrittenData, .shell_text = kWrittenData},
    {.name = "velmora_terminal_resize", .description = "Resize the PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_terminal_resize, .flags = kAdvertised},
    {.name = "velmora_terminal_status", .description = "Pid, shell, cwd, and running state.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_workspace_status, .flags = kAdvertised | kPassesLocks},
    {.name = "velmora_process_list", .description = "Pids for Velmora workspace shells. Does not list unrelated system processes.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_process_list, .flags = kAdvertised},
    {.name = "velmora_shell_info", .description = "Detected shell path.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_system_info, .flags = kAdvertised},
    {.name = "velmora_logs_read", .description = "Recent Velmora audit records. Secrets are redacted.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_audit_list, .flags = kAdvertised},
    {.name = "velmora_terminal_interrupt", .description = "Send Ctrl+C to the PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_terminal_interrupt, .flags = kAdvertised},
    {.name = "velmora_terminal_eof", .description = "Send Ctrl+D to the PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_terminal_eof, .flags = kAdvertised},
    {.name = "velmora_terminal_restart", .description = "Restart the workspace shell.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_terminal_restart, .flags = kAdvertised},
    {.name = "velmora_execute", .description = "Run a command in the workspace's persistent PTY. Later commands see the same shell state.", .input_schema = kExecuteSchema, .risk = RiskClass::kSafe, .handler = handle_execute_foreground, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kCommand, .shell_text = kCommandText},
    {.name = "velmora_execute_background", .description = "Start a command in the PTY and return without waiting.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_execute_background, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kCommand, .shell_text = kCommandText},
    {.name = "velmora_execute_cancel", .description = "Send Ctrl+C to the workspace PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_terminal_interrupt, .flags = kAdvertised},
    {.name = "velmora_execute_history", .description = "Recent AI commands with secrets redacted.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_execute_history, .flags = kAdvertised},
    {.name = "velmora_fs_list", .description = "List a directory inside the workspace root.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_fs_list, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kListedPath},
    {.name = "velmora_fs_stat", .description = "File type, size, and modified time.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_fs_stat, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kReadPath},
    {.name = "velmora_fs_exists", .description = "Whether a path exists inside the workspace.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_fs_exists, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kReadPath},
    {.name = "velmora_fs_read", .description = "Read a text file with offset and limit. Secret files are refused.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_fs_read, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kReadPath},
    {.name = "velmora_fs_write", .description = "Write a file inside the workspace root.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_fs_write, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kWrittenPath},
    {.name = "velmora_fs_append", .description = "Append to a file inside the workspace root.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_fs_append, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kWrittenPath},
    {.name = "velmora_fs_create_directory", .description = "Create a directory inside the workspace root.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_fs_create_directory, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kWrittenPath},
    {.name = "velmora_fs_delete", .description = "Delete a file inside the workspace root. Requires confirmation.", .input_schema = kOpenSchema, .risk = RiskClass::kDestructive, .handler = handle_fs_delete, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kRemovedPath},
    {.name = "velmora_file_replace", .description = "Replace an exact text snippet in a workspace file.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_file_replace, .flags = kAdvertised | kWorksOnFiles, .root = kRootDirectory, .file = kWrittenPath},
    {.name = "velmora_search", .description = "Search project text, skipping dependencies and build output.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_search, .flags = kAdvertised | kWorksOnFiles, .root = kDirectoryOrPath},
    {.name = "velmora_git_status", .description = "git status in the workspace PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_git_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kFixedCommand, .command_line = "git --no-pager status --short --branch"},
    {.name = "velmora_git_diff", .description = "git diff in the workspace PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_git_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kFixedCommand, .command_line = "git --no-pager diff --stat"},
    {.name = "velmora_git_log", .description = "Recent git log in the workspace PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_git_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kFixedCommand, .command_line = "git --no-pager log -5 --oneline"},
    {.name = "velmora_git_branch_list", .description = "git branch in the workspace PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_git_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kFixedCommand, .command_line = "git --no-pager branch --list"},
    {.name = "velmora_git_remote", .description = "git remote -v without credentials.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_git_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kFixedCommand, .command_line = "git --no-pager remote -v"},
    {.name = "velmora_git_commit", .description = "git commit. Requires confirmation.", .input_schema = kOpenSchema, .risk = RiskClass::kDestructive, .handler = handle_git_commit, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kCommitMessage},
    {.name = "velmora_git_push", .description = "git push. Requires confirmation.", .input_schema = kOpenSchema, .risk = RiskClass::kDestructive, .handler = handle_git_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kFixedCommand, .command_line = "git --no-pager push"},
    {.name = "velmora_project_detect", .description = "Detect languages and frameworks in a directory.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_project_detect, .flags = kAdvertised, .root = kDirectoryOrPath},
    {.name = "velmora_project_info", .description = "Project name, directory, and detected tools.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_project_detect, .flags = kAdvertised, .root = kDirectoryOrPath},
    {.name = "velmora_package_manager_detect", .description = "Detect npm, cargo, pip, and other manifests.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_project_detect, .flags = kAdvertised, .root = kDirectoryOrPath},
    {.name = "velmora_build", .description = "Run the detected build command in the PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kSafe, .handler = handle_project_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kPath, .project_mode = ProjectMode::kBuild, .root = kDirectoryOrPath},
    {.name = "velmora_test", .description = "Run the detected test command in the PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kSafe, .handler = handle_project_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kPath, .project_mode = ProjectMode::kTest, .root = kDirectoryOrPath},
    {.name = "velmora_lint", .description = "Run the detected lint command in the PTY.", .input_schema = kOpenSchema, .risk = RiskClass::kSafe, .handler = handle_project_command, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kPath, .project_mode = ProjectMode::kLint, .root = kDirectoryOrPath},
    {.name = "velmora_dev_start", .description = "Start the detected dev server in the PTY and return immediately.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_dev_start, .flags = kAdvertised | kTypesIntoTerminal, .summary = ToolSummary::kCommand, .root = kDirectoryOrPath, .shell_text = kGivenCommand},
    {.name = "velmora_system_info", .description = "OS, architecture, hostname, and shell. No secrets.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_system_info, .flags = kAdvertised},
    {.name = "velmora_cpu_status", .description = "Load average and CPU count when the OS exposes them.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_cpu_status, .flags = kAdvertised},
    {.name = "velmora_memory_status", .description = "Memory totals when the OS exposes them.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_memory_status, .flags = kAdvertised},
    {.name = "velmora_disk_status", .description = "Disk space for the workspace filesystem.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_disk_status, .flags = kAdvertised, .root = kDirectoryOrPath},
    {.name = "velmora_network_status", .description = "Hostname and the default-route interface.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_network_status, .flags = kAdvertised},
    {.name = "velmora_internet_status", .description = "Whether the internet probe is online. Local tools do not depend on it.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_internet_status, .flags = kAdvertised},
    {.name = "velmora_tavrin_status", .description = "Tavrin reachability and whether auth is configured. No tokens.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_service_status, .flags = kAdvertised},
    {.name = "velmora_auth_status", .description = "Whether a Tavrin profile is stored. No tokens.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_service_status, .flags = kAdvertised},
    {.name = "velmora_user_profile", .description = "Name, username, and email from the stored profile.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_service_status, .flags = kAdvertised},
    {.name = "velmora_port_check", .description = "Whether a TCP port on loopback accepts connections.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_port_check, .flags = kAdvertised},
    {.name = "velmora_docker_status", .description = "docker version when the docker binary exists.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_docker_status, .flags = kAdvertised},
    {.name = "velmora_docker_ps", .description = "docker ps when docker exists.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_docker_ps, .flags = kAdvertised},
    {.name = "velmora_audit_list", .description = "Recent AI audit records with secrets removed.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_audit_list, .flags = kAdvertised},
    {.name = "velmora_clipboard_read", .description = "Refused unless the user enables clipboard access.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_capture_refusal, .flags = kAdvertised | kReadsClipboard},
    {.name = "velmora_screenshot", .description = "Refused unless the user enables screenshot access.", .input_schema = kOpenSchema, .risk = RiskClass::kRead, .handler = handle_capture_refusal, .flags = kAdvertised},
    {.name = "velmora_notification", .description = "Ask the desktop to show a short notice.", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_notification, .flags = kAdvertised, .summary = ToolSummary::kMessage},
    // Accepted, not advertised.
    {.name = "velmora_terminal_create", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_create, .summary = ToolSummary::kWorkspace, .directory = kDirectoryOrCwd},
    {.name = "velmora_terminal_close", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_workspace_close},
    {.name = "velmora_audit_export", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_audit_list},
    {.name = "velmora_app_minimize", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_window_request},
    {.name = "velmora_app_focus", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_window_request},
    {.name = "velmora_app_shutdown", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_window_request},
    {.name = "velmora_app_restart", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_window_request},
    {.name = "velmora_ui_focus", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_window_request},
    {.name = "velmora_ui_show_settings", .description = "", .input_schema = kOpenSchema, .risk = RiskClass::kConfirm, .handler = handle_window_request},
}};
// clang-format on

constexpr bool advertised_rows_come_first() {
  // Checks each of the 92 rows: a row must carry kAdvertised exactly when its index is below
  // kToolCount. The table holds 83 advertised rows followed by 9 without the flag, so the assert
  // holds only when kToolCount is 83.
  for (std::size_t i = 0; i < kToolTable.size(); ++i) {
    // For example, inserting an unadvertised row before velmora_notification, or giving one of the
    // tail rows kAdvertised, makes this false and stops the build.
    if (kToolTable[i].has(kAdvertised) != (i < kToolCount)) return false;
  }
  return true;
}
// Evaluated at compile time, so the advertised list and the table's order cannot drift apart at
// runtime.
static_assert(advertised_rows_come_first(), "tools/list serves the first kToolCount rows");

}  // namespace

// Returns all rows, advertised first and then the accepted-only tail. Several names share a
// handler and differ only by their row. handle_git_command serves six git rows through their fixed
// command_line. handle_project_command serves build, test and lint through project_mode.
// handle_window_request serves all six app and ui rows in the tail. handle_capture_refusal serves
// clipboard and screenshot, and only the clipboard row carries kReadsClipboard, which picks the
// switch it reads.
std::span<const ToolSpec> tool_table() { return kToolTable; }

// Linear scan over all 92 rows, advertised or not, comparing the whole name exactly and
// case-sensitively. Nothing enforces unique names, so the first matching row would win.
const ToolSpec* find_tool_row(std::string_view name) {
  for (const auto& row : kToolTable) {
    // The pointer refers into a namespace-scope constexpr array with static storage, so it stays
    // valid for the life of the program.
    if (row.name == name) return &row;
  }
  // An unknown name yields nullptr, which callers must check before using the row.
  return nullptr;
}

}  // namespace velmora::control
