// The tool executor: runs the handler of a tool's row, after the gate.
#pragma once

#include <memory>
#include <string_view>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/catalogue.hpp"
#include "control/internal/resolved_call.hpp"
#include "control/results.hpp"

namespace velmora::control {

// One call as a handler sees it. The workspace, the root, the file, the
// directory and the shell text come resolved in `resolved`; `args` is there for
// the tool's own members (a count, a message, a name).
struct ToolCall {
  const std::shared_ptr<AppState>& state;
  std::string_view session_id;
  std::string_view client;
  const ResolvedCall& resolved;
  std::string_view tool;     // the name as called
  const common::json& args;  // an object: arguments that are not one count as one with no members
  // The row that routed the call; handlers shared by several names tell them
  // apart by it. Always set by the executor.
  const ToolSpec* row = nullptr;
};

// Runs the handler of the call's row (nullptr: the name is not accepted, which
// fails with INVALID_ARGUMENT "Unknown tool {}"). Its paths are resolved.
[[nodiscard]] ToolOutcome run_tool(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                   std::string_view client, const ResolvedCall& call);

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
