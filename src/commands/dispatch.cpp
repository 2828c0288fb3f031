// The command table and the dispatcher that runs a row and encodes its reply.
#include <algorithm>
#include <array>

#include "commands/commands.hpp"
#include "commands/internal/handlers.hpp"

namespace velmora::commands {
namespace {

using enum CommandRuns;
namespace h = internal;

// Rows that may wait on a child process, the network or the credential store
// run as tasks; the rest keep their arrival order.
constexpr std::array<CommandRow, 33> kCommands = {{
    {"session_restore", kAsTask, h::session_restore},
    {"auth_login", kAsTask, h::auth_login},
    {"auth_cancel", kInOrder, h::auth_cancel},
    {"auth_logout", kInOrder, h::auth_logout},
    {"connection_snapshot", kInOrder, h::connection_snapshot},
    {"connection_refresh", kAsTask, h::connection_refresh},
    {"terminal_create", kInOrder, h::terminal_create},
    {"terminal_write", kInOrder, h::terminal_write},
    {"terminal_resize", kInOrder, h::terminal_resize},
    {"terminal_close", kInOrder, h::terminal_close},
    {"terminal_restart", kInOrder, h::terminal_restart},
    {"terminal_list", kInOrder, h::terminal_list},
    {"terminal_snapshot", kInOrder, h::terminal_snapshot},
    {"terminal_confirm", kInOrder, h::terminal_confirm},
    {"terminal_set_cwd", kInOrder, h::terminal_set_cwd},
    {"terminal_ack", kInOrder, h::terminal_ack},
    {"settings_get", kInOrder, h::settings_get},
    {"settings_update", kInOrder, h::settings_update},
    {"mcp_list", kInOrder, h::mcp_list},
    {"mcp_connect", kAsTask, h::mcp_connect},
    {"mcp_start", kAsTask, h::mcp_start},
    {"mcp_disconnect", kInOrder, h::mcp_disconnect},
    {"mcp_forget", kInOrder, h::mcp_forget},
    {"mcp_call_tool", kAsTask, h::mcp_call_tool},
    {"app_info", kInOrder, h::app_info},
    {"debug_info", kAsTask, h::debug_info},
    {"agent_status", kAsTask, h::agent_status},
    {"host_identity", kAsTask, h::host_identity},
    {"ai_status", kInOrder, h::ai_status},
    {"ai_activity", kInOrder, h::ai_activity},
    {"ai_confirm", kInOrder, h::ai_confirm},
    {"ai_emergency_stop", kInOrder, h::ai_emergency_stop},
    {"ai_resume_control", kInOrder, h::ai_resume_control},
}};

}  // namespace

// The span views the static table, so it and every row pointer taken from it stay valid for the
// whole run.
std::span<const CommandRow> command_table() { return kCommands; }

// A linear scan comparing each row's name by projection; the match is byte for byte, so
// "Terminal_write" or "ai_status " finds no row and the caller gets nullptr.
const CommandRow* find_command(std::string_view name) {
  const auto found = std::ranges::find(kCommands, name, &CommandRow::name);
  return found == kCommands.end() ? nullptr : &*found;
}

// ordered_json keeps insertion order, so the text always reads {"code":...,"message":...} in that
// order, with ok left false.
CommandReply failure_reply(const common::AppError& error) {
  return {false, common::to_compact(common::ordered_json{{"code", error.code}, {"message", error.message}})};
}

// An unknown name gets the same code as a failing command and differs from one only by its
// message.
CommandReply refused_command_reply() {
  return failure_reply({std::string(common::codes::kCommandFailed), "Command not allowed."});
}

CommandReply run_command(const CommandRow& row, DesktopState& state, const common::json& args) {
  // The handler runs inside an immediately invoked lambda so that a thrown std::exception becomes
  // an ordinary failure result, and both paths reach the same encoding below.
  CommandResult result = [&]() -> CommandResult {
    try {
      return row.run(state, args);
    } catch (const std::exception& error) {
      // The JSON library throws on values it cannot hold; no exception leaves a command.
      return std::unexpected(common::app_error_with_message(common::codes::kCommandFailed, error.what()));
    }
  }();
  // The handler's own error code and message pass through unchanged.
  if (!result) return failure_reply(result.error());
  // Success encodes the value compactly; a handler returning nullptr, as several ai_ commands do,
  // gives the text null.
  return {true, common::to_compact(*result)};
}

}  // namespace velmora::commands
