// Building the shared state: initial values seeded from the settings file.
#include "control/app_state.hpp"

#include <gtest/gtest.h>

#include "control/gate.hpp"
#include "control_fixture.hpp"

namespace velmora::control {
namespace {

using testing::TempHome;

// Builds serving state under a temporary home and checks how it is seeded: the permission level
// comes from aiPermission in the settings file and the MCP switch from aiMcp, falling back to
// confirm and enabled, while the emergency stop is off and every session, lock, history, log and
// terminal container starts empty. The other tests show that set_permission changes what later
// reads return and that two states share no sessions, locks or terminal registry.
TEST(AppState, SeedsPermissionAndMcpSwitchFromSettings) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no settings file
    std::string_view permission;
    bool mcp_enabled;
  };
  // The underscore spelling full_control reads back as full-control, an unknown label such as root
  // falls back to confirm instead of failing, and omitting aiMcp leaves MCP enabled.
  const Case kCases[] = {
      {"no settings file", nullptr, "confirm", true},
      {"full_control", R"({"aiPermission":"full_control"})", "full-control", true},
      {"unknown label", R"({"aiPermission":"root"})", "confirm", true},
      {"read-only", R"({"aiPermission":"read-only"})", "read-only", true},
      {"mcp off", R"({"aiMcp":false})", "confirm", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so each state reads only that case's settings file.
    TempHome home;
    if (c.settings != nullptr) {
      home.write_settings(c.settings);
    }
    const auto state = make_serving_state();
    EXPECT_EQ(current_permission_label(*state), c.permission);
    EXPECT_EQ(state->mcp_enabled.load(), c.mcp_enabled);
    EXPECT_FALSE(state->emergency_stop.load());
    EXPECT_TRUE(state->ai_sessions.with_locked([](auto& m) { return m.empty(); }));
    EXPECT_TRUE(state->workspace_locks.with_locked([](auto& m) { return m.empty(); }));
    EXPECT_TRUE(state->workspace_owners.with_locked([](auto& m) { return m.empty(); }));
    EXPECT_TRUE(state->command_history.with_locked([](auto& q) { return q.empty(); }));
    EXPECT_TRUE(state->audit_log.with_locked([](auto& q) { return q.empty(); }));
    EXPECT_TRUE(state->activity.with_locked([](auto& q) { return q.empty(); }));
    EXPECT_TRUE(state->control_sink.with_locked([](auto& s) { return !s.has_value(); }));
    EXPECT_TRUE(terminal::list_terminals(*state->terminals).empty());
  }
}

TEST(AppState, SetPermissionAppliesToLaterReads) {
  TempHome home;
  const auto state = make_serving_state();
  set_permission(*state, storage::parse_permission_level("safe"));
  EXPECT_EQ(current_permission_label(*state), "safe");
}

TEST(AppState, TwoStatesShareNothingOfTheControlPlane) {
  TempHome home;
  const auto first = make_serving_state();
  const auto second = make_serving_state();
  (void)open_ai_session(*first, "A");
  first->workspace_locks.with_locked([](auto& locks) { locks["ws_1"] = "session_x"; });
  EXPECT_TRUE(list_ai_sessions(*second).empty());
  EXPECT_TRUE(second->workspace_locks.with_locked([](auto& m) { return m.empty(); }));
  // The terminal registries are compared by pointer, so the two states hold distinct objects.
  EXPECT_NE(first->terminals, second->terminals);
}

}  // namespace
}  // namespace velmora::control
