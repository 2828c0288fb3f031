// Reading a call's arguments by the members its row names, and resolving the
// workspace and root they name, once per call.
#include "control/internal/resolved_call.hpp"

#include "common/text.hpp"
#include "control/app_state.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/summary.hpp"
#include "control/internal/redact.hpp"
#include "control/internal/tool_args.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {
namespace {

// A root the call names itself must lie inside a directory the user chose.
common::Result<std::string> checked_named_root(const AppState& state, const std::string& root) {
  // A path holding a NUL byte is refused before it is canonicalized or compared with any chosen
  // directory.
  if (root.find('\0') != std::string::npos) return common::fail(common::codes::kPathNotAllowed, kPathNotAllowedText);
  const std::string canonical = canonical_as_far_as_exists(root);
  for (const auto& chosen : user_chosen_directories(state)) {
    // On a match the root is returned as the call gave it, not in its canonical form.
    if (path_starts_with(canonical, chosen)) return root;
  }
  // This is reached when no directory has been chosen or none contains the root.
  return common::fail(common::codes::kPathNotAllowed, kRootNotChosenText);
}

// Fills file_target only for rows with a file argument, using the root that resolve_paths already
// checked.
void resolve_file(const AppState& state, ResolvedCall& call) {
  const FileArgument& file = call.row->file;
  // Nothing is resolved when the row takes no file, or when the call gave none and the row has no
  // default path.
  if (file.empty() || (!call.given.file && file.when_absent.empty())) return;
  // A root that failed its check makes the file target fail with the same error.
  if (!call.checked_root) {
    call.file_target = std::unexpected(call.checked_root.error());
    return;
  }
  const std::string_view path = call.given.file ? std::string_view(*call.given.file) : file.when_absent;
  // The reading tools may leave the root under full control, read once per call.
  const bool may_leave =
      file.access == FileAccess::kRead && current_permission(state) == storage::PermissionLevel::kFullControl;
  // Only removal resolves without following the final link; every other access follows it.
  const FinalLink link = file.access == FileAccess::kRemove ? FinalLink::kKeep : FinalLink::kFollow;
  // Only reads skip taking the parent's identity.
  const ParentIdentity parent = file.access == FileAccess::kRead ? ParentIdentity::kSkip : ParentIdentity::kTake;
  call.file_target =
      resolve_workspace_path(*call.checked_root, path, may_leave ? LeaveRoot::kYes : LeaveRoot::kNo, link, parent);
}

}  // namespace

// With a null row only the workspace id is read, under the default workspace member.
CallArguments read_call_arguments(const ToolSpec* row, const common::json& args) {
  using internal::present_member;
  using internal::string_member;
  CallArguments given;
  const ArgumentMember& workspace = row != nullptr ? row->workspace_id : kWorkspaceIdArgument;
  // given_workspace holds the raw text of the primary member, or empty. workspace_id below takes
  // whichever member is present, trimmed, and stays unset when that is blank.
  given.given_workspace = string_member(args, workspace.member).value_or(std::string());
  if (auto id = string_member(args, present_member(args, workspace))) {
    std::string trimmed = common::trim(*id);
    if (!trimmed.empty()) given.workspace_id = std::move(trimmed);
  }
  if (row == nullptr) return given;
  if (!row->root.empty()) given.root = string_member(args, present_member(args, row->root));
  if (!row->file.empty()) given.file = string_member(args, row->file.member);
  if (!row->directory.empty()) given.directory = string_member(args, present_member(args, row->directory));
  const ShellTextArgument& text = row->shell_text;
  if (!text.empty()) {
    const std::string_view member = present_member(args, ArgumentMember{text.member, text.alternative});
    // The member name is recorded only when an object actually carries it.
    if (args.is_object() && args.contains(member)) given.shell_text_member = member;
    given.shell_text = string_member(args, member);
  }
  if (!row->closed_session.empty()) given.closed_session = string_member(args, row->closed_session);
  return given;
}

ResolvedCall resolve_call(const AppState& state, const ToolSpec* row, std::string_view tool, const common::json& args) {
  // Handlers see an object whatever the caller sent.
  static const common::json kNoArguments = common::json::object();
  // A non-object argument value is swapped for one shared empty object, so handlers never meet an
  // array or scalar.
  const common::json& arguments = args.is_object() ? args : kNoArguments;
  ResolvedCall call{.tool = tool, .row = row, .args = arguments, .given = read_call_arguments(row, arguments)};
  // The summary is built from the parsed arguments and then stripped of the state's known secrets.
  call.summary = redact_secrets(summarize_call(row, tool, call.args, call.given), state.known_secrets.get());
  return call;
}

// The workspace lookup runs for every call that names one, even when the row has no root.
void resolve_paths(const AppState& state, ResolvedCall& call) {
  std::optional<common::AppError> no_terminal;
  if (call.given.workspace_id) {
    // With no terminal registry the named workspace counts as not found.
    if (!state.terminals) {
      no_terminal = common::new_app_error(common::codes::kNotFound, "Terminal session not found.");
    } else if (auto session = terminal::find_terminal(*state.terminals, *call.given.workspace_id)) {
      call.workspace_directory = (*session)->real_cwd();
    } else {
      no_terminal = session.error();
    }
  }
  // Rows without a root stop here, with only workspace_directory set.
  if (call.row == nullptr || call.row->root.empty()) return;
  // A workspace terminal's working directory becomes the root without the chosen-directory check.
  if (call.workspace_directory) {
    call.root = *call.workspace_directory;
    call.checked_root = call.root;
  } else {
    // Otherwise the named root, or the current directory, is checked. A failed workspace lookup
    // makes that check fail with the lookup's error.
    call.root = call.given.root.value_or(current_directory());
    call.checked_root =
        no_terminal ? common::Result<std::string>(std::unexpected(*no_terminal)) : checked_named_root(state, call.root);
  }
  // The file is resolved last, because it depends on checked_root.
  resolve_file(state, call);
}

}  // namespace velmora::control
