// Runs one tool handler the way the executor does: the call's arguments read
// by its row and its workspace and root resolved first.
#pragma once

#include <memory>
#include <string_view>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/internal/executor.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/resolved_call.hpp"
#include "control/internal/tool_table.hpp"

namespace velmora::control::testing {

// The row of `tool`, else the first row routed to `handler`.
inline const ToolSpec* row_for(ToolHandler handler, std::string_view tool) {
  if (const ToolSpec* row = find_tool_row(tool)) return row;
  for (const auto& row : tool_table()) {
    if (row.handler == handler) return &row;
  }
  return nullptr;
}

inline ToolOutcome run_handler(ToolHandler handler, const std::shared_ptr<AppState>& state, std::string_view session,
                               std::string_view client, std::string_view tool, const common::json& args) {
  const CallPaths call_paths;
  ResolvedCall resolved = resolve_call(*state, row_for(handler, tool), tool, args);
  resolve_paths(*state, resolved);
  return handler(ToolCall{state, session, client, resolved, resolved.tool, resolved.args, resolved.row});
}

}  // namespace velmora::control::testing
