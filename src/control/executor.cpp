// The tool executor: routing by the tool table, and the window and application requests.
#include "control/internal/executor.hpp"

#include <fmt/format.h>

#include "common/error.hpp"
#include "control/events.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/tool_table.hpp"
#include "control/results.hpp"

namespace velmora::control {

ToolOutcome handle_window_request(const ToolCall& call) {
  // The status event carries no payload. With no sink installed it is dropped, and the call still
  // succeeds with the note below.
  emit_control_event(*call.state, control_events::Status{});
  return common::json{{"requested", call.tool},
                      {"note", "The desktop handles window actions. Headless mode keeps the control process running."}};
}

ToolOutcome run_tool(const std::shared_ptr<AppState>& state, std::string_view session_id, std::string_view client,
                     const ResolvedCall& call) {
  // A name with no row and a row with no handler both fail the same way as an unknown name.
  if (call.row == nullptr || call.row->handler == nullptr) {
    return common::fail(common::codes::kInvalidArgument, fmt::format("Unknown tool {}", call.tool));
  }
  return call.row->handler(ToolCall{state, session_id, client, call, call.tool, call.args, call.row});
}

ToolResult tool_result_of(const ToolSpec* row, ToolOutcome outcome) {
  // A null row, as for an unknown name, gets the merged payload form.
  const bool whole = row != nullptr && row->has(kWholeResult);
  return tool_result(std::move(outcome), whole ? PayloadForm::kWhole : PayloadForm::kMerged);
}

common::json execute_tool(const std::shared_ptr<AppState>& state, std::string_view session_id, std::string_view client,
                          std::string_view tool, const common::json& args) {
  // The row is looked up by its exact name; a miss passes a null row, which run_tool rejects as an
  // unknown tool.
  return execute_tool(state, session_id, client, find_tool_row(tool), tool, args);
}

common::json execute_tool(const std::shared_ptr<AppState>& state, std::string_view session_id, std::string_view client,
                          const ToolSpec* row, std::string_view tool, const common::json& args) {
  const CallPaths call_paths;
  // Arguments and paths are resolved on the call before the handler runs, so handlers read the
  // resolved file target. The state must be non-null because it is dereferenced here.
  ResolvedCall call = resolve_call(*state, row, tool, args);
  resolve_paths(*state, call);
  return tool_result_of(row, run_tool(state, session_id, client, call));
}

}  // namespace velmora::control
