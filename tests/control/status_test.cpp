// The status snapshot and the control tools, called through the gate.
#include "control/status.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "control/events.hpp"
#include "control/gate.hpp"
#include "control/internal/handlers.hpp"
#include "control_fixture.hpp"
#include "handler_call.hpp"

namespace velmora::control {
namespace {

using testing::EventRecorder;
using testing::TempHome;

struct StatusFixture : ::testing::Test {
  TempHome home;
  EventRecorder recorder;
  std::shared_ptr<AppState> state;

  void SetUp() override {
    state = make_serving_state();
    recorder.install(*state);
    // Full control runs every class-2 control tool without asking.
    set_permission(*state, storage::parse_permission_level("full-control"));
  }
  common::json call(std::string_view session, std::string_view tool, const common::json& args = {}) {
    return gate_tool_call(state, session, tool, args);
  }
};

TEST_F(StatusFixture, SnapshotOfAFreshServer) {
  const auto snapshot = build_status_snapshot(*state);
  std::vector<std::string> keys;
  for (const auto& item : snapshot.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"arch", "authenticated", "clients", "computerName", "connection", "controlApi",
                                      "emergencyStop", "mcp", "mcpEndpoint", "mcpRunning", "name", "network", "os",
                                      "permission", "remote", "serverName", "version", "workspaces"}));
  EXPECT_EQ(snapshot["name"], "Velmora");
  EXPECT_EQ(snapshot["version"], "0.1.0");
  EXPECT_EQ(snapshot["controlApi"], "1");
  EXPECT_EQ(snapshot["mcp"], "2024-11-05");
  EXPECT_EQ(snapshot["os"], "linux");
  EXPECT_TRUE(snapshot["arch"] == "x86_64" || snapshot["arch"] == "aarch64");
  EXPECT_EQ(common::to_compact(snapshot["connection"]),
            R"({"checkedAt":null,"detail":"Checking connectivity","internet":"CHECKING","state":"CHECKING",)"
            R"("tavrin":"UNKNOWN"})");
  EXPECT_EQ(snapshot["authenticated"], false);
  EXPECT_EQ(snapshot["mcpRunning"], true);
  EXPECT_EQ(snapshot["mcpEndpoint"], "127.0.0.1:47823");
  EXPECT_EQ(snapshot["remote"], false);
  EXPECT_EQ(snapshot["permission"], "full-control");
  EXPECT_EQ(snapshot["emergencyStop"], false);
  EXPECT_EQ(snapshot["workspaces"], 0);
  EXPECT_EQ(snapshot["clients"], common::json::array());
  EXPECT_TRUE(snapshot["computerName"].is_string());
  EXPECT_FALSE(snapshot["serverName"].get<std::string>().empty());
  EXPECT_TRUE(snapshot["network"].is_string());
  EXPECT_FALSE(snapshot.contains("success"));
}

TEST_F(StatusFixture, SnapshotCountsTerminalsAndClients) {
  const std::string session = open_ai_session(*state, "Claude");
  terminal::CreateTerminalRequest request;
  request.cwd = home.root().string();
  const auto created = terminal::create_terminal(*state->terminals, request);
  ASSERT_TRUE(created.has_value()) << created.error().message;

  const auto snapshot = call(session, "velmora_status");
  EXPECT_EQ(snapshot["workspaces"], 1);
  ASSERT_EQ(snapshot["clients"].size(), 1u);
  EXPECT_EQ(common::to_compact(snapshot["clients"][0]),
            R"({"client":"Claude","connectedAt":)" + snapshot["clients"][0]["connectedAt"].dump() +
                R"(,"paused":false,"permission":"full-control","sessionId":")" + session + R"("})");
  EXPECT_EQ(call(session, "velmora_app_status")["workspaces"], 1);
  terminal::shutdown_all_terminals(*state->terminals);
}

TEST_F(StatusFixture, VersionSettingsAndHealth) {
  EXPECT_EQ(
      call("s", "velmora_app_version"),
      (common::json{
          {"success", true}, {"version", "0.1.0"}, {"controlApi", "1"}, {"mcp", "2024-11-05"}, {"backend", "0.1.0"}}));

  const auto settings = call("s", "velmora_app_get_settings");
  EXPECT_EQ(settings["success"], true);
  EXPECT_EQ(settings["theme"], "dark");
  EXPECT_EQ(settings["fontSize"], 13);
  EXPECT_EQ(settings["shell"], nullptr);
  EXPECT_EQ(settings["restoreWorkspaces"], true);
  EXPECT_EQ(settings["aiMcp"], true);
  EXPECT_EQ(settings["aiPermission"], "confirm");  // as saved, not the live level
  EXPECT_EQ(settings["aiScreenshots"], false);
  EXPECT_EQ(settings["aiClipboard"], false);
  EXPECT_TRUE(settings["secretConfigured"].is_boolean());
  EXPECT_EQ(settings.size(), 10u);

  emergency_stop(*state);
  EXPECT_EQ(call("s", "velmora_health"), (common::json{{"success", true},
                                                       {"app", "ok"},
                                                       {"mcp", "ok"},
                                                       {"terminal", "ok"},
                                                       {"workspace", "ok"},
                                                       {"filesystem", "ok"},
                                                       {"tavrin", "UNKNOWN"},
                                                       {"internet", "CHECKING"},
                                                       {"emergencyStop", true}}));
  EXPECT_EQ(call("s", "velmora_diagnostics"), call("s", "velmora_health"));
}

TEST_F(StatusFixture, McpStatusAndSessionTools) {
  const std::string a = open_ai_session(*state, "A");
  const auto status = call(a, "velmora_mcp_status");
  EXPECT_EQ(status["success"], true);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["transport"], "stdio-bridge and tcp");
  EXPECT_EQ(status["endpoint"], "127.0.0.1:47823");
  EXPECT_EQ(status["remote"], false);
  EXPECT_EQ(status["permission"], "full-control");
  EXPECT_EQ(status["version"], "2024-11-05");
  EXPECT_EQ(status["clients"].size(), 1u);

  EXPECT_EQ(call(a, "velmora_mcp_clients"), call(a, "velmora_ai_sessions"));
  const auto own = call(a, "velmora_ai_session_status");
  EXPECT_EQ(own["session_id"], a);
  EXPECT_EQ(own["permission"], "full-control");
  EXPECT_EQ(own["emergencyStop"], false);
  EXPECT_EQ(own, call(a, "velmora_ai_session_permissions"));
}

TEST_F(StatusFixture, DisconnectTargetsSessionIdTextElseTheCaller) {
  const std::string a = open_ai_session(*state, "A");
  const std::string b = open_ai_session(*state, "B");
  // Another session's id is the user's call, even under full control.
  std::jthread user([&] {
    for (std::size_t seen = 0; seen < 2; ++seen) {
      ASSERT_TRUE(recorder.wait_for<control_events::Confirm>(seen + 1));
      const auto confirm = recorder.of_kind<control_events::Confirm>()[seen];
      EXPECT_EQ(confirm.action, "velmora_mcp_disconnect");
      EXPECT_TRUE(answer_confirmation(*state, confirm.id, true));
    }
  });
  EXPECT_EQ(call(a, "velmora_mcp_disconnect", {{"session_id", b}}),
            (common::json{{"disconnected", b}, {"success", true}}));
  EXPECT_EQ(call(a, "velmora_mcp_disconnect", {{"session_id", "session_gone"}})["disconnected"], "session_gone");
  user.join();
  // A number is not a session id: the caller disconnects itself, unasked.
  EXPECT_EQ(call(a, "velmora_mcp_disconnect", {{"session_id", 7}})["disconnected"], a);
  EXPECT_EQ(call(a, "velmora_ai_session_disconnect", {{"session_id", a}})["disconnected"], a);
  EXPECT_EQ(recorder.of_kind<control_events::Confirm>().size(), 2u);
  EXPECT_TRUE(list_ai_sessions(*state).empty());
  // Its later calls run under the unregistered id.
  EXPECT_EQ(call(a, "velmora_ai_session_disconnect")["disconnected"], a);
  EXPECT_EQ(audit_snapshot(*state).back().client, "MCP");
}

// A session may close or pause only itself unless the user allows it, at every level.
TEST_F(StatusFixture, ClosingAnotherSessionAsksAtEveryLevel) {
  for (const auto level : {"read-only", "safe", "confirm", "full-control"}) {
    SCOPED_TRACE(level);
    set_permission(*state, storage::parse_permission_level(level));
    const std::string a = open_ai_session(*state, "A");
    const std::string b = open_ai_session(*state, "B");
    const auto asked = recorder.of_kind<control_events::Confirm>().size();
    // Nobody answers: refused, and B stays.
    const auto result =
        gate_tool_call(state, a, "velmora_ai_session_disconnect", {{"session_id", b}}, std::chrono::milliseconds(50));
    const bool read_only = std::string_view(level) == "read-only";
    EXPECT_EQ(result["code"], read_only ? "PERMISSION_DENIED" : "CONFIRMATION_REQUIRED");
    EXPECT_EQ(recorder.of_kind<control_events::Confirm>().size(), asked + (read_only ? 0 : 1));
    EXPECT_TRUE(find_ai_session(*state, b).has_value());
    // Pausing acts on the caller alone, whatever it names.
    if (!read_only) {
      (void)gate_tool_call(state, a, "velmora_ai_session_pause", {{"session_id", b}}, std::chrono::milliseconds(50));
      EXPECT_FALSE(find_ai_session(*state, b)->paused);
    }
    close_ai_session(*state, a);
    close_ai_session(*state, b);
  }
}

TEST_F(StatusFixture, EmergencyStopToolAndActivity) {
  set_permission(*state, storage::parse_permission_level("safe"));
  // Class 3 asks; with nobody answering it is refused, so stop directly.
  EXPECT_EQ(gate_tool_call(state, "s", "velmora_ai_emergency_stop", {}, std::chrono::milliseconds(50))["code"],
            "CONFIRMATION_REQUIRED");
  const auto direct =
      testing::run_handler(handle_ai_emergency_stop, state, "s", "MCP", "velmora_ai_emergency_stop", {});
  EXPECT_EQ(tool_result(direct), (common::json{{"stopped", true}, {"success", true}}));

  const auto activity = call("s", "velmora_ai_activity");
  EXPECT_EQ(activity["success"], true);
  // The request nobody answered is listed too.
  ASSERT_EQ(activity["activity"].size(), 2u);
  std::size_t stop = activity["activity"][0]["action"] == "emergency stop" ? 0 : 1;
  const auto& expired = activity["activity"][1 - stop];
  EXPECT_EQ(expired["action"], "velmora_ai_emergency_stop");
  EXPECT_EQ(expired["status"], "expired");
  const auto& entry = activity["activity"][stop];
  EXPECT_EQ(entry["action"], "emergency stop");
  EXPECT_EQ(entry["client"], "user");
  EXPECT_EQ(entry["status"], "stopped");
  EXPECT_EQ(entry["workspace"], "");
  EXPECT_TRUE(entry["at"].is_number_unsigned());
  EXPECT_EQ(recorder.of_kind<control_events::Activity>().size(), 2u);
}

}  // namespace
}  // namespace velmora::control
