// The tool catalogue and its "tools/list" items.
#include "control/catalogue.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace velmora::control {
namespace {

using common::json;

// Pins the tool catalogue: its size, order and names, how many tools fall into each risk class,
// the exact compact JSON of chosen tools/list items, how an item's permission, sideEffects and
// confirmation flags follow from its class, and that lookup by name is exact and unknown names are
// classed as needing confirmation.
TEST(Catalogue, EveryToolOnceInOrderWithItsClass) {
  const auto tools = tool_catalogue();
  ASSERT_EQ(tools.size(), kToolCount);
  EXPECT_EQ(tools.front().name, "velmora_app_status");
  EXPECT_EQ(tools[39].name, "velmora_execute");
  EXPECT_EQ(tools.back().name, "velmora_notification");

  std::set<std::string_view> names;
  // Indexed by the enum's numeric value, so the counts assume kRead, kSafe, kConfirm and
  // kDestructive are 0 to 3 in that order.
  int by_class[4] = {};
  for (const auto& spec : tools) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_TRUE(spec.name.starts_with("velmora_")) << spec.name;
    EXPECT_FALSE(spec.description.empty()) << spec.name;
    ++by_class[static_cast<int>(spec.risk)];
  }
  // 48 + 4 + 27 + 4 = 83, so both this tally and the size check pass only if kToolCount is 83.
  EXPECT_EQ(by_class[0], 48);
  EXPECT_EQ(by_class[1], 4);
  EXPECT_EQ(by_class[2], 27);
  EXPECT_EQ(by_class[3], 4);
  for (const auto* name :
       {"velmora_ai_emergency_stop", "velmora_fs_delete", "velmora_git_commit", "velmora_git_push"}) {
    EXPECT_EQ(tool_risk_class(name), RiskClass::kDestructive) << name;
  }
}

TEST(Catalogue, ListItemsAreByteExact) {
  const json tools = list_tools();
  ASSERT_TRUE(tools.is_array());
  ASSERT_EQ(tools.size(), kToolCount);
  // List items follow catalogue order one to one.
  for (std::size_t i = 0; i < kToolCount; ++i) EXPECT_EQ(tools[i]["name"], tool_catalogue()[i].name);

  struct Case {
    std::size_t index;
    std::string expected;
  };
  // The expected strings show keys in alphabetical order, and that destructive velmora_fs_delete
  // at index 50 is listed with permission confirm like any confirm tool.
  const Case kCases[] = {
      {0,
       R"({"confirmation":false,"description":"Application name, version, connection, auth, MCP, workspaces, and connected AI clients.","inputSchema":{"additionalProperties":true,"type":"object"},"name":"velmora_app_status","permission":"read","sideEffects":false})"},
      {10,
       R"({"confirmation":true,"description":"Disconnect one AI session. User processes keep running.","inputSchema":{"properties":{"session_id":{"type":"string"}},"type":"object"},"name":"velmora_mcp_disconnect","permission":"confirm","sideEffects":true})"},
      {20,
       R"({"confirmation":true,"description":"Create a workspace PTY. It appears in the desktop.","inputSchema":{"properties":{"columns":{"type":"integer"},"directory":{"type":"string"},"name":{"type":"string"},"rows":{"type":"integer"},"shell":{"type":"string"}},"type":"object"},"name":"velmora_workspace_create","permission":"confirm","sideEffects":true})"},
      {39,
       R"({"confirmation":false,"description":"Run a command in the workspace's persistent PTY. Later commands see the same shell state.","inputSchema":{"properties":{"command":{"type":"string"},"timeout":{"type":"integer"},"workspace_id":{"type":"string"}},"required":["command"],"type":"object"},"name":"velmora_execute","permission":"safe","sideEffects":true})"},
      {50,
       R"({"confirmation":true,"description":"Delete a file inside the workspace root. Requires confirmation.","inputSchema":{"additionalProperties":true,"type":"object"},"name":"velmora_fs_delete","permission":"confirm","sideEffects":true})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(common::to_compact(tools[c.index]), c.expected);
  }
}

TEST(Catalogue, ItemFlagsFollowTheClass) {
  struct Case {
    RiskClass risk;
    const char* permission;
    bool side_effects;
    bool confirmation;
  };
  const Case kCases[] = {
      {RiskClass::kRead, "read", false, false},
      {RiskClass::kSafe, "safe", true, false},
      {RiskClass::kConfirm, "confirm", true, true},
      {RiskClass::kDestructive, "confirm", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.permission);
    // A schema text that is not JSON yields the bare {"type":"object"} schema.
    const json item = tool_list_item(ToolSpec{"velmora_x", "d", "not json", c.risk});
    EXPECT_EQ(item["permission"], c.permission);
    EXPECT_EQ(item["sideEffects"], c.side_effects);
    EXPECT_EQ(item["confirmation"], c.confirmation);
    EXPECT_EQ(common::to_compact(item["inputSchema"]), R"({"type":"object"})");
  }
}

TEST(Catalogue, LookupIsExact) {
  ASSERT_NE(find_tool("velmora_execute"), nullptr);
  EXPECT_EQ(find_tool("velmora_execute")->risk, RiskClass::kSafe);
  // Case, a trailing space, a bare prefix, the empty name and names absent from the catalogue all
  // miss.
  for (const auto* name : {"VELMORA_APP_STATUS", "velmora_app_status ", "velmora_", "", "velmora_terminal_create",
                           "velmora_ui_show_settings"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_tool(name), nullptr);
    // A missed lookup is classed as confirm, not read, so unknown tools still need confirmation.
    EXPECT_EQ(tool_risk_class(name), RiskClass::kConfirm);
  }
  EXPECT_EQ(tool_risk_class("velmora_app_status"), RiskClass::kRead);
}

}  // namespace
}  // namespace velmora::control
