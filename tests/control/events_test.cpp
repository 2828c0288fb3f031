// The audit ring, the activity feed and the control-event sink.
#include "control/events.hpp"

#include <gtest/gtest.h>

#include "control_fixture.hpp"

namespace velmora::control {
namespace {

using testing::EventRecorder;
using testing::TempHome;

struct EventsFixture : ::testing::Test {
  TempHome home;
  EventRecorder recorder;
  std::shared_ptr<AppState> state = make_serving_state();
};

TEST_F(EventsFixture, AuditKeepsTheLast200) {
  for (int i = 1; i <= 250; ++i) {
    append_audit(*state, "s", "MCP", "velmora_fs_read", common::json{{"path", std::to_string(i)}}, "success");
  }
  const auto audit = audit_snapshot(*state);
  ASSERT_EQ(audit.size(), 200u);
  EXPECT_EQ(audit.front().action, "velmora_fs_read 51");
  EXPECT_EQ(audit.back().action, "velmora_fs_read 250");
}

TEST_F(EventsFixture, AuditRecordFields) {
  const std::string key = "AKIA" + std::string(16, 'Z');
  append_audit(*state, "session_1", "Claude", "velmora_execute",
               common::json{{"command", "export K=" + key}, {"workspace_id", " ws_1 "}}, "denied");
  append_audit(*state, "session_1", "Claude", "velmora_execute", common::json{{"workspace_id", 4}}, "error");
  const auto audit = audit_snapshot(*state);
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(common::to_compact(audit_record_json(audit[0])),
            R"({"action":"export K=[REDACTED]","client":"Claude","permission":"confirm","result":"denied",)"
            R"("session":"session_1","timestamp":)" +
                std::to_string(audit[0].timestamp) + R"(,"tool":"velmora_execute","workspace":" ws_1 "})");
  EXPECT_EQ(audit[1].workspace, "");
  EXPECT_EQ(audit[1].action, "velmora_execute");
}

TEST_F(EventsFixture, ActivityKeepsTheLast80AndRaisesEvents) {
  recorder.install(*state);
  for (int i = 1; i <= 81; ++i) {
    record_activity(*state, "Codex", "ws_1", "step " + std::to_string(i), "success");
  }
  const auto feed = activity_snapshot(*state);
  ASSERT_EQ(feed.size(), 80u);
  EXPECT_EQ(feed.front().action, "step 2");
  EXPECT_EQ(feed.back().action, "step 81");
  const auto events = recorder.of_kind<control_events::Activity>();
  ASSERT_EQ(events.size(), 81u);
  EXPECT_EQ(events.back().entry.action, "step 81");
}

TEST_F(EventsFixture, ActivityActionIsRedactedAndWrittenInDeclaredOrder) {
  const std::string key = "sk-" + std::string(48, 'x');
  record_activity(*state, "Codex", "", "curl -H " + key, "notice");
  const auto feed = activity_snapshot(*state);
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].action, "curl -H [REDACTED]");
  EXPECT_EQ(common::to_compact(activity_record_ordered_json(feed[0])),
            R"({"at":)" + std::to_string(feed[0].at) +
                R"(,"client":"Codex","action":"curl -H [REDACTED]","workspace":"","status":"notice"})");
  EXPECT_EQ(common::to_compact(activity_record_json(feed[0])),
            R"({"action":"curl -H [REDACTED]","at":)" + std::to_string(feed[0].at) +
                R"(,"client":"Codex","status":"notice","workspace":""})");
}

TEST_F(EventsFixture, EventsWithoutSinkAreDroppedAndSinkCanBeRemoved) {
  emit_control_event(*state, control_events::Status{});  // no sink: nothing happens
  recorder.install(*state);
  emit_control_event(*state, control_events::Status{});
  install_control_sink(*state, std::nullopt);
  emit_control_event(*state, control_events::Status{});
  EXPECT_EQ(recorder.events().size(), 1u);
}

}  // namespace
}  // namespace velmora::control
