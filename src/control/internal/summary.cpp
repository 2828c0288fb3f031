// The one-line summaries of tool calls, each shaped by its row's summary rule.
#include "control/internal/summary.hpp"

#include "control/internal/command_line.hpp"
#include "control/internal/tool_table.hpp"

namespace velmora::control {

using common::json;

namespace {

const std::string* string_member(const json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool has_member(const json& arguments, std::string_view key) {
  return arguments.is_object() && arguments.contains(key);
}

// Of two alternative keys the first present decides, whatever its value.
const std::string* alternative_member(const json& arguments, std::string_view first, std::string_view second) {
  return has_member(arguments, first) ? string_member(arguments, first) : string_member(arguments, second);
}

std::string with_tool(std::string_view tool, std::string_view subject) {
  std::string text(tool);
  text += ' ';
  text += subject;
  return text;
}

std::string path_summary(std::string_view tool, const json& arguments) {
  if (const auto* path = string_member(arguments, "path")) return with_tool(tool, *path);
  return std::string(tool);
}

// The commit line the git tool would type, when the message passes its check.
std::string commit_summary(std::string_view tool, const json& arguments) {
  const auto* message = string_member(arguments, "message");
  if (message == nullptr) return std::string(tool);
  const auto line = commit_command_line(*message);
  if (!line) return std::string(tool);
  return with_tool(tool, *line);
}

// What a workspace is asked to be: its name and directory, as given.
std::string workspace_summary(const json& arguments) {
  std::string text;
  if (const auto* name = string_member(arguments, "name")) text = "name \"" + *name + "\"";
  if (const auto* directory = alternative_member(arguments, "directory", "cwd")) {
    if (!text.empty()) text += ", ";
    text += "directory " + *directory;
  }
  return text.empty() ? std::string("default name and directory") : text;
}

}  // namespace

std::string summarize_call(const ToolSpec* row, std::string_view tool, const json& arguments) {
  switch (row != nullptr ? row->summary : ToolSummary::kPath) {
    case ToolSummary::kCommand:
      if (const auto* command = string_member(arguments, "command")) return *command;
      return path_summary(tool, arguments);
    case ToolSummary::kWrittenData:
      if (const auto* data = alternative_member(arguments, "data", "command")) return *data;
      return std::string(tool);
    case ToolSummary::kFixedCommand:
      return with_tool(tool, row->command_line);
    case ToolSummary::kCommitMessage:
      return commit_summary(tool, arguments);
    case ToolSummary::kDirectory:
      if (const auto* directory = alternative_member(arguments, "directory", "cwd")) {
        return "cd " + shell_quote(*directory);
      }
      return std::string(tool);
    case ToolSummary::kMessage:
      if (const auto* message = string_member(arguments, "message")) return with_tool(tool, *message);
      return std::string(tool);
    case ToolSummary::kWorkspace:
      return workspace_summary(arguments);
    case ToolSummary::kPath:
      return path_summary(tool, arguments);
  }
  return std::string(tool);
}

std::string summarize_arguments(std::string_view tool, const json& arguments) {
  return summarize_call(find_tool_row(tool), tool, arguments);
}

}  // namespace velmora::control
