// The tool table checked against itself and against the real gate and shells:
// every row can run, nothing reaches a terminal during an emergency stop, and a
// summary shows the line the tool really types.
#include "control/internal/tool_table.hpp"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "control/catalogue.hpp"
#include "control/gate.hpp"
#include "control/internal/classify.hpp"
#include "control/internal/git_tools.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/summary.hpp"
#include "support/process.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

namespace fs = std::filesystem;
using common::json;
using namespace std::chrono_literals;

// Summary rules that put a typed line in front of the user.
bool summary_shows_typed_line(ToolSummary summary) {
  switch (summary) {
    case ToolSummary::kCommand:
    case ToolSummary::kWrittenData:
    case ToolSummary::kFixedCommand:
    case ToolSummary::kCommitMessage:
    case ToolSummary::kDirectory:
      return true;
    case ToolSummary::kPath:
    case ToolSummary::kMessage:
    case ToolSummary::kWorkspace:
      return false;
  }
  return false;
}

// Whether a schema that lists its properties lists `member`.
bool schema_lists(std::string_view schema_text, std::string_view member) {
  const json schema = json::parse(schema_text);
  return !schema.contains("properties") || schema["properties"].contains(member);
}

TEST(ToolTable, RowsAgreeWithEachOther) {
  const auto rows = tool_table();
  ASSERT_EQ(rows.size(), 92u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ToolSpec& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(row.name.starts_with("velmora_"));
    EXPECT_NE(row.handler, nullptr);
    EXPECT_EQ(find_tool_row(row.name), &row);

    // tools/list serves the advertised rows, and only those, in table order.
    EXPECT_EQ(row.has(kAdvertised), i < kToolCount);
    EXPECT_EQ(find_tool(row.name), row.has(kAdvertised) ? &row : nullptr);
    if (row.has(kAdvertised)) {
      EXPECT_FALSE(row.description.empty());
    } else {
      EXPECT_EQ(row.risk, RiskClass::kConfirm);
      EXPECT_EQ(tool_risk_class(row.name), RiskClass::kConfirm);
    }

    // A tool whose summary shows a typed line types it, so the stop must hold it.
    if (summary_shows_typed_line(row.summary)) {
      EXPECT_TRUE(row.has(kTypesIntoTerminal));
    }
    // What passes a lock, the pause or the MCP switch never types into a terminal.
    if (row.has(kPassesLocks | kPassesPause | kPassesMcpSwitch)) {
      EXPECT_FALSE(row.has(kTypesIntoTerminal));
    }
    if (row.has(kPassesLocks)) {
      EXPECT_EQ(row.risk, RiskClass::kRead);
    }
    // What finds its workspace by path has a root, and a file lies inside one;
    // only a raw write is weighed by the terminal's state.
    if (row.has(kWorksOnFiles) || !row.file.empty()) {
      EXPECT_FALSE(row.root.empty());
    }
    // Only a tool that changes nothing may reach past its root, and only a
    // delete takes a link for the file itself.
    if (!row.file.empty()) {
      EXPECT_EQ(row.file.access == FileAccess::kRead, row.risk == RiskClass::kRead);
      EXPECT_EQ(row.file.access == FileAccess::kRemove, row.handler == &handle_fs_delete);
    }
    // Every call may name its workspace, the same way.
    EXPECT_EQ(row.workspace_id.member, kWorkspaceIdArgument.member);
    EXPECT_EQ(row.workspace_id.alternative, kWorkspaceIdArgument.alternative);
    EXPECT_EQ(!row.closed_session.empty(), row.handler == &handle_session_disconnect);
    EXPECT_EQ(row.has(kWritesRawInput), row.summary == ToolSummary::kWrittenData);

    // Shared handlers find what tells their names apart in the row.
    const bool fixed = row.summary == ToolSummary::kFixedCommand;
    EXPECT_EQ(fixed, !row.command_line.empty());
    EXPECT_EQ(fixed, row.handler == &handle_git_command);
    EXPECT_EQ(git_command_line(row.name), fixed ? std::optional(row.command_line) : std::nullopt);
    EXPECT_EQ(row.project_mode.has_value(), row.handler == &handle_project_command);
    if (row.has(kReadsClipboard)) {
      EXPECT_EQ(row.handler, &handle_capture_refusal);
    }
    // Only the status snapshot is served as it is.
    EXPECT_EQ(row.has(kWholeResult), row.handler == &handle_status_snapshot);

    // A tool that runs the AI's own text is weighed by that text, from the
    // argument its schema takes; no other tool is.
    const bool runs_given_text = row.summary == ToolSummary::kCommand || row.summary == ToolSummary::kWrittenData;
    EXPECT_EQ(!row.shell_text.empty(), runs_given_text);
    const json privileged{{"command", "sudo id"}, {"data", "sudo id\r"}};
    if (row.shell_text.empty()) {
      EXPECT_EQ(call_risk_class(&row, privileged), row.risk);
      continue;
    }
    EXPECT_TRUE(row.has(kTypesIntoTerminal));
    EXPECT_TRUE(schema_lists(row.input_schema, row.shell_text.member));
    EXPECT_EQ(call_risk_class(&row, json{{row.shell_text.member, "sudo id"}}), RiskClass::kDestructive);
    EXPECT_EQ(call_risk_class(&row, json{{row.shell_text.member, "pwd"}}), RiskClass::kRead);
    if (row.shell_text.only_when_given) {
      EXPECT_EQ(call_risk_class(&row, json::object()), row.risk);
    }
    if (!row.shell_text.alternative.empty()) {
      EXPECT_EQ(call_risk_class(&row, json{{row.shell_text.alternative, "sudo id"}}), RiskClass::kDestructive);
    }
  }
}

class ToolTableTest : public testing::WorkspaceTest {
 protected:
  static constexpr std::string_view kStopMarker = "ZQSTOPPED";

  // Arguments that every tool reads as something to do in the workspace: a
  // class-0 command, so only the stop itself can hold a run tool back.
  static json busy_arguments(const std::string& id, const fs::path& directory) {
    const std::string command = "echo " + std::string(kStopMarker);
    return json{{"workspace_id", id},
                {"command", command},
                {"data", command + "\r"},
                {"message", "Table run"},
                {"directory", directory.string()},
                {"path", "notes.txt"},
                {"timeout", 60000}};
  }
};

TEST_F(ToolTableTest, NothingReachesATerminalDuringAnEmergencyStop) {
  const std::string id = create_workspace();
  ASSERT_FALSE(id.empty());
  const json args = busy_arguments(id, home.root());
  emergency_stop(*state);

  for (const auto level : {storage::PermissionLevel::kReadOnly, storage::PermissionLevel::kSafe,
                           storage::PermissionLevel::kConfirm, storage::PermissionLevel::kFullControl}) {
    set_permission(*state, level);
    for (const ToolSpec& row : tool_table()) {
      SCOPED_TRACE(std::string(row.name) + " at level " + std::to_string(static_cast<int>(level)));
      const json result = gate_tool_call(state, kSession, row.name, args, 200ms);
      if (row.has(kTypesIntoTerminal)) {
        EXPECT_EQ(common::to_compact(result),
                  R"({"code":"AI_DISABLED","message":"AI control is stopped. The terminal is still available.",)"
                  R"("success":false})");
      }
    }
  }

  // Whatever was typed before this command has been read by the shell once its
  // own output is back.
  state->emergency_stop.store(false);
  const json done = run(id, "echo ZQDONE");
  ASSERT_EQ(done["exit_code"], 0) << done.dump();
  const std::string output = retained_output(id);
  EXPECT_NE(output.find("ZQDONE"), std::string::npos);
  EXPECT_EQ(output.find(kStopMarker), std::string::npos) << output;
}

TEST_F(ToolTableTest, SummariesShowTheLineTheToolTypes) {
  const fs::path repo = home.root() / "repo";
  fs::create_directories(repo);
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"init", "-q", "-b", "main"}, {"config", "core.pager", "cat"}, {"config", "color.ui", "false"}}) {
    std::vector<std::string> full{"-C", repo.string()};
    full.insert(full.end(), step.begin(), step.end());
    ASSERT_EQ(velmora::testing::run_process("/usr/bin/git", full, {"HOME=" + home.root().string()}).status, 0);
  }
  const std::string id = create_workspace("/bin/bash", {{"directory", repo.string()}});
  ASSERT_FALSE(id.empty());
  const json args = busy_arguments(id, repo);

  std::size_t checked = 0;
  for (const ToolSpec& row : tool_table()) {
    if (row.summary == ToolSummary::kPath || row.summary == ToolSummary::kMessage ||
        row.summary == ToolSummary::kWrittenData || row.summary == ToolSummary::kWorkspace) {
      continue;
    }
    SCOPED_TRACE(row.name);
    const json result = execute_tool(state, kSession, kClient, row.name, args);
    ASSERT_TRUE(result.contains("command")) << result.dump();
    const std::string typed = result["command"];
    const std::string summary = summarize_arguments(row.name, args);
    if (row.summary == ToolSummary::kCommand || row.summary == ToolSummary::kDirectory) {
      EXPECT_EQ(summary, typed);
    } else {
      EXPECT_EQ(summary, std::string(row.name) + " " + typed);
    }
    // In the foreground, the shell's echo of the line, apart from the banner's.
    if (result.contains("output")) {
      std::string output = result["output"];
      const std::string banner = "[AI] " + typed;
      if (const auto at = output.find(banner); at != std::string::npos) output.erase(at, banner.size());
      EXPECT_NE(output.find(typed), std::string::npos) << output;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 11u);  // three run tools, six git lines, the commit, the cd

  // The terminal write shows the bytes it writes, and the shell runs them.
  const json write_args{{"workspace_id", id}, {"data", "printf 'ZQ%s\\n' WRITTEN\r"}};
  const json written = execute_tool(state, kSession, kClient, "velmora_terminal_write", write_args);
  ASSERT_EQ(written["success"], true) << written.dump();
  EXPECT_EQ(written["written"], true) << written.dump();
  EXPECT_EQ(summarize_arguments("velmora_terminal_write", write_args), "printf 'ZQ%s\\n' WRITTEN\r");
  EXPECT_TRUE(testing::wait_until([&] { return retained_output(id).find("ZQWRITTEN") != std::string::npos; }));
}

}  // namespace
}  // namespace velmora::control
