// The one-line summaries of tool calls, each shaped by its row's summary rule.
#include "control/internal/summary.hpp"

#include "control/internal/command_line.hpp"
#include "control/internal/tool_args.hpp"
#include "control/internal/tool_table.hpp"

namespace velmora::control {

using common::json;
using internal::string_member;

namespace {

// Joins with one space: tool "read" and subject "a.txt" give "read a.txt".
std::string with_tool(std::string_view tool, std::string_view subject) {
  std::string text(tool);
  text += ' ';
  text += subject;
  return text;
}

// Falls back to the bare tool name when "path" is missing or is not a JSON string.
std::string path_summary(std::string_view tool, const json& arguments) {
  if (const auto path = string_member(arguments, "path")) return with_tool(tool, *path);
  return std::string(tool);
}

// The commit line the git tool would type, when the message passes its check.
std::string commit_summary(std::string_view tool, const json& arguments) {
  const auto message = string_member(arguments, "message");
  if (!message) return std::string(tool);
  // commit_command_line gives nothing when the message fails the git tool's check, so such a call
  // is summarized by its name alone.
  const auto line = commit_command_line(*message);
  if (!line) return std::string(tool);
  return with_tool(tool, *line);
}

// What a workspace is asked to be: its name and directory, as given.
std::string workspace_summary(const json& arguments, const CallArguments& given) {
  std::string text;
  // Name "api" and directory "/srv" give `name "api", directory /srv`; either one alone drops the
  // comma.
  if (const auto name = string_member(arguments, "name")) text = "name \"" + *name + "\"";
  if (given.directory) {
    if (!text.empty()) text += ", ";
    text += "directory " + *given.directory;
  }
  return text.empty() ? std::string("default name and directory") : text;
}

}  // namespace

std::string summarize_call(const ToolSpec* row, std::string_view tool, const json& arguments,
                           const CallArguments& given) {
  // A null row takes the path rule, so the kFixedCommand case below can dereference row without a
  // check.
  switch (row != nullptr ? row->summary : ToolSummary::kPath) {
    case ToolSummary::kCommand:
      // Text read from the alternative member is not shown as the command; such calls fall back to
      // the path summary.
      if (given.shell_text && given.shell_text_from(row)) return *given.shell_text;
      return path_summary(tool, arguments);
    case ToolSummary::kWrittenData:
      if (given.shell_text) return *given.shell_text;
      return std::string(tool);
    case ToolSummary::kFixedCommand:
      return with_tool(tool, row->command_line);
    case ToolSummary::kCommitMessage:
      return commit_summary(tool, arguments);
    case ToolSummary::kDirectory:
      // Quoted so that the summary reads as the cd command a shell would take.
      if (given.directory) return "cd " + shell_quote(*given.directory);
      return std::string(tool);
    case ToolSummary::kMessage:
      if (const auto message = string_member(arguments, "message")) return with_tool(tool, *message);
      return std::string(tool);
    case ToolSummary::kWorkspace:
      return workspace_summary(arguments, given);
    case ToolSummary::kPath:
      return path_summary(tool, arguments);
  }
  // Reached only for a summary value outside the enumerators.
  return std::string(tool);
}

std::string summarize_arguments(std::string_view tool, const json& arguments) {
  const ToolSpec* row = find_tool_row(tool);
  // `given` is built with read_call_arguments for the row found, as summarize_call expects.
  return summarize_call(row, tool, arguments, read_call_arguments(row, arguments));
}

}  // namespace velmora::control
