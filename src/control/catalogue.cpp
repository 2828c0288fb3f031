// The tool catalogue as one table, and the "tools/list" items built from it.
#include "control/catalogue.hpp"

#include <array>

namespace velmora::control {

using common::json;

namespace {

constexpr std::string_view kOpenSchema = R"({"type":"object","additionalProperties":true})";
constexpr std::string_view kMcpDisconnectSchema =
    R"({"type":"object","properties":{"session_id":{"type":"string"}}})";
constexpr std::string_view kWorkspaceCreateSchema =
    R"({"type":"object","properties":{"name":{"type":"string"},"directory":{"type":"string"},"shell":{"type":"string"},"columns":{"type":"integer"},"rows":{"type":"integer"}}})";
constexpr std::string_view kExecuteSchema =
    R"({"type":"object","properties":{"workspace_id":{"type":"string"},"command":{"type":"string"},"timeout":{"type":"integer"}},"required":["command"]})";

// clang-format off
constexpr std::array<ToolSpec, kToolCount> kCatalogue = {{
    {"velmora_app_status", "Application name, version, connection, auth, MCP, workspaces, and connected AI clients.", kOpenSchema, RiskClass::Read},
    {"velmora_status", "Same snapshot as velmora_app_status, for a reconnecting AI.", kOpenSchema, RiskClass::Read},
    {"velmora_app_version", "Velmora, control API, and MCP protocol versions.", kOpenSchema, RiskClass::Read},
    {"velmora_app_get_settings", "Safe settings. Secrets are omitted.", kOpenSchema, RiskClass::Read},
    {"velmora_health", "Health of the app, MCP, terminals, and Tavrin reachability.", kOpenSchema, RiskClass::Read},
    {"velmora_diagnostics", "Safe local diagnostics. Does not require the network.", kOpenSchema, RiskClass::Read},
    {"velmora_mcp_status", "Local MCP listener, permission, and connected clients.", kOpenSchema, RiskClass::Read},
    {"velmora_mcp_clients", "Connected AI clients.", kOpenSchema, RiskClass::Read},
    {"velmora_mcp_start", "Enable the local MCP listener flag. Does not bind a public address.", kOpenSchema, RiskClass::Confirm},
    {"velmora_mcp_stop", "Stop accepting AI tool calls. Existing terminals keep running.", kOpenSchema, RiskClass::Confirm},
    {"velmora_mcp_disconnect", "Disconnect one AI session. User processes keep running.", kMcpDisconnectSchema, RiskClass::Confirm},
    {"velmora_ai_sessions", "List AI sessions.", kOpenSchema, RiskClass::Read},
    {"velmora_ai_session_status", "State of one AI session.", kOpenSchema, RiskClass::Read},
    {"velmora_ai_session_permissions", "Current permission level.", kOpenSchema, RiskClass::Read},
    {"velmora_ai_session_disconnect", "Disconnect this AI session without killing terminals.", kOpenSchema, RiskClass::Confirm},
    {"velmora_ai_session_pause", "Pause AI actions for this session.", kOpenSchema, RiskClass::Confirm},
    {"velmora_ai_session_resume", "Resume a paused AI session.", kOpenSchema, RiskClass::Confirm},
    {"velmora_ai_emergency_stop", "User stop for new AI actions. Terminals stay up.", kOpenSchema, RiskClass::Destructive},
    {"velmora_ai_activity", "Recent AI actions visible to the user.", kOpenSchema, RiskClass::Read},
    {"velmora_workspace_list", "Workspaces and their live PTY sessions.", kOpenSchema, RiskClass::Read},
    {"velmora_workspace_create", "Create a workspace PTY. It appears in the desktop.", kWorkspaceCreateSchema, RiskClass::Confirm},
    {"velmora_workspace_close", "Close a workspace PTY. Does not delete project files.", kOpenSchema, RiskClass::Confirm},
    {"velmora_workspace_delete", "Remove saved workspace metadata. Does not delete project files.", kOpenSchema, RiskClass::Confirm},
    {"velmora_workspace_status", "Directory, shell, pid, and owner of a workspace.", kOpenSchema, RiskClass::Read},
    {"velmora_workspace_focus", "Ask the desktop to focus a workspace.", kOpenSchema, RiskClass::Confirm},
    {"velmora_workspace_rename", "Rename workspace metadata.", kOpenSchema, RiskClass::Confirm},
    {"velmora_workspace_set_directory", "Record a workspace directory and cd in its PTY.", kOpenSchema, RiskClass::Confirm},
    {"velmora_workspace_lock", "Lock a workspace to this AI session.", kOpenSchema, RiskClass::Confirm},
    {"velmora_workspace_unlock", "Unlock a workspace.", kOpenSchema, RiskClass::Confirm},
    {"velmora_terminal_read", "Read terminal output with offset and max_bytes.", kOpenSchema, RiskClass::Read},
    {"velmora_terminal_write", "Write bytes to the persistent PTY.", kOpenSchema, RiskClass::Confirm},
    {"velmora_terminal_resize", "Resize the PTY.", kOpenSchema, RiskClass::Confirm},
    {"velmora_terminal_status", "Pid, shell, cwd, and running state.", kOpenSchema, RiskClass::Read},
    {"velmora_process_list", "Pids for Velmora workspace shells. Does not list unrelated system processes.", kOpenSchema, RiskClass::Read},
    {"velmora_shell_info", "Detected shell path.", kOpenSchema, RiskClass::Read},
    {"velmora_logs_read", "Recent Velmora audit records. Secrets are redacted.", kOpenSchema, RiskClass::Read},
    {"velmora_terminal_interrupt", "Send Ctrl+C to the PTY.", kOpenSchema, RiskClass::Confirm},
    {"velmora_terminal_eof", "Send Ctrl+D to the PTY.", kOpenSchema, RiskClass::Confirm},
    {"velmora_terminal_restart", "Restart the workspace shell.", kOpenSchema, RiskClass::Confirm},
    {"velmora_execute", "Run a command in the workspace's persistent PTY. Later commands see the same shell state.", kExecuteSchema, RiskClass::Safe},
    {"velmora_execute_background", "Start a command in the PTY and return without waiting.", kOpenSchema, RiskClass::Confirm},
    {"velmora_execute_cancel", "Send Ctrl+C to the workspace PTY.", kOpenSchema, RiskClass::Confirm},
    {"velmora_execute_history", "Recent AI commands with secrets redacted.", kOpenSchema, RiskClass::Read},
    {"velmora_fs_list", "List a directory inside the workspace root.", kOpenSchema, RiskClass::Read},
    {"velmora_fs_stat", "File type, size, and modified time.", kOpenSchema, RiskClass::Read},
    {"velmora_fs_exists", "Whether a path exists inside the workspace.", kOpenSchema, RiskClass::Read},
    {"velmora_fs_read", "Read a text file with offset and limit. Secret files are refused.", kOpenSchema, RiskClass::Read},
    {"velmora_fs_write", "Write a file inside the workspace root.", kOpenSchema, RiskClass::Confirm},
    {"velmora_fs_append", "Append to a file inside the workspace root.", kOpenSchema, RiskClass::Confirm},
    {"velmora_fs_create_directory", "Create a directory inside the workspace root.", kOpenSchema, RiskClass::Confirm},
    {"velmora_fs_delete", "Delete a file inside the workspace root. Requires confirmation.", kOpenSchema, RiskClass::Destructive},
    {"velmora_file_replace", "Replace an exact text snippet in a workspace file.", kOpenSchema, RiskClass::Confirm},
    {"velmora_search", "Search project text, skipping dependencies and build output.", kOpenSchema, RiskClass::Read},
    {"velmora_git_status", "git status in the workspace PTY.", kOpenSchema, RiskClass::Read},
    {"velmora_git_diff", "git diff in the workspace PTY.", kOpenSchema, RiskClass::Read},
    {"velmora_git_log", "Recent git log in the workspace PTY.", kOpenSchema, RiskClass::Read},
    {"velmora_git_branch_list", "git branch in the workspace PTY.", kOpenSchema, RiskClass::Read},
    {"velmora_git_remote", "git remote -v without credentials.", kOpenSchema, RiskClass::Read},
    {"velmora_git_commit", "git commit. Requires confirmation.", kOpenSchema, RiskClass::Destructive},
    {"velmora_git_push", "git push. Requires confirmation.", kOpenSchema, RiskClass::Destructive},
    {"velmora_project_detect", "Detect languages and frameworks in a directory.", kOpenSchema, RiskClass::Read},
    {"velmora_project_info", "Project name, directory, and detected tools.", kOpenSchema, RiskClass::Read},
    {"velmora_package_manager_detect", "Detect npm, cargo, pip, and other manifests.", kOpenSchema, RiskClass::Read},
    {"velmora_build", "Run the detected build command in the PTY.", kOpenSchema, RiskClass::Safe},
    {"velmora_test", "Run the detected test command in the PTY.", kOpenSchema, RiskClass::Safe},
    {"velmora_lint", "Run the detected lint command in the PTY.", kOpenSchema, RiskClass::Safe},
    {"velmora_dev_start", "Start the detected dev server in the PTY and return immediately.", kOpenSchema, RiskClass::Confirm},
    {"velmora_system_info", "OS, architecture, hostname, and shell. No secrets.", kOpenSchema, RiskClass::Read},
    {"velmora_cpu_status", "Load average and CPU count when the OS exposes them.", kOpenSchema, RiskClass::Read},
    {"velmora_memory_status", "Memory totals when the OS exposes them.", kOpenSchema, RiskClass::Read},
    {"velmora_disk_status", "Disk space for the workspace filesystem.", kOpenSchema, RiskClass::Read},
    {"velmora_network_status", "Hostname and the default-route interface.", kOpenSchema, RiskClass::Read},
    {"velmora_internet_status", "Whether the internet probe is online. Local tools do not depend on it.", kOpenSchema, RiskClass::Read},
    {"velmora_tavrin_status", "Tavrin reachability and whether auth is configured. No tokens.", kOpenSchema, RiskClass::Read},
    {"velmora_auth_status", "Whether a Tavrin profile is stored. No tokens.", kOpenSchema, RiskClass::Read},
    {"velmora_user_profile", "Name, username, and email from the stored profile.", kOpenSchema, RiskClass::Read},
    {"velmora_port_check", "Whether a TCP port on loopback accepts connections.", kOpenSchema, RiskClass::Read},
    {"velmora_docker_status", "docker version when the docker binary exists.", kOpenSchema, RiskClass::Read},
    {"velmora_docker_ps", "docker ps when docker exists.", kOpenSchema, RiskClass::Read},
    {"velmora_audit_list", "Recent AI audit records with secrets removed.", kOpenSchema, RiskClass::Read},
    {"velmora_clipboard_read", "Refused unless the user enables clipboard access.", kOpenSchema, RiskClass::Read},
    {"velmora_screenshot", "Refused unless the user enables screenshot access.", kOpenSchema, RiskClass::Read},
    {"velmora_notification", "Ask the desktop to show a short notice.", kOpenSchema, RiskClass::Confirm},
}};
// clang-format on

json parse_schema(std::string_view text) {
  json schema = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (schema.is_discarded()) return json{{"type", "object"}};
  return schema;
}

}  // namespace

std::span<const ToolSpec> tool_catalogue() { return kCatalogue; }

const ToolSpec* find_tool(std::string_view name) {
  for (const auto& spec : kCatalogue) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

RiskClass tool_risk_class(std::string_view name) {
  const ToolSpec* spec = find_tool(name);
  return spec != nullptr ? spec->risk : RiskClass::Confirm;
}

std::string_view permission_label(RiskClass risk) {
  switch (risk) {
    case RiskClass::Read:
      return "read";
    case RiskClass::Safe:
      return "safe";
    case RiskClass::Confirm:
    case RiskClass::Destructive:
      return "confirm";
  }
  return "confirm";
}

json tool_list_item(const ToolSpec& spec) {
  json item = json::object();
  item["name"] = std::string(spec.name);
  item["description"] = std::string(spec.description);
  item["inputSchema"] = parse_schema(spec.input_schema);
  item["permission"] = std::string(permission_label(spec.risk));
  item["sideEffects"] = spec.risk != RiskClass::Read;
  item["confirmation"] = spec.risk >= RiskClass::Confirm;
  return item;
}

json list_tools() {
  static const json items = [] {
    json array = json::array();
    for (const auto& spec : kCatalogue) array.push_back(tool_list_item(spec));
    return array;
  }();
  return items;
}

}  // namespace velmora::control
