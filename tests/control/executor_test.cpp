// The executor's name table, unknown names and the window requests.
#include "control/internal/executor.hpp"

#include <set>

#include <gtest/gtest.h>

#include "control/catalogue.hpp"
#include "control/internal/tool_table.hpp"
#include "control/results.hpp"
#include "control_fixture.hpp"

namespace velmora::control {
namespace {

using testing::EventRecorder;
using testing::TempHome;

TEST(Executor, TableHoldsTheCatalogueInOrderThenNineMoreNames) {
  const auto routes = tool_table();
  const auto catalogue = tool_catalogue();
  ASSERT_EQ(routes.size(), 92u);
  ASSERT_EQ(catalogue.size(), 83u);
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    EXPECT_EQ(routes[i].name, catalogue[i].name) << i;
  }
  const std::set<std::string_view> extra{
      "velmora_terminal_create", "velmora_terminal_close", "velmora_audit_export",
      "velmora_app_minimize",    "velmora_app_focus",      "velmora_app_shutdown",
      "velmora_app_restart",     "velmora_ui_focus",       "velmora_ui_show_settings"};
  std::set<std::string_view> tail;
  for (std::size_t i = catalogue.size(); i < routes.size(); ++i) {
    tail.insert(routes[i].name);
    EXPECT_EQ(find_tool(routes[i].name), nullptr) << routes[i].name;
  }
  EXPECT_EQ(tail, extra);
}

TEST(Executor, UnknownNamesFailWithInvalidArgument) {
  TempHome home;
  const auto state = make_serving_state();
  const char* kNames[] = {
      "velmora_", "VELMORA_APP_STATUS",  "Velmora_app_version", "velmora_app_version ", " velmora_app_version",
      "",         "velmora_app_versionx"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const auto result = execute_tool(state, "s", "MCP", name, common::json::object());
    EXPECT_EQ(common::to_compact(result),
              std::string(R"({"code":"INVALID_ARGUMENT","message":"Unknown tool )") + name + R"(","success":false})");
  }
}

TEST(Executor, WindowRequestsAnswerByteExactAndRaiseStatus) {
  TempHome home;
  EventRecorder recorder;
  const auto state = make_serving_state();
  recorder.install(*state);
  const char* kNames[] = {"velmora_app_minimize", "velmora_app_focus", "velmora_app_shutdown",
                          "velmora_app_restart",  "velmora_ui_focus",  "velmora_ui_show_settings"};
  std::size_t raised = 0;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const auto result = execute_tool(state, "s", "MCP", name, common::json("not an object"));
    EXPECT_EQ(common::to_compact(result),
              std::string(R"({"note":"The desktop handles window actions. Headless mode keeps the control )"
                          R"(process running.","requested":")") +
                  name + R"(","success":true})");
    EXPECT_EQ(recorder.of_kind<control_events::Status>().size(), ++raised);
  }
}

TEST(Executor, WindowRequestWithoutSinkStillSucceeds) {
  TempHome home;
  const auto state = make_serving_state();
  const auto result = execute_tool(state, "s", "MCP", "velmora_ui_show_settings", common::json::object());
  EXPECT_EQ(
      result,
      (common::json{{"note", "The desktop handles window actions. Headless mode keeps the control process running."},
                    {"requested", "velmora_ui_show_settings"},
                    {"success", true}}));
}

TEST(ToolSuccess, MergesObjectsAndIgnoresOtherValues) {
  struct Case {
    const char* name;
    common::json value;
    common::json expected;
  };
  const Case kCases[] = {
      {"object",
       {{"closed", "ws_1"}, {"filesDeleted", false}},
       {{"closed", "ws_1"}, {"filesDeleted", false}, {"success", true}}},
      {"handler success false wins", {{"success", false}, {"x", 1}}, {{"success", false}, {"x", 1}}},
      {"array", common::json::array({1, 2}), {{"success", true}}},
      {"text", common::json("hello"), {{"success", true}}},
      {"null", common::json(nullptr), {{"success", true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool_success(c.value), c.expected);
  }
}

}  // namespace
}  // namespace velmora::control
