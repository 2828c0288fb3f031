// The tool executor: runs the handler of a tool's row, after the gate.
#pragma once

#include <memory>
#include <string_view>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/catalogue.hpp"
#include "control/results.hpp"

namespace velmora::control {

// One call as a handler sees it. Arguments that are not an object count as an
// object with no members.
struct ToolCall {
  const std::shared_ptr<AppState>& state;
  std::string_view session_id;
  std::string_view client;
  std::string_view tool;  // the name as called
  const common::json& args;
  // The row that routed the call; handlers shared by several names tell them
  // apart by it. Always set by the executor.
  const ToolSpec* row = nullptr;
};

// Runs the handler of `row` (nullptr: `tool` is not accepted, which fails with
// INVALID_ARGUMENT "Unknown tool {}").
[[nodiscard]] ToolOutcome run_tool(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                   std::string_view client, const ToolSpec* row, std::string_view tool,
                                   const common::json& args);

// The result a caller sees for an outcome of `row`'s handler.
[[nodiscard]] ToolResult tool_result_of(const ToolSpec* row, ToolOutcome outcome);

// Runs the handler of `tool`'s row (exact, case-sensitive match) and returns the
// result a caller sees.
[[nodiscard]] common::json execute_tool(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                        std::string_view client, std::string_view tool, const common::json& args);

// The same for a row already looked up (nullptr: `tool` is not accepted).
[[nodiscard]] common::json execute_tool(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                        std::string_view client, const ToolSpec* row, std::string_view tool,
                                        const common::json& args);

}  // namespace velmora::control
