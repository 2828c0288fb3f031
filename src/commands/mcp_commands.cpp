// The external MCP server commands. Until the registry of live servers is
// wired in, every saved server is listed as "saved" and nothing connects.
#include "commands/args.hpp"
#include "commands/internal/handlers.hpp"

namespace velmora::commands::internal {
namespace {

std::unexpected<common::AppError> not_connected() {
  return common::fail(common::codes::kCommandFailed, "MCP server is not connected.");
}

common::ordered_json saved_server_view(const storage::SavedMcp& server) {
  return {{"id", server.id},           {"name", server.name},
          {"command", server.command}, {"args", server.args},
          {"status", "saved"},         {"tools", common::ordered_json::array()},
          {"message", nullptr},        {"running", false}};
}

CommandResult connect_server(DesktopState&, const json&) { return not_connected(); }
CommandResult start_server(DesktopState&, const std::string&) { return not_connected(); }
CommandResult disconnect_server(DesktopState&, const std::string&) { return not_connected(); }
CommandResult forget_server(DesktopState&, const std::string&) { return not_connected(); }
CommandResult call_server_tool(DesktopState&, const json&) { return not_connected(); }

}  // namespace

common::ordered_json mcp_server_views(DesktopState& state) {
  auto views = common::ordered_json::array();
  for (const auto& server : storage::snapshot_settings(*state.storage).mcp_servers) {
    views.push_back(saved_server_view(server));
  }
  return views;
}

CommandResult mcp_list(DesktopState& state, const json&) { return mcp_server_views(state); }

CommandResult mcp_connect(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(request, read_record(args, "request", {"name", "command", "args", "env"}));
  return connect_server(state, request);
}

CommandResult mcp_start(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  return start_server(state, id);
}

CommandResult mcp_disconnect(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  return disconnect_server(state, id);
}

CommandResult mcp_forget(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  return forget_server(state, id);
}

CommandResult mcp_call_tool(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(request,
                     read_record(args, "request", {"id", "name", "arguments", "confirmed", "acknowledgedDanger"}));
  return call_server_tool(state, request);
}

}  // namespace velmora::commands::internal
