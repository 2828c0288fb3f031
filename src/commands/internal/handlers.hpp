// The command bodies, one family per source file; the table in dispatch.cpp
// names each of them once.
#pragma once

#include "commands/commands.hpp"
#include "commands/internal/mcp_registry.hpp"
#include "common/error.hpp"

namespace velmora::commands::internal {

using common::json;

// session_commands.cpp
CommandResult session_restore(DesktopState& state, const json& args);
// Runs as a task in the dispatch table, as does session_restore; the cancel and logout below keep
// arrival order.
CommandResult auth_login(DesktopState& state, const json& args);
CommandResult auth_cancel(DesktopState& state, const json& args);
CommandResult auth_logout(DesktopState& state, const json& args);
CommandResult connection_snapshot(DesktopState& state, const json& args);
// Runs as a task, unlike connection_snapshot above, which keeps arrival order.
CommandResult connection_refresh(DesktopState& state, const json& args);
// Runs as a task in the dispatch table.
CommandResult agent_status(DesktopState& state, const json& args);

// terminal_commands.cpp
CommandResult terminal_create(DesktopState& state, const json& args);
// Every terminal command, this one included, runs in arrival order, so writes and resizes to a
// terminal are handled in the order the page sent them.
CommandResult terminal_write(DesktopState& state, const json& args);
CommandResult terminal_resize(DesktopState& state, const json& args);
CommandResult terminal_close(DesktopState& state, const json& args);
CommandResult terminal_restart(DesktopState& state, const json& args);
CommandResult terminal_list(DesktopState& state, const json& args);
CommandResult terminal_snapshot(DesktopState& state, const json& args);
CommandResult terminal_confirm(DesktopState& state, const json& args);
CommandResult terminal_set_cwd(DesktopState& state, const json& args);
CommandResult terminal_ack(DesktopState& state, const json& args);

// settings_commands.cpp
CommandResult settings_get(DesktopState& state, const json& args);
// Both settings commands run in arrival order.
CommandResult settings_update(DesktopState& state, const json& args);

// mcp_commands.cpp
CommandResult mcp_list(DesktopState& state, const json& args);
// mcp_connect, mcp_start and mcp_call_tool run as tasks since they wait on a server; list,
// disconnect and forget keep arrival order.
CommandResult mcp_connect(DesktopState& state, const json& args);
CommandResult mcp_start(DesktopState& state, const json& args);
CommandResult mcp_disconnect(DesktopState& state, const json& args);
CommandResult mcp_forget(DesktopState& state, const json& args);
// Reads its request record and passes it to the registry, which checks confirmation before
// anything else.
CommandResult mcp_call_tool(DesktopState& state, const json& args);

// info_commands.cpp
CommandResult app_info(DesktopState& state, const json& args);
// debug_info and host_identity run as tasks; app_info runs in arrival order.
CommandResult debug_info(DesktopState& state, const json& args);
CommandResult host_identity(DesktopState& state, const json& args);

// control_commands.cpp
CommandResult ai_status(DesktopState& state, const json& args);
// All five control commands run in arrival order.
CommandResult ai_activity(DesktopState& state, const json& args);
CommandResult ai_confirm(DesktopState& state, const json& args);
CommandResult ai_emergency_stop(DesktopState& state, const json& args);
CommandResult ai_resume_control(DesktopState& state, const json& args);

}  // namespace velmora::commands::internal
