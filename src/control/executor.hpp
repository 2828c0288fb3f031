// The tool executor: one table from tool name to handler, run after the gate.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "common/json.hpp"
#include "control/app_state.hpp"

namespace velmora::control {

// One call as a handler sees it. Arguments that are not an object count as an
// object with no members.
struct ToolCall {
  const std::shared_ptr<AppState>& state;
  std::string_view session_id;
  std::string_view client;
  std::string_view tool;  // the name as called
  const common::json& args;
};

// Returns a ToolResult (tool_success / tool_error / a whole result object).
using ToolHandler = common::json (*)(const ToolCall& call);

struct ToolRoute {
  std::string_view name;
  ToolHandler handler;  // nullptr: not built, answers like an unknown name
};

// The 92 names the executor knows, catalogue order then the nine extra names.
[[nodiscard]] std::span<const ToolRoute> tool_routes();

// Runs the handler of `tool` (exact, case-sensitive match); an unknown name
// fails with INVALID_ARGUMENT "Unknown tool {}".
[[nodiscard]] common::json execute_tool(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                        std::string_view client, std::string_view tool, const common::json& args);

}  // namespace velmora::control
