// The git tools: fixed git lines and commits typed into the workspace terminal
// through the command runner. Nothing here parses git's output: the answer is
// the runner's, with git's exit code and redacted output.
#include "control/internal/git_tools.hpp"

#include "control/catalogue.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/tool_table.hpp"
#include "control/internal/tool_args.hpp"
#include "control/results.hpp"
#include "control/internal/runner.hpp"

namespace velmora::control {
namespace {

using common::json;

bool types_fixed_line(const ToolSpec* row) { return row != nullptr && row->summary == ToolSummary::kFixedCommand; }

}  // namespace

std::optional<std::string_view> git_command_line(std::string_view tool) {
  const ToolSpec* row = find_tool_row(tool);
  if (!types_fixed_line(row)) return std::nullopt;
  return row->command_line;
}

ToolOutcome handle_git_command(const ToolCall& call) {
  if (!types_fixed_line(call.row)) {
    return common::fail(common::codes::kInvalidArgument, "Unknown tool " + std::string(call.tool));
  }
  return run_command(call, call.row->command_line, RunMode::kForeground);
}

ToolOutcome handle_git_commit(const ToolCall& call) {
  const auto message = internal::string_member(call.args, "message").value_or(std::string());
  VELMORA_TRY_ASSIGN(line, commit_command_line(message));
  return run_command(call, line, RunMode::kForeground);
}

}  // namespace velmora::control
