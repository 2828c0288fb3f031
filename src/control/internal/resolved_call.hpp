// One tool call as the gate settles it before the handler runs: the arguments
// its row names, read once, and what they resolve to. The decision, the
// confirmation card, the audit, the lock check and the handler all read this
// record; nothing reads those arguments again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "control/catalogue.hpp"
#include "control/internal/path_policy.hpp"
#include "control/risk.hpp"

namespace velmora::control {

struct AppState;

// The arguments a call's row names, as given.
struct CallArguments {
  std::string given_workspace;                // the workspace-id member untrimmed, for the logs and the card
  std::optional<std::string> workspace_id;    // the workspace named, trimmed; none when blank
  std::optional<std::string> root;            // the root as named, when no workspace names one
  std::optional<std::string> file;            // the file inside the root
  std::optional<std::string> directory;       // the directory a workspace opens in or moves to
  std::string_view shell_text_member;         // the member the shell text was read from; empty: neither is present
  std::optional<std::string> shell_text;      // its value, when a text
  std::optional<std::string> closed_session;  // the session a disconnect names

  // The shell text read from the row's own member, not its alternative.
  [[nodiscard]] bool shell_text_from(const ToolSpec* row) const {
    return row != nullptr && !shell_text_member.empty() && shell_text_member == row->shell_text.member;
  }
};

// Reads the members `row` names (nullptr: the default workspace member only).
// Arguments that are not an object name nothing.
[[nodiscard]] CallArguments read_call_arguments(const ToolSpec* row, const common::json& args);

struct ResolvedCall {
  std::string_view tool;     // the name as called
  const ToolSpec* row;       // nullptr: a name nobody accepts
  const common::json& args;  // an object (an empty one when the caller sent none): the tool's own members
  CallArguments given;
  RiskClass risk = RiskClass::kConfirm;
  std::string summary;  // redacted: for the audit, the activity feed and the confirmation card

  // Settled by resolve_paths once the call may run.
  std::optional<std::string> workspace_directory;  // the named workspace's real directory, when it has a terminal
  // For a row with a root: the workspace's directory, else the root as named,
  // else the process's current directory.
  std::string root;
  // The same, checked: NOT_FOUND when the named workspace has no terminal; a
  // root the call names must lie inside a directory the user chose.
  common::Result<std::string> checked_root = std::string();
  // For a file tool: its file resolved against the checked root as its access
  // allows (the root's failure when it has one); none when the call names no file.
  std::optional<common::Result<ResolvedPath>> file_target;

  [[nodiscard]] bool has(std::uint16_t flag) const { return row != nullptr && row->has(flag); }
};

// The arguments read and the redacted summary. The class is the gate's to
// weigh (call_risk_class and what else it knows); a call run without the gate
// keeps Confirm.
[[nodiscard]] ResolvedCall resolve_call(const AppState& state, const ToolSpec* row, std::string_view tool,
                                        const common::json& args);

// The workspace's directory, the call's root and its file, resolved once. Runs
// inside a CallPaths scope so that the lock check and the handler see the same
// paths.
void resolve_paths(const AppState& state, ResolvedCall& call);

}  // namespace velmora::control
