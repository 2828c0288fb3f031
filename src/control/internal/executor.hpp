// The tool executor: runs the handler of a tool's row, after the gate.
#pragma once

#include <memory>
#include <string_view>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/catalogue.hpp"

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

// Runs the handler of `tool`'s row (exact, case-sensitive match); an unknown
// name fails with INVALID_ARGUMENT "Unknown tool {}".
[[nodiscard]] common::json execute_tool(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                        std::string_view client, std::string_view tool, const common::json& args);

// The same for a row already looked up (nullptr: `tool` is not accepted).
[[nodiscard]] common::json execute_tool(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                        std::string_view client, const ToolSpec* row, std::string_view tool,
                                        const common::json& args);

}  // namespace velmora::control
