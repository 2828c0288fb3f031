// The tool-call gate, AI sessions, the emergency stop and confirmations.
#include "control/gate.hpp"

#include <algorithm>
#include <array>

#include "common/error.hpp"
#include "common/ids.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "control/catalogue.hpp"
#include "control/internal/classify.hpp"
#include "control/events.hpp"
#include "control/internal/executor.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/resolved_call.hpp"
#include "control/internal/summary.hpp"
#include "control/internal/tool_table.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/redact.hpp"
#include "control/results.hpp"
#include "control/internal/terminal_input_class.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {
namespace {

using namespace std::string_view_literals;

// Client name recorded for a caller whose session id is not registered, and for a session opened
// with a blank client name.
constexpr std::string_view kUnregisteredClient = "MCP";

// kAsk sends the call to the user for a confirmation before it runs; kRefuse fails it without
// asking.
enum class Decision { kRun, kRefuse, kAsk };

// What a permission level does with each risk class, indexed [level][class].
constexpr Decision kPermissionTable[4][4] = {
    /* read-only    */ {Decision::kRun, Decision::kRefuse, Decision::kRefuse, Decision::kRefuse},
    /* safe         */ {Decision::kRun, Decision::kRun, Decision::kAsk, Decision::kAsk},
    /* confirm      */ {Decision::kRun, Decision::kAsk, Decision::kAsk, Decision::kAsk},
    /* full-control */ {Decision::kRun, Decision::kRun, Decision::kRun, Decision::kAsk},
};

// Closing another session is the user's call: it is destructive whatever the level.
bool targets_another_session(const ResolvedCall& call, std::string_view session_id) {
  // Only a call that names a session to close, and names one other than the caller's own, counts;
  // closing one's own session keeps its normal risk class.
  return call.given.closed_session && *call.given.closed_session != session_id;
}

// A path both ways ".." may be taken: by name, and as the system does after links.
void add_path(std::vector<std::string>& places, const std::string& path) {
  // The two forms can differ when a link sits in the path, so both go into the list and a held
  // directory matching either of them is caught.
  places.push_back(canonical_as_far_as_exists(path));
  places.push_back(physical_as_far_as_exists(path));
}

// Where a relative directory given to `cd` lands, every way the shell may take
// it: from the real directory or the one the shell reports, following links or
// taking ".." by name.
void add_cd_targets(std::vector<std::string>& places, const std::string& directory,
                    const std::vector<std::string>& bases) {
  // An absolute directory ignores the bases. A relative one is joined to each base: "src" with
  // bases {"/w", "/w/sub"} yields "/w/src" and "/w/sub/src", each added both ways, four entries in
  // all.
  if (!directory.empty() && directory.front() == '/') return add_path(places, directory);
  for (const auto& base : bases) add_path(places, base + "/" + directory);
}

// The directories and files a call reaches: the named workspace's directory; a
// file call's root and its file, as the file tools resolve it; the directory a
// workspace is opened in or moved to.
std::vector<std::string> places_reached(const AppState& state, const ResolvedCall& call) {
  std::vector<std::string> places;
  const std::optional<std::string>& workspace_dir = call.workspace_directory;
  // A call naming a workspace reaches that workspace's directory even when it touches no files.
  if (workspace_dir) places.push_back(canonical_as_far_as_exists(*workspace_dir));

  if (call.has(kWorksOnFiles)) {
    places.push_back(canonical_as_far_as_exists(call.root));
    if (const auto& path = call.given.file) {
      // Resolving with the final link both followed and kept means a file that is a link counts
      // both where it sits and where it points.
      for (const auto link : {FinalLink::kFollow, FinalLink::kKeep}) {
        // A resolution that fails adds nothing here; the plain join below still records the place.
        if (auto resolved = resolve_workspace_path(call.root, *path, LeaveRoot::kYes, link)) {
          places.push_back(resolved->path);
        }
      }
      // A path the policy refuses still counts where it points.
      add_path(places, !path->empty() && path->front() == '/' ? *path : call.root + "/" + *path);
    }
  }

  // Creating a workspace reaches the directory its terminal would start in, when one can be worked
  // out from the given directory.
  if (call.row->handler == handle_workspace_create) {
    if (auto start = terminal::start_directory_for(call.given.directory)) add_path(places, *start);
  }
  // Changing a workspace's directory needs both the workspace's current directory and the
  // requested one; otherwise no cd target is added.
  if (call.row->handler == handle_workspace_set_directory && workspace_dir && call.given.directory) {
    std::vector<std::string> bases{*workspace_dir};
    if (auto session = terminal::find_terminal(*state.terminals, *call.given.workspace_id)) {
      // The terminal's reported working directory is a second base, since the shell resolves a
      // relative `cd` from there, not from the workspace's stored directory.
      bases.push_back((*session)->cwd());
    }
    add_cd_targets(places, *call.given.directory, bases);
  }
  return places;
}

// Whether the call names a workspace that another session holds, or reaches
// into the directory of one.
bool held_by_another_session(AppState& state, std::string_view session_id, const ResolvedCall& call) {
  // The named workspace is checked first against the lock table, which maps a workspace id to the
  // id of the session holding it.
  if (const auto& workspace_id = call.given.workspace_id) {
    const bool held = state.workspace_locks.with_locked([&](const std::unordered_map<std::string, std::string>& locks) {
      auto it = locks.find(*workspace_id);
      return it != locks.end() && it->second != session_id;
    });
    if (held) return true;
  }
  // Without a tool row no places are worked out, so only the named-workspace check applies.
  if (call.row == nullptr) return false;
  const std::vector<std::string> held = directories_held_by_others(state, session_id);
  // When no other session holds a directory, the path work below is skipped.
  if (held.empty()) return false;
  for (const auto& place : places_reached(state, call)) {
    for (const auto& directory : held) {
      // A prefix match on path components: with "/w" held, a call reaching "/w/src/a.txt" is
      // refused.
      if (path_starts_with(place, directory)) return true;
    }
  }
  return false;
}

struct Caller {
  std::string client;
  bool paused = false;
};

// An unknown session id yields the unregistered client name and not paused, so such a call is
// still gated by permission rather than refused here.
Caller find_caller(AppState& state, std::string_view session_id) {
  return state.ai_sessions.with_locked([&](const std::unordered_map<std::string, AiSession>& sessions) {
    auto it = sessions.find(std::string(session_id));
    if (it == sessions.end()) {
      return Caller{std::string(kUnregisteredClient), false};
    }
    return Caller{it->second.client, it->second.paused};
  });
}

enum class Answer { kAllowed, kDenied, kExpired };

// Asks the user and waits; only an allow that arrived in time lets the call run.
Answer ask_user(AppState& state, std::string_view client, const ResolvedCall& call, std::chrono::milliseconds timeout) {
  const std::string id = common::generate_id("confirm_");
  auto [sender, receiver] = make_confirmation_channel();
  // The sender is stored before the Confirm event goes out, so an answer that arrives right after
  // the event finds its entry.
  state.pending_confirmations.with_locked(
      [&](std::unordered_map<std::string, PendingConfirmation>& pending) { pending[id] = std::move(sender); });

  emit_control_event(
      state, control_events::Confirm{id, std::string(client), std::string(call.tool), call.given.given_workspace,
                                     call.summary, static_cast<int>(call.risk)});

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto answer = receiver.wait_until(deadline);
  // Dropped outside the table's lock: the sender's release takes the slot's own lock.
  auto leftover =
      state.pending_confirmations.with_locked([&](std::unordered_map<std::string, PendingConfirmation>& pending) {
        // The entry is taken back whether or not it was answered; an answered one was already
        // removed by answer_confirmation, so this yields none.
        return take_pending_confirmation(pending, id);
      });
  leftover.reset();
  // A received answer decides the outcome: true allows and false denies.
  if (answer) return *answer ? Answer::kAllowed : Answer::kDenied;
  // No answer: the card expired, unless its entry was withdrawn before the deadline.
  return std::chrono::steady_clock::now() >= deadline ? Answer::kExpired : Answer::kDenied;
}

}  // namespace

std::string open_ai_session(AppState& state, std::string_view client, SessionStart start) {
  const std::string id = common::generate_id("session_");
  // Surrounding whitespace is trimmed from the client name; a name left empty becomes the
  // unregistered client name.
  std::string name = common::trim(client);
  if (name.empty()) {
    name = kUnregisteredClient;
  }
  // The session is paused from the start only when asked with SessionStart::kPaused.
  AiSession session{std::move(name), common::unix_now(), start == SessionStart::kPaused};
  state.ai_sessions.with_locked(
      [&](std::unordered_map<std::string, AiSession>& sessions) { sessions[id] = std::move(session); });
  emit_control_event(state, control_events::Status{});
  return id;
}

std::optional<AiSession> find_ai_session(AppState& state, std::string_view session_id) {
  return state.ai_sessions.with_locked(
      [&](const std::unordered_map<std::string, AiSession>& sessions) -> std::optional<AiSession> {
        auto it = sessions.find(std::string(session_id));
        if (it == sessions.end()) return std::nullopt;
        // The session is copied into the result while the lock is held, so the caller never sees
        // the map itself.
        return it->second;
      });
}

void close_ai_session(AppState& state, std::string_view session_id) {
  const std::string id(session_id);
  state.ai_sessions.with_locked([&](std::unordered_map<std::string, AiSession>& sessions) { sessions.erase(id); });
  // Every workspace lock held by this session is released, so other sessions may take those
  // workspaces.
  state.workspace_locks.with_locked([&](std::unordered_map<std::string, std::string>& locks) {
    std::erase_if(locks, [&](const auto& entry) { return entry.second == id; });
  });
  emit_control_event(state, control_events::Status{});
}

std::vector<AiSessionInfo> list_ai_sessions(AppState& state) {
  // The permission label is read once, before the session lock is taken, and every row carries
  // that same label.
  const std::string label = current_permission_label(state);
  return state.ai_sessions.with_locked([&](const std::unordered_map<std::string, AiSession>& sessions) {
    std::vector<AiSessionInfo> rows;
    rows.reserve(sessions.size());
    for (const auto& [id, session] : sessions) {
      rows.push_back(AiSessionInfo{id, session.client, session.connected_at, session.paused, label});
    }
    return rows;
  });
}

// Each row becomes an object with the keys client, connectedAt, paused, permission and sessionId.
common::json ai_sessions_json(const std::vector<AiSessionInfo>& sessions) {
  common::json::array_t list;
  list.reserve(sessions.size());
  for (const auto& row : sessions) {
    // A generic object: members go in in ascending key order, each at the end.
    common::json::object_t entry;
    entry.emplace_hint(entry.end(), "client", row.client);
    entry.emplace_hint(entry.end(), "connectedAt", row.connected_at);
    entry.emplace_hint(entry.end(), "paused", row.paused);
    entry.emplace_hint(entry.end(), "permission", row.permission);
    entry.emplace_hint(entry.end(), "sessionId", row.session_id);
    list.emplace_back(std::move(entry));
  }
  return common::json(std::move(list));
}

void close_all_ai_sessions(AppState& state) {
  // The ids are copied out first, because close_ai_session takes the session lock itself and must
  // not run while it is held.
  const auto ids = state.ai_sessions.with_locked([](const std::unordered_map<std::string, AiSession>& sessions) {
    std::vector<std::string> out;
    out.reserve(sessions.size());
    for (const auto& entry : sessions) {
      out.push_back(entry.first);
    }
    return out;
  });
  for (const auto& id : ids) {
    close_ai_session(state, id);
  }
}

void emergency_stop(AppState& state) {
  // The stop flag is set before the sessions close, so a call gated from then on already sees it.
  state.emergency_stop.exchange(true);
  close_all_ai_sessions(state);
  record_activity(state, "user", "", "emergency stop", "stopped");
  emit_control_event(state, control_events::Status{});
}

std::optional<PendingConfirmation> take_pending_confirmation(
    std::unordered_map<std::string, PendingConfirmation>& pending, std::string_view id) {
  auto it = pending.find(std::string(id));
  if (it == pending.end()) {
    return std::nullopt;
  }
  // Moving the sender out and erasing the entry means a second take for the same id yields none,
  // so each confirmation is answered at most once.
  PendingConfirmation sender = std::move(it->second);
  pending.erase(it);
  return sender;
}

bool answer_confirmation(AppState& state, std::string_view id, bool allow) {
  // The sender is taken under the table's lock but used after the lock is released.
  auto sender =
      state.pending_confirmations.with_locked([&](std::unordered_map<std::string, PendingConfirmation>& pending) {
        return take_pending_confirmation(pending, id);
      });
  if (!sender) {
    return false;
  }
  sender->send(allow);
  return true;
}

common::json gate_tool_call(const std::shared_ptr<AppState>& state, std::string_view session_id, std::string_view tool,
                            const common::json& args) {
  // Uses the standard confirmation wait.
  return gate_tool_call(state, session_id, tool, args, kConfirmationTimeout);
}

common::json gate_tool_call(const std::shared_ptr<AppState>& state, std::string_view session_id, std::string_view tool,
                            const common::json& args, std::chrono::milliseconds confirmation_timeout) {
  namespace codes = common::codes;
  AppState& st = *state;

  // An unknown tool gives a null row; row_has is then false for every flag, so such a call gets
  // none of the passes below.
  const ToolSpec* row = find_tool_row(tool);
  const auto row_has = [row](std::uint16_t flag) { return row != nullptr && row->has(flag); };

  // With MCP control off, only tools flagged to pass the switch get further.
  if (!st.mcp_enabled.load() && !row_has(kPassesMcpSwitch)) {
    return tool_error(codes::kMcpDisabled, kMcpDisabledText);
  }

  const Caller caller = find_caller(st, session_id);
  if (caller.paused && !row_has(kPassesPause)) {
    return tool_error(codes::kAiPaused, "This AI session is paused.");
  }

  ResolvedCall call = resolve_call(st, row, tool, args);
  call.risk = call_risk_class(row, call.given, call_context(st, call.given));
  // Raw terminal input can only raise the class: the higher of the tool's class and the class of
  // the text being written is kept.
  if (call.has(kWritesRawInput)) call.risk = std::max(call.risk, terminal_write_class(st, call.given));
  if (targets_another_session(call, session_id)) call.risk = RiskClass::kDestructive;

  // Once stopped, any call that types into a terminal or is above the read class is refused.
  if (st.emergency_stop.load() && (call.has(kTypesIntoTerminal) || call.risk != RiskClass::kRead)) {
    return tool_error(codes::kAiDisabled, "AI control is stopped. The terminal is still available.");
  }

  const auto level = static_cast<std::size_t>(current_permission(st));
  // Levels above 3 are clamped to full-control. Example: level 1 (safe) with risk class 2 gives
  // kAsk, so the user is asked.
  Decision decision = kPermissionTable[std::min<std::size_t>(level, 3)][static_cast<std::size_t>(call.risk)];
  // The off switch is the user's: an AI never turns it back on unasked.
  if (call.has(kPassesMcpSwitch) && !st.mcp_enabled.load()) decision = Decision::kAsk;
  // A refusal is written to the audit log but not to the activity record.
  if (decision == Decision::kRefuse) {
    append_audit(st, session_id, caller.client, tool, call.given.given_workspace, call.summary, "denied");
    return tool_error(codes::kPermissionDenied, "This permission level does not allow that action.");
  }
  if (decision == Decision::kAsk) {
    // With no control sink there is nobody to answer, so a call that needs asking is refused
    // rather than left waiting.
    if (!has_control_sink(st)) {
      append_audit(st, session_id, caller.client, tool, call.given.given_workspace, call.summary, "denied");
      return tool_error(codes::kConfirmationRequired, kNobodyToAskText);
    }
    // This blocks the calling thread until the user answers, the entry is withdrawn, or the
    // timeout passes.
    const Answer answer = ask_user(st, caller.client, call, confirmation_timeout);
    if (answer != Answer::kAllowed) {
      const bool expired = answer == Answer::kExpired;
      append_audit(st, session_id, caller.client, tool, call.given.given_workspace, call.summary, "denied");
      record_redacted_activity(st, caller.client, call.given.given_workspace, call.summary,
                               expired ? "expired" : "denied");
      return tool_error(codes::kConfirmationRequired, expired ? kNoAnswerText : kUserDeniedText);
    }
  }

  // The lock check and the handler see the same workspace, root and file.
  const CallPaths call_paths;
  // The paths are resolved only after any confirmation, right before the lock check and the run.
  resolve_paths(st, call);
  // Tools flagged to pass locks skip the check against other sessions' workspaces and directories.
  if (!call.has(kPassesLocks) && held_by_another_session(st, session_id, call)) {
    return tool_error(codes::kWorkspaceBusy, kWorkspaceBusyText);
  }

  ToolOutcome outcome = run_tool(state, session_id, caller.client, call);

  const std::string_view ended = outcome ? "success" : "error";
  append_audit(st, session_id, caller.client, tool, call.given.given_workspace, call.summary, ended);
  // Read-class calls are audited but left out of the activity record.
  if (call.risk != RiskClass::kRead) {
    record_redacted_activity(st, caller.client, call.given.given_workspace, call.summary, ended);
  }
  return tool_result_of(call.row, std::move(outcome));
}

}  // namespace velmora::control
