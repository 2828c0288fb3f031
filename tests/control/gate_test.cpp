// The tool-call gate: permission levels against risk classes, confirmations,
// pause, the MCP switch, the emergency stop and workspace locks.
#include "control/gate.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "control/events.hpp"
#include "control/internal/resolved_call.hpp"
#include "control/internal/tool_table.hpp"
#include "control_fixture.hpp"

namespace velmora::control {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::TempHome;

// Tests gate_tool_call, which runs an AI tool call only after weighing the permission level
// against the call's risk class, a paused session, the MCP switch, the emergency stop and
// workspace locks, and which may ask the user first. Each test builds a serving AppState and
// installs an EventRecorder on it before any call, so that Confirm and Status events are captured.
// Where the gate asks, a Responder must exist before the call; it plays the desktop, taking the
// entry from the shared pending_confirmations map and sending the answer. Outcomes are read from
// the returned JSON, from audit_snapshot and activity_snapshot, and from state fields such as
// mcp_enabled, emergency_stop and workspace_locks.
enum class Answer { kAllow, kDeny, kSilence };

// Answers confirmation requests from its own thread, the way the desktop does:
// it sees the Confirm event, takes the pending entry and sends the answer.
class Responder {
 public:
  // The thread starts in the body, after every member is initialized, so run already sees m_answer
  // set. Build it after the recorder is installed and before the gate call it should answer.
  Responder(std::shared_ptr<AppState> state, EventRecorder& recorder, Answer answer)
      : m_state(std::move(state)), m_recorder(recorder), m_answer(answer) {
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  // Stop is requested here, and the jthread member then joins as it is destroyed, so the loop ends
  // within about one 2 ms nap once the test leaves scope.
  ~Responder() { m_thread.request_stop(); }

  [[nodiscard]] int answered() const { return m_answered.load(); }

 private:
  // Polls the recorder, and handled counts the Confirm events already seen so each is treated
  // once. Under kSilence the index still advances but nothing is sent, which leaves the gate to
  // wait out its deadline.
  void run(const std::stop_token& stop) {
    std::size_t handled = 0;
    while (!stop.stop_requested()) {
      // Re-reads the whole list on each pass and resumes at handled, so events that arrive while
      // answering are picked up on the next pass.
      const auto confirms = m_recorder.of_kind<control_events::Confirm>();
      for (; handled < confirms.size(); ++handled) {
        if (m_answer == Answer::kSilence) {
          continue;
        }
        // The entry is taken out under the lock, so one answer is sent at most once. An id the
        // gate has already dropped, for example after expiry, yields no sender and counts nothing.
        auto sender = m_state->pending_confirmations.with_locked(
            [&](auto& pending) { return take_pending_confirmation(pending, confirms[handled].id); });
        if (sender) {
          ++m_answered;  // counted first: the gate may return as soon as the answer is sent
          sender->send(m_answer == Answer::kAllow);
        }
      }
      // Polling interval; it adds at most a few milliseconds to each confirmed call.
      std::this_thread::sleep_for(2ms);
    }
  }

  std::shared_ptr<AppState> m_state;
  EventRecorder& m_recorder;
  Answer m_answer;
  std::atomic<int> m_answered{0};
  std::jthread m_thread;
};

// True only for the six codes the gate itself gives. A handler's own failure, such as
// INVALID_ARGUMENT, counts as passing the gate, so "runs" means "not stopped by the gate", not
// "succeeded". A code that is not text is not expected here.
bool is_gate_refusal(const common::json& result) {
  if (!result.is_object() || !result.contains("code")) {
    return false;
  }
  const auto code = result["code"].get<std::string>();
  return code == "MCP_DISABLED" || code == "AI_PAUSED" || code == "AI_DISABLED" || code == "PERMISSION_DENIED" ||
         code == "CONFIRMATION_REQUIRED" || code == "WORKSPACE_BUSY";
}

// home is declared first, so the temporary home exists before SetUp builds the state. Without
// set_level the state's level is "confirm", as ReadCallsAreAuditedButLeaveNoActivity shows.
struct GateFixture : ::testing::Test {
  TempHome home;
  EventRecorder recorder;
  std::shared_ptr<AppState> state;

  void SetUp() override {
    state = make_serving_state();
    recorder.install(*state);
  }

  void set_level(std::string_view label) { set_permission(*state, storage::parse_permission_level(label)); }
};

// One call per risk class; each reaches a real handler or the executor's
// unknown-name answer without touching the machine.
struct ClassCall {
  int risk;
  std::string_view tool;
  common::json args;
};

// risk must be 0 to 3; the array is indexed without a check. The ws_missing workspace and the
// unregistered caller keep handlers from acting on anything real.
const ClassCall& class_call(int risk) {
  static const ClassCall kCalls[] = {
      {0, "velmora_app_version", common::json::object()},
      {1, "velmora_execute", common::json{{"command", "npm test"}, {"workspace_id", "ws_missing"}}},
      {2, "velmora_ai_session_pause", common::json::object()},  // unregistered caller: no effect
      {3, "velmora_git_push", common::json{{"workspace_id", "ws_missing"}}},
  };
  return kCalls[risk];
}

enum class Expect { kRuns, kRefused, kAsks };

// Walks every level by risk class by answer, each time on a fresh state, and checks result,
// Confirm events, audit, activity and the pending map for the expected outcome.
TEST_F(GateFixture, PermissionLevelDecidesEachRiskClass) {
  struct Case {
    std::string_view level;
    Expect by_class[4];
  };
  // Rows give the outcome for classes 0 to 3. For example, under "safe" class 1 runs while classes
  // 2 and 3 ask, and "full-control" still asks for class 3.
  const Case kCases[] = {
      {"read-only", {Expect::kRuns, Expect::kRefused, Expect::kRefused, Expect::kRefused}},
      {"safe", {Expect::kRuns, Expect::kRuns, Expect::kAsks, Expect::kAsks}},
      {"confirm", {Expect::kRuns, Expect::kAsks, Expect::kAsks, Expect::kAsks}},
      {"full-control", {Expect::kRuns, Expect::kRuns, Expect::kRuns, Expect::kAsks}},
  };
  const Answer kAnswers[] = {Answer::kAllow, Answer::kDeny, Answer::kSilence};

  for (const auto& c : kCases) {
    for (int risk = 0; risk < 4; ++risk) {
      for (const Answer answer : kAnswers) {
        const Expect expect = c.by_class[risk];
        // Cells that run or are refused are tried once, with kAllow, and asking cells are tried
        // with all three answers. That gives 10 + 6 × 3 = 28 runs.
        if (expect != Expect::kAsks && answer != Answer::kAllow) {
          continue;  // nothing is asked, so the answer does not matter
        }
        SCOPED_TRACE(::testing::Message() << c.level << " class " << risk << " answer " << static_cast<int>(answer));
        // A fresh recorder and state per run keep audit, activity and Confirm counts at zero, so
        // each size check sees only this run's call. The fixture's own state is not used here.
        EventRecorder case_recorder;
        auto case_state = make_serving_state();
        case_recorder.install(*case_state);
        set_permission(*case_state, storage::parse_permission_level(c.level));
        Responder responder(case_state, case_recorder, answer);

        const auto& call = class_call(risk);
        // A 300 ms deadline keeps silence runs short. The expiry message still speaks of 45
        // seconds, so that text does not follow the deadline passed in.
        const auto result = gate_tool_call(case_state, "session_test0001", call.tool, call.args, 300ms);
        const auto audit = audit_snapshot(*case_state);
        const auto confirms = case_recorder.of_kind<control_events::Confirm>();

        switch (expect) {
          case Expect::kRuns:
            EXPECT_FALSE(is_gate_refusal(result)) << result.dump();
            EXPECT_TRUE(confirms.empty());
            // Every outcome leaves exactly one audit row; only the result field tells a refusal
            // ("denied") apart.
            ASSERT_EQ(audit.size(), 1u);
            EXPECT_NE(audit[0].result, "denied");
            break;
          case Expect::kRefused:
            EXPECT_EQ(result, (common::json{{"success", false},
                                            {"code", "PERMISSION_DENIED"},
                                            {"message", "This permission level does not allow that action."}}));
            EXPECT_TRUE(confirms.empty());
            ASSERT_EQ(audit.size(), 1u);
            EXPECT_EQ(audit[0].result, "denied");
            break;
          case Expect::kAsks:
            ASSERT_EQ(confirms.size(), 1u);
            EXPECT_EQ(confirms[0].action, call.tool);
            EXPECT_EQ(confirms[0].client, "MCP");
            ASSERT_EQ(audit.size(), 1u);
            if (answer == Answer::kAllow) {
              EXPECT_FALSE(is_gate_refusal(result)) << result.dump();
              EXPECT_NE(audit[0].result, "denied");
            } else {
              // Deny is the user's word; silence is a card that expired.
              const bool denied = answer == Answer::kDeny;
              EXPECT_EQ(result, (common::json{{"success", false},
                                              {"code", "CONFIRMATION_REQUIRED"},
                                              {"message", denied ? "The user denied this action."
                                                                 : "No answer within 45 seconds; the action was "
                                                                   "not run."}}));
              EXPECT_EQ(audit[0].result, "denied");
              const auto activity = activity_snapshot(*case_state);
              ASSERT_EQ(activity.size(), 1u);
              // Activity tells the two refusals apart: "denied" for the user's no and "expired"
              // for silence, while audit says "denied" for both.
              EXPECT_EQ(activity[0].status, denied ? "denied" : "expired");
            }
            // The card carries the class that made the gate ask, checked here against the table's
            // class.
            EXPECT_EQ(confirms[0].risk, risk);
            // The pending entry never outlives the call.
            EXPECT_TRUE(case_state->pending_confirmations.with_locked([](auto& p) { return p.empty(); }));
            break;
        }
      }
    }
  }
}

// The card trims the client name ("  Claude  " becomes "Claude") but shows the workspace text
// untouched, and the id is "confirm_" plus 8 characters, 16 in all.
TEST_F(GateFixture, ConfirmationCardShowsClientWorkspaceAndRedactedSummary) {
  set_level("confirm");
  const std::string session = open_ai_session(*state, "  Claude  ");
  Responder responder(state, recorder, Answer::kDeny);
  // A 43-character key, "sk-" and 40 letters, which the summary must replace.
  const std::string key = "sk-" + std::string(40, 'a');
  const auto result = gate_tool_call(state, session, "velmora_execute",
                                     common::json{{"command", "curl -H " + key}, {"workspace_id", " ws_1 "}}, 10s);
  EXPECT_EQ(result["code"], "CONFIRMATION_REQUIRED");
  const auto confirms = recorder.of_kind<control_events::Confirm>();
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0].id.rfind("confirm_", 0), 0u);
  EXPECT_EQ(confirms[0].id.size(), 16u);
  EXPECT_EQ(confirms[0].client, "Claude");
  EXPECT_EQ(confirms[0].action, "velmora_execute");
  EXPECT_EQ(confirms[0].workspace, " ws_1 ");  // as given
  EXPECT_EQ(confirms[0].command, "curl -H [REDACTED]");
  // velmora_execute is class 1 with "npm test" in the table test but class 2 here, so the
  // command's content can raise the class.
  EXPECT_EQ(confirms[0].risk, 2);
  // Shows the Responder's kDeny reached the pending entry, rather than the call ending on its 10 s
  // deadline.
  EXPECT_EQ(responder.answered(), 1);
}

// What the user and the logs are shown of a call keeps no secret value.
TEST_F(GateFixture, AuditActivityAndConfirmationCardAreRedacted) {
  // "confirm" makes the execute call ask, so a card is produced to check along with the logs.
  set_level("confirm");
  Responder responder(state, recorder, Answer::kAllow);
  const std::string token = "ghp_" + std::string(36, 'Z');
  // Two secrets: an environment assignment with a token, and a quoted password with a space inside
  // it. Only the values go; names and quotes stay.
  const std::string command = "GITHUB_TOKEN=" + token + " DB_PASSWORD='pw 1' npm test";
  (void)gate_tool_call(state, "s", "velmora_execute", common::json{{"command", command}, {"workspace_id", "ws_x"}},
                       10s);
  const std::string expected = "GITHUB_TOKEN=[REDACTED] DB_PASSWORD='[REDACTED]' npm test";
  const auto confirms = recorder.of_kind<control_events::Confirm>();
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0].command, expected);
  const auto audit = audit_snapshot(*state);
  ASSERT_EQ(audit.size(), 1u);
  // The audit row's action field holds the same redacted command as the card, not the tool name.
  EXPECT_EQ(audit[0].action, expected);
  const auto activity = activity_snapshot(*state);
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].action, expected);
}

// No Responder here: nobody answers, so the call can only end at its 200 ms deadline.
TEST_F(GateFixture, SilenceDeniesAtTheDeadlineAndALateAnswerFindsNothing) {
  set_level("confirm");
  const auto started = std::chrono::steady_clock::now();
  const auto result = gate_tool_call(state, "s", "velmora_ui_focus", common::json::object(), 200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_EQ(result["code"], "CONFIRMATION_REQUIRED");
  const auto confirms = recorder.of_kind<control_events::Confirm>();
  ASSERT_EQ(confirms.size(), 1u);
  // The gate removed the pending entry at expiry, so a later answer finds no id and returns false.
  EXPECT_FALSE(answer_confirmation(*state, confirms[0].id, true));
}

// Erasing the pending entry destroys its sender. The waiting gate sees the channel close and
// refuses then instead of at the deadline.
TEST_F(GateFixture, DroppedSenderEndsTheWaitAtOnce) {
  set_level("confirm");
  // Drop the sender instead of answering: the wait must end well before its deadline.
  std::jthread dropper([&] {
    // A failed ASSERT here only leaves the lambda; the 60 s wait below would then run out.
    ASSERT_TRUE(recorder.wait_for<control_events::Confirm>(1));
    const auto id = recorder.of_kind<control_events::Confirm>()[0].id;
    state->pending_confirmations.with_locked([&](auto& pending) { pending.erase(id); });
  });
  const auto started = std::chrono::steady_clock::now();
  const auto result = gate_tool_call(state, "s", "velmora_ui_focus", common::json::object(), 60s);
  // 30 s is a wide margin against the 60 s deadline, so a slow machine does not fail the test
  // while a full wait does.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(result["code"], "CONFIRMATION_REQUIRED");
}

// Under "confirm" an unknown name asks, as class 2 does. After it is allowed, the executor answers
// INVALID_ARGUMENT, and both logs record "error", not "denied".
TEST_F(GateFixture, UnknownToolIsClassTwoAndAuditedAsError) {
  set_level("confirm");
  Responder responder(state, recorder, Answer::kAllow);
  const auto result = gate_tool_call(state, "s", "velmora_no_such_tool", common::json::object(), 10s);
  EXPECT_EQ(result,
            (common::json{
                {"success", false}, {"code", "INVALID_ARGUMENT"}, {"message", "Unknown tool velmora_no_such_tool"}}));
  EXPECT_EQ(recorder.of_kind<control_events::Confirm>().size(), 1u);
  const auto audit = audit_snapshot(*state);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].result, "error");
  const auto activity = activity_snapshot(*state);
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].status, "error");
  EXPECT_EQ(activity[0].action, "velmora_no_such_tool");
}

// A class 0 call at the default "confirm" level runs without asking, using the default wait
// argument. The session text "resource" is logged as given.
TEST_F(GateFixture, ReadCallsAreAuditedButLeaveNoActivity) {
  const auto result = gate_tool_call(state, "resource", "velmora_app_version", common::json::object());
  EXPECT_EQ(result["success"], true);
  const auto audit = audit_snapshot(*state);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].client, "MCP");
  EXPECT_EQ(audit[0].session, "resource");
  EXPECT_EQ(audit[0].tool, "velmora_app_version");
  EXPECT_EQ(audit[0].permission, "confirm");
  EXPECT_EQ(audit[0].result, "success");
  EXPECT_TRUE(activity_snapshot(*state).empty());
}

// The pause is per session: only velmora_app_status and the resume tool get through for it, while
// the "other" session keeps running calls.
TEST_F(GateFixture, PausedSessionReachesOnlyStatusAndResume) {
  set_level("full-control");
  const std::string session = open_ai_session(*state, "Codex");
  // Class 2 runs under "full-control", so the pause needs no answer.
  ASSERT_EQ(gate_tool_call(state, session, "velmora_ai_session_pause", {})["paused"], true);

  const auto refused = gate_tool_call(state, session, "velmora_app_version", {});
  EXPECT_EQ(refused,
            (common::json{{"success", false}, {"code", "AI_PAUSED"}, {"message", "This AI session is paused."}}));
  EXPECT_FALSE(is_gate_refusal(gate_tool_call(state, session, "velmora_app_status", {})));
  // Another session is not affected.
  EXPECT_EQ(gate_tool_call(state, "other", "velmora_app_version", {})["success"], true);

  EXPECT_EQ(gate_tool_call(state, session, "velmora_ai_session_resume", {})["paused"], false);
  EXPECT_EQ(gate_tool_call(state, session, "velmora_app_version", {})["success"], true);
}

// The permission check still applies to resume: under read-only it gets PERMISSION_DENIED, not
// AI_PAUSED, and the session stays paused.
TEST_F(GateFixture, PausedSessionUnderReadOnlyCannotResume) {
  const std::string session = open_ai_session(*state, "Codex");
  set_level("full-control");
  ASSERT_EQ(gate_tool_call(state, session, "velmora_ai_session_pause", {})["success"], true);
  set_level("read-only");
  EXPECT_EQ(gate_tool_call(state, session, "velmora_ai_session_resume", {})["code"], "PERMISSION_DENIED");
  EXPECT_EQ(gate_tool_call(state, session, "velmora_app_version", {})["code"], "AI_PAUSED");
}

// velmora_mcp_stop turns off the runtime flag only. Afterwards calls get MCP_DISABLED and leave no
// audit row, until velmora_mcp_start asks and is allowed.
TEST_F(GateFixture, McpSwitchOffRefusesAllButStart) {
  set_level("full-control");
  ASSERT_EQ(gate_tool_call(state, "s", "velmora_mcp_stop", {})["terminals"], "left running");
  EXPECT_EQ(gate_tool_call(state, "s", "velmora_app_status", {}),
            (common::json{{"success", false},
                          {"code", "MCP_DISABLED"},
                          {"message", "MCP control is turned off. Terminals keep running."}}));
  // Taken after the refusal, so the final +2 counts only the start and the settings read.
  const auto audited = audit_snapshot(*state).size();

  // The start asks even under "full-control" while the switch is off, so an answer is needed.
  Responder responder(state, recorder, Answer::kAllow);
  EXPECT_EQ(gate_tool_call(state, "s", "velmora_mcp_start", {}, 10s)["running"], true);
  EXPECT_TRUE(state->mcp_enabled.load());
  // The saved setting is untouched by the switch tools.
  EXPECT_EQ(gate_tool_call(state, "s", "velmora_app_get_settings", {})["aiMcp"], true);
  EXPECT_EQ(audit_snapshot(*state).size(), audited + 2);  // the MCP_DISABLED refusal left none
}

// The off switch is the user's: while it is off, an AI's start asks the user at
// every level, read-only included, and is never let through unasked.
TEST_F(GateFixture, StartWhileOffAsksAtEveryLevel) {
  // 4 levels × 2 answers, each on a fresh state with the switch set off directly, so the stop
  // tool's own gating plays no part.
  for (const auto level : {"read-only", "safe", "confirm", "full-control"}) {
    for (const Answer answer : {Answer::kAllow, Answer::kDeny}) {
      SCOPED_TRACE(::testing::Message() << level << " answer " << static_cast<int>(answer));
      EventRecorder case_recorder;
      auto case_state = make_serving_state();
      case_recorder.install(*case_state);
      set_permission(*case_state, storage::parse_permission_level(level));
      case_state->mcp_enabled = false;
      Responder responder(case_state, case_recorder, answer);

      const auto result = gate_tool_call(case_state, "s", "velmora_mcp_start", {}, 10s);
      ASSERT_EQ(case_recorder.of_kind<control_events::Confirm>().size(), 1u);
      // The switch turns on only when the user allows.
      EXPECT_EQ(case_state->mcp_enabled.load(), answer == Answer::kAllow);
      if (answer == Answer::kDeny) {
        EXPECT_EQ(result["code"], "CONFIRMATION_REQUIRED");
      }
    }
  }
  // Switched on, a start changes nothing and follows its class.
  set_level("full-control");
  // With the switch already on, the start runs under "full-control" without a card.
  EXPECT_EQ(gate_tool_call(state, "s", "velmora_mcp_start", {})["running"], true);
  EXPECT_TRUE(recorder.of_kind<control_events::Confirm>().empty());
}

// With no confirmation prompt installed (the headless server and the stdio hub)
// nobody can answer: a call that needs the user is refused at once, with a text
// that says so, and audited as denied, at every level where it asks.
TEST(GateWithoutPrompt, NobodyToAskIsRefusedAtOnce) {
  TempHome home;
  auto state = make_serving_state();
  struct Case {
    std::string_view level;
    int risk;
  };
  // Five of the asking cells from the table test, run on one shared state so the audit count grows
  // by one each time.
  const Case kCases[] = {{"safe", 2}, {"safe", 3}, {"confirm", 1}, {"confirm", 2}, {"full-control", 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.level << " class " << c.risk);
    set_permission(*state, storage::parse_permission_level(c.level));
    const auto& call = class_call(c.risk);
    const auto before = audit_snapshot(*state).size();
    const auto started = std::chrono::steady_clock::now();
    // The default wait is 45 seconds; the answer must come long before.
    const auto result = gate_tool_call(state, "session_test0001", call.tool, call.args);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(result,
              (common::json{{"success", false}, {"code", "CONFIRMATION_REQUIRED"}, {"message", kNobodyToAskText}}));
    const auto audit = audit_snapshot(*state);
    ASSERT_EQ(audit.size(), before + 1);
    EXPECT_EQ(audit.back().result, "denied");
    // The refusal leaves no pending entry behind.
    EXPECT_TRUE(state->pending_confirmations.with_locked([](auto& p) { return p.empty(); }));
  }
  // The switch turned off stays off.
  set_permission(*state, storage::PermissionLevel::kFullControl);
  state->mcp_enabled = false;
  // With nobody to ask, a start while off is refused even at "full-control".
  EXPECT_EQ(gate_tool_call(state, "s", "velmora_mcp_start", {})["message"], kNobodyToAskText);
  EXPECT_FALSE(state->mcp_enabled.load());
}

// Shows that emergency_stop ends all AI sessions and clears workspace locks. After it, reads still
// pass while tools that run commands or change state get AI_DISABLED.
TEST_F(GateFixture, EmergencyStopRefusesRunToolsAndEveryChange) {
  set_level("full-control");
  const std::string a = open_ai_session(*state, "A");
  const std::string b = open_ai_session(*state, "B");
  state->workspace_locks.with_locked([&](auto& locks) { locks["ws_a"] = a; });

  // Class 3 asks even under "full-control"; with no Responder the call expires after 50 ms, so the
  // stop is then pressed directly.
  ASSERT_EQ(gate_tool_call(state, a, "velmora_ai_emergency_stop", {}, 50ms).value("code", ""), "CONFIRMATION_REQUIRED")
      << "class 3 asks even under full-control";
  emergency_stop(*state);
  EXPECT_TRUE(state->emergency_stop.load());
  EXPECT_TRUE(list_ai_sessions(*state).empty());
  EXPECT_TRUE(state->workspace_locks.with_locked([](auto& locks) { return locks.empty(); }));
  (void)b;

  struct Case {
    std::string_view tool;
    common::json args;
    bool refused;
  };
  // The git tools are refused even when they only read, since they type into the terminal.
  const Case kCases[] = {
      {"velmora_app_version", common::json::object(), false},
      {"velmora_workspace_list", common::json::object(), false},
      {"velmora_fs_read", common::json{{"path", "x"}}, false},
      {"velmora_execute", common::json{{"command", "ls"}}, true},
      {"velmora_terminal_write", common::json{{"data", "ls"}}, true},
      {"velmora_build", common::json::object(), true},
      {"velmora_dev_start", common::json::object(), true},
      // Git tools type into the terminal too, read-only or not.
      {"velmora_git_status", common::json::object(), true},
      {"velmora_git_log", common::json::object(), true},
      {"velmora_ai_emergency_stop", common::json::object(), true},
      {"velmora_ai_session_pause", common::json::object(), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tool);
    // 50 ms bounds any call that would ask, so no row can wait long.
    const auto result = gate_tool_call(state, a, c.tool, c.args, 50ms);
    if (c.refused) {
      EXPECT_EQ(result, (common::json{{"success", false},
                                      {"code", "AI_DISABLED"},
                                      {"message", "AI control is stopped. The terminal is still available."}}));
    } else {
      // Passing the gate is all that is checked; a handler may still fail, as with the "x" path.
      EXPECT_FALSE(is_gate_refusal(result)) << result.dump();
    }
  }

  const auto activity = activity_snapshot(*state);
  ASSERT_FALSE(activity.empty());
  // The stop writes its own activity row as the user, with no workspace.
  EXPECT_EQ(activity.back().client, "user");
  EXPECT_EQ(activity.back().action, "emergency stop");
  EXPECT_EQ(activity.back().status, "stopped");
  EXPECT_EQ(activity.back().workspace, "");
}

// A confirmation already pending when the stop is pressed is still run once allowed; the stop does
// not cancel it.
TEST_F(GateFixture, CallWaitingWhenTheStopIsPressedStillRunsIfAllowed) {
  set_level("confirm");
  // Plays the user: waits for the card, presses stop, then allows the pending entry.
  std::jthread user([&] {
    ASSERT_TRUE(recorder.wait_for<control_events::Confirm>(1));
    emergency_stop(*state);
    const auto id = recorder.of_kind<control_events::Confirm>()[0].id;
    EXPECT_TRUE(answer_confirmation(*state, id, true));
  });
  const auto result = gate_tool_call(state, "s", "velmora_ui_focus", {}, 30s);
  EXPECT_EQ(result["success"], true) << result.dump();
}

// A lock held by one session refuses other sessions' changing calls on that workspace. Reads,
// status and the holder itself pass, and closing the holder frees the lock.
TEST_F(GateFixture, WorkspaceLockRefusesOtherSessions) {
  set_level("full-control");
  const std::string a = open_ai_session(*state, "A");
  const std::string b = open_ai_session(*state, "B");
  state->workspace_locks.with_locked([&](auto& locks) { locks["ws_a"] = a; });
  const common::json busy{
      {"success", false}, {"code", "WORKSPACE_BUSY"}, {"message", "Another AI session is using this workspace."}};

  struct Case {
    std::string name;
    std::string session;
    std::string_view tool;
    common::json args;
    bool busy;
  };
  // workspace_id is taken over id. A workspace_id that is not text names no workspace, so id is
  // ignored too. Padded text is trimmed before the lock lookup, and an unregistered caller counts
  // as another session.
  const Case kCases[] = {
      {"other session by id", b, "velmora_ui_focus", {{"id", "ws_a"}}, true},
      {"other session by padded workspace_id", b, "velmora_ui_focus", {{"workspace_id", " ws_a\t"}}, true},
      {"workspace_id wins over id", b, "velmora_ui_focus", {{"workspace_id", "ws_b"}, {"id", "ws_a"}}, false},
      {"non-text workspace_id hides id", b, "velmora_ui_focus", {{"workspace_id", 5}, {"id", "ws_a"}}, false},
      {"unregistered caller", "stranger", "velmora_ui_focus", {{"id", "ws_a"}}, true},
      {"holder itself", a, "velmora_ui_focus", {{"id", "ws_a"}}, false},
      {"read passes", b, "velmora_terminal_read", {{"workspace_id", "ws_a"}}, false},
      {"status passes", b, "velmora_workspace_status", {{"id", "ws_a"}}, false},
      {"unlocked workspace", b, "velmora_ui_focus", {{"id", "ws_free"}}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = gate_tool_call(state, c.session, c.tool, c.args);
    if (c.busy) {
      EXPECT_EQ(result, busy);
    } else {
      EXPECT_NE(result.value("code", ""), "WORKSPACE_BUSY") << result.dump();
    }
  }

  close_ai_session(*state, a);
  // close_ai_session released ws_a, so B's call now runs.
  EXPECT_EQ(gate_tool_call(state, b, "velmora_ui_focus", {{"id", "ws_a"}})["success"], true);
}

// Every call may name the workspace it concerns, by the member its row names,
// and every row reads it the same way: a name nobody accepts too.
TEST(CallArguments, EveryRowReadsTheWorkspaceItNames) {
  // workspace is the trimmed name used for decisions, and given is the raw text of workspace_id
  // only, empty when it is absent or not text.
  struct Case {
    const char* name;
    common::json args;
    std::optional<std::string> workspace;
    std::string given;
  };
  // The "trimmed" row starts with an ideographic space (U+3000), so trimming goes beyond ASCII. A
  // blank name yields no workspace but keeps its raw text.
  const Case kCases[] = {
      {"workspace_id", {{"workspace_id", "ws_1"}}, "ws_1", "ws_1"},
      {"id", {{"id", "ws_2"}}, "ws_2", ""},
      {"trimmed", {{"workspace_id", "\u3000 ws_3 \n"}}, "ws_3", "\u3000 ws_3 \n"},
      {"blank", {{"workspace_id", "   "}}, std::nullopt, "   "},
      {"present but not text", {{"workspace_id", 3}, {"id", "ws_4"}}, std::nullopt, ""},
      {"workspace_id wins over id", {{"workspace_id", "ws_5"}, {"id", "ws_6"}}, "ws_5", "ws_5"},
      {"neither", {{"name", "x"}}, std::nullopt, ""},
      {"not an object", common::json::array({"ws_7"}), std::nullopt, ""},
  };
  // The leading nullptr stands for an unknown tool name, which read_call_arguments must handle
  // like any table row.
  std::vector<const ToolSpec*> rows{nullptr};
  for (const auto& row : tool_table()) rows.push_back(&row);
  for (const ToolSpec* row : rows) {
    SCOPED_TRACE(row != nullptr ? row->name : "unknown name");
    if (row != nullptr) {
      EXPECT_EQ(row->workspace_id.member, "workspace_id");
      EXPECT_EQ(row->workspace_id.alternative, "id");
    }
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      const CallArguments given = read_call_arguments(row, c.args);
      EXPECT_EQ(given.workspace_id, c.workspace);
      EXPECT_EQ(given.given_workspace, c.given);
    }
  }
}

// A blank client name becomes "MCP", and ids are "session_" plus 8 characters, 16 in all.
TEST_F(GateFixture, SessionsOpenCloseAndList) {
  const std::string a = open_ai_session(*state, "  ");
  EXPECT_EQ(a.rfind("session_", 0), 0u);
  EXPECT_EQ(a.size(), 16u);
  const std::string b = open_ai_session(*state, "Claude Code");
  state->workspace_locks.with_locked([&](auto& locks) {
    locks["ws_a"] = a;
    locks["ws_b"] = b;
  });

  auto rows = list_ai_sessions(*state);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.client, row.session_id == a ? "MCP" : "Claude Code");
    EXPECT_EQ(row.permission, "confirm");
    EXPECT_FALSE(row.paused);
  }
  const auto listed = ai_sessions_json(rows);
  ASSERT_EQ(listed.size(), 2u);
  // Each listed session's JSON object begins with its client member.
  EXPECT_EQ(common::to_compact(listed[0]).rfind("{\"client\":", 0), 0u);

  const auto status_before = recorder.of_kind<control_events::Status>().size();
  close_ai_session(*state, a);
  close_ai_session(*state, "session_unknown");
  // Each close emits a Status event, even for an id that was never open, so the count rises by 2.
  EXPECT_EQ(recorder.of_kind<control_events::Status>().size(), status_before + 2);
  rows = list_ai_sessions(*state);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id, b);
  // Closing a session drops only its own locks; ws_b stays with b.
  const auto locks = state->workspace_locks.copy();
  EXPECT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks.count("ws_b"), 1u);
}

// Taking an unknown id must leave the map untouched, so the real entry can still be answered
// afterwards.
TEST_F(GateFixture, TakePendingConfirmationOfUnknownIdChangesNothing) {
  // sender goes into the pending map, and receiver is what a waiting gate would hold.
  auto [sender, receiver] = make_confirmation_channel();
  state->pending_confirmations.with_locked([&](auto& pending) { pending["confirm_00000000"] = std::move(sender); });
  auto missing = state->pending_confirmations.with_locked(
      [](auto& pending) { return take_pending_confirmation(pending, "confirm_ffffffff"); });
  EXPECT_FALSE(missing.has_value());
  EXPECT_EQ(state->pending_confirmations.with_locked([](auto& pending) { return pending.size(); }), 1u);
  EXPECT_TRUE(answer_confirmation(*state, "confirm_00000000", true));
  // The answer reaches the receiver as true well within the 10 s bound.
  EXPECT_EQ(receiver.wait_until(std::chrono::steady_clock::now() + 10s), std::optional<bool>(true));
}

}  // namespace
}  // namespace velmora::control
