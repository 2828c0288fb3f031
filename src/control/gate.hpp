// The tool-call gate every AI call passes through, the AI session registry, the
// emergency stop and the user's confirmations.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "control/app_state.hpp"

namespace velmora::control {

inline constexpr std::chrono::seconds kConfirmationTimeout{45};

inline constexpr std::string_view kUserDeniedText = "The user denied this action.";
inline constexpr std::string_view kNoAnswerText = "No answer within 45 seconds; the action was not run.";
// Where no confirmation prompt is installed (headless server, stdio hub) nobody
// can answer, which is not the user's denial.
inline constexpr std::string_view kNobodyToAskText =
    "No one can confirm this action here: this process has no confirmation prompt. Actions that need the "
    "user's answer run here only when the AI permission level allows them without asking (\"aiPermission\" in "
    "settings.json, read at start).";
inline constexpr std::string_view kSessionClosedText =
    "This AI session has been closed. Send initialize to open a new one.";
inline constexpr std::string_view kMcpDisabledText = "MCP control is turned off. Terminals keep running.";

enum class SessionStart { kRunning, kPaused };

// Registers a session for a client name (trimmed; "MCP" when blank); raises Status.
[[nodiscard]] std::string open_ai_session(AppState& state, std::string_view client,
                                          SessionStart start = SessionStart::kRunning);
// The registered session with this id, if any.
[[nodiscard]] std::optional<AiSession> find_ai_session(AppState& state, std::string_view session_id);
// Removes a session and the workspace locks it holds; raises Status even for an
// unknown id.
void close_ai_session(AppState& state, std::string_view session_id);
[[nodiscard]] std::vector<AiSessionInfo> list_ai_sessions(AppState& state);
[[nodiscard]] common::json ai_sessions_json(const std::vector<AiSessionInfo>& sessions);

// Closes every session (and the locks they hold); each connection stays open
// but must initialise again before its calls run.
void close_all_ai_sessions(AppState& state);

// The user's stop: closes every session, logs it, and makes the gate refuse
// run tools and every call above class 0 until the desktop resumes control.
void emergency_stop(AppState& state);

// Removes and returns the sending end for an id; the caller holds the table's
// lock (inside pending_confirmations.with_locked). Unknown ids yield none.
[[nodiscard]] std::optional<PendingConfirmation> take_pending_confirmation(
    std::unordered_map<std::string, PendingConfirmation>& pending, std::string_view id);
// Answers a pending confirmation; false when the id is unknown or spent.
bool answer_confirmation(AppState& state, std::string_view id, bool allow);

// Decides and runs one tool call. Blocks while the user is asked.
[[nodiscard]] common::json gate_tool_call(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                          std::string_view tool, const common::json& args);
// The same with another confirmation wait; tests use it to keep silence short.
[[nodiscard]] common::json gate_tool_call(const std::shared_ptr<AppState>& state, std::string_view session_id,
                                          std::string_view tool, const common::json& args,
                                          std::chrono::milliseconds confirmation_timeout);

}  // namespace velmora::control
