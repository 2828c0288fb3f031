// The command table, the argument readers and the reply encoding.
#include <gtest/gtest.h>

#include "commands/internal/args.hpp"
#include "commands/commands.hpp"

namespace velmora::commands {
namespace {

using common::json;

// The names themselves are checked against the page's (web/src/contract.test.ts).
TEST(CommandTable, FindsEveryRowByItsOwnName) {
  // find_command must return the address of this very row, so a second row with the same name
  // would make the lookup return the first row and fail for the second.
  const auto table = command_table();
  ASSERT_FALSE(table.empty());
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find_command(row.name), &row) << "a name is used twice";
  }
}

TEST(CommandTable, MatchesNamesExactly) {
  using namespace std::string_view_literals;
  // Each name differs from a real one only by case, surrounding space, a trailing newline, being a
  // prefix, an embedded NUL or extra characters; the sv literals keep the NUL and what follows it
  // in the length.
  for (const auto name : {"Terminal_list"sv, "terminal_list "sv, " terminal_list"sv, "TERMINAL_LIST"sv, "terminal"sv,
                          ""sv, "terminal_list\n"sv, "ai_status\0x"sv, "plugin:event|emit"sv, "mcp_list2"sv}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_command(name), nullptr);
  }
}

TEST(CommandTable, CommandsThatCanWaitRunAsTasks) {
  // Those that may wait on a child process, the network or the credential store.
  const std::vector<std::string_view> kTasks = {"session_restore", "auth_login",   "connection_refresh",
                                                "mcp_connect",     "mcp_start",    "mcp_call_tool",
                                                "debug_info",      "agent_status", "host_identity"};
  // Every row not in the list must run in order, so a command that can wait but is left unmarked,
  // or a row marked without need, fails here.
  for (const auto& row : command_table()) {
    SCOPED_TRACE(row.name);
    const bool task = std::ranges::find(kTasks, row.name) != kTasks.end();
    EXPECT_EQ(row.runs, task ? CommandRuns::kAsTask : CommandRuns::kInOrder);
  }
}

// A failure is encoded as exact text, with code before message.
TEST(Replies, FailureIsCodeThenMessage) {
  EXPECT_EQ(failure_reply({"NOT_FOUND", "Terminal not found: x"}),
            (CommandReply{false, R"({"code":"NOT_FOUND","message":"Terminal not found: x"})"}));
  // A refused command uses the COMMAND_FAILED code and a fixed message.
  EXPECT_EQ(refused_command_reply(),
            (CommandReply{false, R"({"code":"COMMAND_FAILED","message":"Command not allowed."})"}));
}

TEST(ArgumentReaders, CheckTypeAndRange) {
  struct Case {
    const char* name;
    json args;
    bool ok;
    std::uint16_t value = 0;
  };
  // These are the bounds of a 16-bit unsigned read: 0 and 65535 pass, while 70000, -1, 1.5, a
  // numeric string, null, a missing key and arguments that are not an object all fail.
  const Case kCases[] = {
      {"zero", {{"n", 0}}, true, 0},
      {"largest", {{"n", 65535}}, true, 65535},
      {"too large", {{"n", 70000}}, false},
      {"negative", {{"n", -1}}, false},
      {"fraction", {{"n", 1.5}}, false},
      {"text", {{"n", "1"}}, false},
      {"null", {{"n", nullptr}}, false},
      {"missing", json::object(), false},
      {"not an object", json::array({1}), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto read = read_u16(c.args, "n");
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, c.value);
    } else {
      // Every failed read reports INVALID_ARGUMENT, the same code the command replies carry.
      EXPECT_EQ(read.error().code, "INVALID_ARGUMENT");
    }
  }
  EXPECT_EQ(read_text({{"id", "a"}}, "id").value(), "a");
  EXPECT_FALSE(read_text({{"id", 1}}, "id").has_value());
  EXPECT_FALSE(read_text(json::object(), "id").has_value());
  // read_flag takes only a JSON boolean; both 1 and "true" are refused.
  EXPECT_EQ(read_flag({{"force", true}}, "force").value(), true);
  EXPECT_FALSE(read_flag({{"force", 1}}, "force").has_value());
  EXPECT_FALSE(read_flag({{"force", "true"}}, "force").has_value());
}

TEST(ArgumentReaders, RecordsAsObjectsOrArrays) {
  // In the object form unknown keys are ignored, and a null shell reads as absent.
  const auto from_object = read_create_terminal_request(
      {{"request", {{"title", "t"}, {"cwd", "/tmp"}, {"unknown", 5}, {"shell", nullptr}}}}, "request");
  ASSERT_TRUE(from_object.has_value());
  EXPECT_EQ(from_object->title, "t");
  EXPECT_EQ(from_object->cwd, "/tmp");
  EXPECT_FALSE(from_object->id.has_value());
  EXPECT_FALSE(from_object->shell.has_value());

  // The array form is positional, with id first and shell fourth; the null third item leaves that
  // field unset.
  const auto from_array = read_create_terminal_request({{"request", {"ws_1", "t", nullptr, "/bin/sh"}}}, "request");
  ASSERT_TRUE(from_array.has_value());
  EXPECT_EQ(from_array->id, "ws_1");
  EXPECT_EQ(from_array->shell, "/bin/sh");

  // A title of the wrong type, an array of five items, a request that is neither an object nor an
  // array, and a missing request are all refused.
  EXPECT_FALSE(read_create_terminal_request({{"request", {{"title", 3}}}}, "request").has_value());
  EXPECT_FALSE(read_create_terminal_request({{"request", {"a", "b", "c", "d", "e"}}}, "request").has_value());
  EXPECT_FALSE(read_create_terminal_request({{"request", "x"}}, "request").has_value());
  EXPECT_FALSE(read_create_terminal_request(json::object(), "request").has_value());
}

TEST(SettingsPatchReader, RefusesWrongTypesAndIncompleteWindows) {
  struct Case {
    const char* name;
    json patch;
    bool ok;
  };
  // Null values leave settings alone and unknown keys are skipped; a window needs width, height
  // and maximized together, x must be a number when present, and width may be fractional; an array
  // of 13 items is too long.
  const Case kCases[] = {
      {"empty", json::object(), true},
      {"nulls leave settings alone", {{"theme", nullptr}, {"fontSize", nullptr}, {"window", nullptr}}, true},
      {"unknown keys ignored", {{"workspaces", json::array()}, {"bogus", 1}}, true},
      {"debug as text", {{"debug", "true"}}, false},
      {"font size out of range", {{"fontSize", 70000}}, false},
      {"font size negative", {{"fontSize", -3}}, false},
      {"window without maximized", {{"window", {{"width", 1}, {"height", 2}}}}, false},
      {"window without width", {{"window", {{"height", 2}, {"maximized", false}}}}, false},
      {"window with text x", {{"window", {{"width", 1}, {"height", 2}, {"maximized", false}, {"x", "1"}}}}, false},
      {"window complete", {{"window", {{"width", 1.5}, {"height", 2}, {"maximized", false}, {"x", 3}}}}, true},
      {"array form", json::array({"light", true, 14}), true},
      {"array too long",
       json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr}),
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_settings_patch({{"patch", c.patch}}, "patch").has_value(), c.ok);
  }
  // In the array form the positions map to theme, debug and fontSize, in that order.
  const auto array_form = read_settings_patch({{"patch", json::array({"light", true, 14})}}, "patch");
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->theme, "light");
  EXPECT_EQ(array_form->debug, true);
  EXPECT_EQ(array_form->font_size, 14);
}

TEST(SettingsPatchRules, ApplyAsTheFrontEndExpects) {
  struct Case {
    const char* name;
    json patch;
    std::function<void(const storage::Settings&)> check;
  };
  // Font sizes clamp to 10 through 22 (8 gives 10, 30 gives 22, 14 stays), and themes match only
  // exact lowercase names; a shell of whitespace, including a no-break space, clears the setting,
  // but a shell with text keeps its padding.
  const Case kCases[] = {
      {"font 8 stores 10", {{"fontSize", 8}}, [](const auto& s) { EXPECT_EQ(s.font_size, 10); }},
      {"font 30 stores 22", {{"fontSize", 30}}, [](const auto& s) { EXPECT_EQ(s.font_size, 22); }},
      {"font 14 stores 14", {{"fontSize", 14}}, [](const auto& s) { EXPECT_EQ(s.font_size, 14); }},
      {"capitalised theme ignored", {{"theme", "Dark"}}, [](const auto& s) { EXPECT_EQ(s.theme, "light"); }},
      {"padded theme ignored", {{"theme", " dark"}}, [](const auto& s) { EXPECT_EQ(s.theme, "light"); }},
      {"dark theme", {{"theme", "dark"}}, [](const auto& s) { EXPECT_EQ(s.theme, "dark"); }},
      {"blank shell clears", {{"shell", " \t\u00a0"}}, [](const auto& s) { EXPECT_FALSE(s.shell.has_value()); }},
      {"shell kept untrimmed", {{"shell", " /bin/zsh "}}, [](const auto& s) { EXPECT_EQ(s.shell, " /bin/zsh "); }},
      {"blank directory clears", {{"defaultCwd", ""}}, [](const auto& s) { EXPECT_FALSE(s.default_cwd.has_value()); }},
      {"empty workspace clears",
       {{"activeWorkspace", ""}},
       [](const auto& s) { EXPECT_FALSE(s.active_workspace.has_value()); }},
      {"blank workspace kept", {{"activeWorkspace", " "}}, [](const auto& s) { EXPECT_EQ(s.active_workspace, " "); }},
      {"permission alias ignored",
       {{"aiPermission", "readonly"}},
       [](const auto& s) { EXPECT_EQ(s.ai_permission, "safe"); }},
      {"permission label set",
       {{"aiPermission", "full-control"}},
       [](const auto& s) { EXPECT_EQ(s.ai_permission, "full-control"); }},
      {"window replaced whole",
       {{"window", {{"width", 1000}, {"height", 700}, {"maximized", true}}}},
       [](const auto& s) {
         // A new window value replaces the stored one whole, so the base x and y of 10 and 20
         // become empty instead of being kept.
         EXPECT_EQ(s.window, (storage::WindowSettings{1000, 700, std::nullopt, std::nullopt, true}));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same filled-in settings, so each check shows both what changed
    // and what an ignored value left alone.
    storage::Settings settings;
    settings.theme = "light";
    settings.shell = "/bin/bash";
    settings.default_cwd = "/tmp";
    settings.active_workspace = "ws";
    settings.ai_permission = "safe";
    settings.window = {1280, 800, 10, 20, false};
    const auto patch = read_settings_patch({{"patch", c.patch}}, "patch");
    ASSERT_TRUE(patch.has_value());
    // Reading and applying are separate steps: the reader accepts any value of the right type, and
    // apply decides what that value does to the stored setting, such as ignoring "Dark" or
    // clearing on an empty string.
    apply_settings_patch(settings, *patch);
    c.check(settings);
  }
}

}  // namespace
}  // namespace velmora::commands
