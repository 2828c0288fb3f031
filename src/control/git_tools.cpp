// The git tools: fixed git lines and commits typed into the workspace terminal
// through the command runner. Nothing here parses git's output: the answer is
// the runner's, with git's exit code and redacted output.
#include "control/git_tools.hpp"

#include <array>

#include "common/text.hpp"
#include "control/handlers.hpp"
#include "control/internal/tool_args.hpp"
#include "control/results.hpp"
#include "control/runner.hpp"

namespace velmora::control {
namespace {

using common::json;

struct GitRow {
  std::string_view tool;
  std::string_view line;
};

constexpr std::array kGitLines{
    GitRow{"velmora_git_status", "git status --short --branch"},
    GitRow{"velmora_git_diff", "git diff --stat"},
    GitRow{"velmora_git_log", "git log -5 --oneline"},
    GitRow{"velmora_git_branch_list", "git branch --list"},
    GitRow{"velmora_git_remote", "git remote -v"},
    GitRow{"velmora_git_push", "git push"},
};

// C0 controls, DEL, and C1 controls (U+0080..U+009F, encoded C2 80..C2 9F in
// valid UTF-8). Any of them would reach the line editor as a key.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string_view> git_command_line(std::string_view tool) {
  for (const auto& row : kGitLines) {
    if (row.tool == tool) return row.line;
  }
  return std::nullopt;
}

common::Result<std::string> commit_command_line(std::string_view message) {
  const std::string_view trimmed = common::trim_view(message);
  const bool usable = !trimmed.empty() && trimmed.find('\'') == std::string_view::npos &&
                      common::is_valid_utf8(trimmed) && !has_control_character(trimmed);
  if (!usable) return common::fail(common::codes::kInvalidArgument, kBadCommitMessageText);
  return "git commit -m " + shell_quote(trimmed);
}

json handle_git_command(const ToolCall& call) {
  const auto line = git_command_line(call.tool);
  if (!line) return tool_error(common::codes::kInvalidArgument, "Unknown tool " + std::string(call.tool));
  return run_tool_command(call, *line, RunMode::kForeground);
}

json handle_git_commit(const ToolCall& call) {
  const auto message = internal::string_member(call.args, "message").value_or(std::string());
  auto line = commit_command_line(message);
  if (!line) return tool_error(line.error());
  return run_tool_command(call, *line, RunMode::kForeground);
}

}  // namespace velmora::control
