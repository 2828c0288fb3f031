// The external MCP server commands: each reads its arguments and makes one
// call into the desktop's registry of live servers.
#include <fmt/format.h>

#include "commands/internal/args.hpp"
#include "commands/internal/handlers.hpp"

namespace velmora::commands::internal {
namespace {

// The page's "request" record. Its reader's text becomes an argument error in
// the form the other readers give, naming the argument.
template <typename Record>
common::Result<Record> read_request(const json& args, std::initializer_list<std::string_view> fields,
                                    common::Result<Record> (*reader)(const json&)) {
  constexpr std::string_view kKey = "request";
  VELMORA_TRY_ASSIGN(record, read_record(args, kKey, fields));
  auto request = reader(record);
  if (!request) {
    return std::unexpected(common::app_error_with_message(
        common::codes::kInvalidArgument, fmt::format("invalid argument `{}`: {}", kKey, request.error().message)));
  }
  return std::move(*request);
}

}  // namespace

CommandResult mcp_list(DesktopState& state, const json&) { return state.mcp->mcp_list(); }

CommandResult mcp_connect(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(request, read_request(args, {"name", "command", "args", "env"}, read_mcp_connect_request));
  return state.mcp->mcp_connect(request);
}

CommandResult mcp_start(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  return state.mcp->mcp_start(id);
}

CommandResult mcp_disconnect(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  return state.mcp->mcp_disconnect(id);
}

CommandResult mcp_forget(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  return state.mcp->mcp_forget(id);
}

CommandResult mcp_call_tool(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(request, read_request(args, {"id", "name", "arguments", "confirmed", "acknowledgedDanger"},
                                           read_mcp_call_request));
  return state.mcp->mcp_call_tool(request);
}

}  // namespace velmora::commands::internal
