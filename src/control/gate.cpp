// The tool-call gate, AI sessions, the emergency stop and confirmations.
#include "control/gate.hpp"

#include <algorithm>
#include <array>

#include "common/error.hpp"
#include "common/ids.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "control/classify.hpp"
#include "control/events.hpp"
#include "control/executor.hpp"
#include "control/path_policy.hpp"
#include "control/redact.hpp"
#include "control/results.hpp"
#include "control/terminal_input_class.hpp"

namespace velmora::control {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kUnregisteredClient = "MCP";

// Refused during an emergency stop whatever their class: every tool that types
// into a workspace terminal.
constexpr std::array kTerminalTypingTools{
    "velmora_execute"sv,         "velmora_execute_background"sv, "velmora_terminal_write"sv,
    "velmora_build"sv,           "velmora_test"sv,               "velmora_lint"sv,
    "velmora_dev_start"sv,       "velmora_git_status"sv,         "velmora_git_diff"sv,
    "velmora_git_log"sv,         "velmora_git_branch_list"sv,    "velmora_git_remote"sv,
    "velmora_git_commit"sv,      "velmora_git_push"sv,
};

// Tools that only look at a workspace pass another session's lock.
constexpr std::array kLockExemptTools{
    "velmora_terminal_read"sv,
    "velmora_terminal_status"sv,
    "velmora_workspace_status"sv,
    "velmora_workspace_list"sv,
};

// Tools that work on files under a root; without a workspace id the root and the
// file they name take the lock of the workspace whose directory holds them.
constexpr std::array kFileTools{
    "velmora_fs_list"sv,   "velmora_fs_stat"sv,   "velmora_fs_exists"sv,          "velmora_fs_read"sv,
    "velmora_fs_write"sv,  "velmora_fs_append"sv, "velmora_fs_create_directory"sv, "velmora_fs_delete"sv,
    "velmora_file_replace"sv, "velmora_search"sv,
};

enum class Decision { Run, Refuse, Ask };

// What a permission level does with each risk class, indexed [level][class].
constexpr Decision kPermissionTable[4][4] = {
    /* read-only    */ {Decision::Run, Decision::Refuse, Decision::Refuse, Decision::Refuse},
    /* safe         */ {Decision::Run, Decision::Run, Decision::Ask, Decision::Ask},
    /* confirm      */ {Decision::Run, Decision::Ask, Decision::Ask, Decision::Ask},
    /* full-control */ {Decision::Run, Decision::Run, Decision::Run, Decision::Ask},
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view tool) {
  return std::find(names.begin(), names.end(), tool) != names.end();
}

// The member "workspace_id" as given, for the logs and the confirmation card.
std::string given_workspace_id(const common::json& args) {
  if (!args.is_object()) {
    return {};
  }
  auto it = args.find("workspace_id");
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_disconnect_tool(std::string_view tool) {
  return tool == "velmora_mcp_disconnect" || tool == "velmora_ai_session_disconnect";
}

// Closing another session is the user's call: it is destructive whatever the level.
bool targets_another_session(std::string_view tool, const common::json& args, std::string_view session_id) {
  if (!is_disconnect_tool(tool) || !args.is_object()) return false;
  auto it = args.find("session_id");
  return it != args.end() && it->is_string() && it->get_ref<const std::string&>() != session_id;
}

// The workspaces a file call reaches without naming one: those whose directory
// holds its root or the file it names.
std::vector<std::string> workspaces_reached(const AppState& state, std::string_view tool, const common::json& args) {
  const bool search = tool == "velmora_search";
  const std::string root =
      workspace_root_from(std::nullopt, args, search ? RootMembers::Directories : RootMembers::Files);
  std::vector<std::string> reached = workspaces_holding(state, root);
  if (!search && args.is_object()) {
    auto it = args.find("path");
    if (it != args.end() && it->is_string()) {
      const auto& path = it->get_ref<const std::string&>();
      const std::string target = !path.empty() && path.front() == '/' ? path : root + "/" + path;
      for (auto& id : workspaces_holding(state, target)) reached.push_back(std::move(id));
    }
  }
  return reached;
}

struct Caller {
  std::string client;
  bool paused = false;
};

Caller find_caller(AppState& state, std::string_view session_id) {
  return state.ai_sessions.with_locked([&](const std::unordered_map<std::string, AiSession>& sessions) {
    auto it = sessions.find(std::string(session_id));
    if (it == sessions.end()) {
      return Caller{std::string(kUnregisteredClient), false};
    }
    return Caller{it->second.client, it->second.paused};
  });
}

// Asks the user and waits; true only for an allow that arrived in time.
bool ask_user(AppState& state, std::string_view client, std::string_view tool, const common::json& args,
              std::chrono::milliseconds timeout) {
  const std::string summary = summarize_arguments(tool, args);
  const std::string id = common::generate_id("confirm_");
  auto [sender, receiver] = make_confirmation_channel();
  state.pending_confirmations.with_locked(
      [&](std::unordered_map<std::string, PendingConfirmation>& pending) { pending[id] = std::move(sender); });

  emit_control_event(state, control_events::Confirm{id, std::string(client), std::string(tool),
                                                    given_workspace_id(args), redact_secrets(summary)});

  const auto answer = receiver.wait_until(std::chrono::steady_clock::now() + timeout);
  // Dropped outside the table's lock: the sender's release takes the slot's own lock.
  auto leftover = state.pending_confirmations.with_locked(
      [&](std::unordered_map<std::string, PendingConfirmation>& pending) {
        return take_pending_confirmation(pending, id);
      });
  leftover.reset();
  return answer.value_or(false);
}

}  // namespace

std::string open_ai_session(AppState& state, std::string_view client, SessionStart start) {
  const std::string id = common::generate_id("session_");
  std::string name = common::trim(client);
  if (name.empty()) {
    name = kUnregisteredClient;
  }
  AiSession session{std::move(name), common::unix_now(), start == SessionStart::Paused};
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
        return it->second;
      });
}

void close_ai_session(AppState& state, std::string_view session_id) {
  const std::string id(session_id);
  state.ai_sessions.with_locked([&](std::unordered_map<std::string, AiSession>& sessions) { sessions.erase(id); });
  state.workspace_locks.with_locked([&](std::unordered_map<std::string, std::string>& locks) {
    std::erase_if(locks, [&](const auto& entry) { return entry.second == id; });
  });
  emit_control_event(state, control_events::Status{});
}

std::vector<AiSessionInfo> list_ai_sessions(AppState& state) {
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

common::json ai_sessions_json(const std::vector<AiSessionInfo>& sessions) {
  common::json list = common::json::array();
  for (const auto& row : sessions) {
    list.push_back(common::json{{"sessionId", row.session_id},
                                {"client", row.client},
                                {"connectedAt", row.connected_at},
                                {"permission", row.permission},
                                {"paused", row.paused}});
  }
  return list;
}

void emergency_stop(AppState& state) {
  state.emergency_stop.exchange(true);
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
  record_activity(state, "user", "", "emergency stop", "stopped");
  emit_control_event(state, control_events::Status{});
}

std::optional<PendingConfirmation> take_pending_confirmation(
    std::unordered_map<std::string, PendingConfirmation>& pending, std::string_view id) {
  auto it = pending.find(std::string(id));
  if (it == pending.end()) {
    return std::nullopt;
  }
  PendingConfirmation sender = std::move(it->second);
  pending.erase(it);
  return sender;
}

bool answer_confirmation(AppState& state, std::string_view id, bool allow) {
  auto sender = state.pending_confirmations.with_locked(
      [&](std::unordered_map<std::string, PendingConfirmation>& pending) {
        return take_pending_confirmation(pending, id);
      });
  if (!sender) {
    return false;
  }
  sender->send(allow);
  return true;
}

std::optional<std::string> workspace_id_argument(const common::json& args) {
  if (!args.is_object()) {
    return std::nullopt;
  }
  auto it = args.find("workspace_id");
  if (it == args.end()) {
    it = args.find("id");
  }
  if (it == args.end() || !it->is_string()) {
    return std::nullopt;
  }
  std::string id = common::trim(it->get_ref<const std::string&>());
  if (id.empty()) {
    return std::nullopt;
  }
  return id;
}

common::json gate_tool_call(const std::shared_ptr<AppState>& state, std::string_view session_id,
                            std::string_view tool, const common::json& args) {
  return gate_tool_call(state, session_id, tool, args, kConfirmationTimeout);
}

common::json gate_tool_call(const std::shared_ptr<AppState>& state, std::string_view session_id,
                            std::string_view tool, const common::json& args,
                            std::chrono::milliseconds confirmation_timeout) {
  namespace codes = common::codes;
  AppState& st = *state;

  if (!st.mcp_enabled.load() && tool != "velmora_mcp_start") {
    return tool_error(codes::kMcpDisabled, "MCP control is turned off. Terminals keep running.");
  }

  const Caller caller = find_caller(st, session_id);
  if (caller.paused && tool != "velmora_app_status" && tool != "velmora_ai_session_resume") {
    return tool_error(codes::kAiPaused, "This AI session is paused.");
  }

  RiskClass risk = call_risk_class(tool, args);
  if (tool == "velmora_terminal_write") risk = std::max(risk, terminal_write_class(st, args));
  if (targets_another_session(tool, args, session_id)) risk = RiskClass::Destructive;

  if (st.emergency_stop.load() && (contains(kTerminalTypingTools, tool) || risk != RiskClass::Read)) {
    return tool_error(codes::kAiDisabled, "AI control is stopped. The terminal is still available.");
  }

  const auto level = static_cast<std::size_t>(current_permission(st));
  Decision decision = kPermissionTable[std::min<std::size_t>(level, 3)][static_cast<std::size_t>(risk)];
  // The off switch is the user's: an AI never turns it back on unasked.
  if (tool == "velmora_mcp_start" && !st.mcp_enabled.load()) decision = Decision::Ask;
  if (decision == Decision::Refuse) {
    append_audit(st, session_id, caller.client, tool, args, "denied");
    return tool_error(codes::kPermissionDenied, "This permission level does not allow that action.");
  }
  if (decision == Decision::Ask) {
    if (!has_control_sink(st)) {
      append_audit(st, session_id, caller.client, tool, args, "denied");
      return tool_error(codes::kConfirmationRequired, kNobodyToAskText);
    }
    if (!ask_user(st, caller.client, tool, args, confirmation_timeout)) {
      append_audit(st, session_id, caller.client, tool, args, "denied");
      return tool_error(codes::kConfirmationRequired, kUserDeniedText);
    }
  }

  if (!contains(kLockExemptTools, tool)) {
    std::vector<std::string> workspaces;
    if (auto workspace = workspace_id_argument(args)) {
      workspaces.push_back(std::move(*workspace));
    } else if (contains(kFileTools, tool)) {
      workspaces = workspaces_reached(st, tool, args);
    }
    const bool held_by_other =
        st.workspace_locks.with_locked([&](const std::unordered_map<std::string, std::string>& locks) {
          for (const auto& workspace : workspaces) {
            auto it = locks.find(workspace);
            if (it != locks.end() && it->second != session_id) return true;
          }
          return false;
        });
    if (held_by_other) {
      return tool_error(codes::kWorkspaceBusy, "Another AI session is using this workspace.");
    }
  }

  common::json result = execute_tool(state, session_id, caller.client, tool, args);

  const bool failed = result.is_object() && result.contains("success") && result["success"] == false;
  const std::string_view outcome = failed ? "error" : "success";
  append_audit(st, session_id, caller.client, tool, args, outcome);
  if (risk != RiskClass::Read) {
    record_activity(st, caller.client, given_workspace_id(args), summarize_arguments(tool, args), outcome);
  }
  return result;
}

}  // namespace velmora::control
