// The terminal commands: the terminal manager's operations plus the saved
// workspace record that follows each terminal the user keeps.
#include <sys/stat.h>

#include "commands/internal/args.hpp"
#include "commands/internal/handlers.hpp"
#include "control/workspace_name.hpp"

namespace velmora::commands::internal {
namespace {

// Used after create and restart, so the saved record takes the id, title, cwd, shell and creation
// time of the terminal as it now runs.
void remember_workspace(storage::Storage& storage, const terminal::TerminalInfo& info) {
  // A failed save only loses the record; the terminal itself is fine.
  (void)storage::upsert_saved_workspace(
      storage,
      {.id = info.id, .title = info.title, .cwd = info.cwd, .shell = info.shell, .created_at = info.created_at});
}

// A restore brings back a saved workspace under the name it was saved with,
// even one that a new workspace could not be given today.
bool restores_saved_name(const storage::Storage& storage, const terminal::CreateTerminalRequest& request) {
  // Without an id there is nothing to restore, so any title given is a new name and must pass the
  // name check.
  if (!request.id || !request.title) return false;
  const storage::Settings settings = storage::snapshot_settings(storage);
  for (const auto& saved : settings.workspaces) {
    // The first saved entry with this id decides, and the title must match exactly: saved id "a"
    // titled "x", requested as "a" with "y", gives false and the name is checked.
    if (saved.id == *request.id) return saved.title == *request.title;
  }
  return false;
}

bool is_existing_directory(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a directory counts; any stat failure, such as a
  // missing path, gives false.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

CommandResult terminal_create(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(request, read_create_terminal_request(args, "request"));
  // A request with no title skips the name check, as does one restoring its exact saved name.
  if (request.title && !restores_saved_name(*state.storage, request)) {
    VELMORA_TRY(control::check_workspace_name(*request.title));
  }
  // The workspace is saved only after the terminal exists, so a failed create leaves storage
  // untouched.
  VELMORA_TRY_ASSIGN(info, terminal::create_terminal(*state.terminals, request));
  remember_workspace(*state.storage, info);
  return terminal::terminal_info_to_json(info);
}

CommandResult terminal_write(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(data, read_text(args, "data"));
  VELMORA_TRY_ASSIGN(result, terminal::write_terminal(*state.terminals, id, data));
  return terminal::write_result_to_json(result);
}

CommandResult terminal_resize(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(cols, read_u16(args, "cols"));
  VELMORA_TRY_ASSIGN(rows, read_u16(args, "rows"));
  VELMORA_TRY(terminal::resize_terminal(*state.terminals, id, cols, rows));
  return nullptr;
}

CommandResult terminal_close(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(force, read_flag(args, "force"));
  // Without force, a busy terminal is refused; that error returns before the saved workspace is
  // touched, so the record is kept.
  const auto mode = force ? terminal::CloseMode::kForce : terminal::CloseMode::kRefuseIfBusy;
  // Only after a successful close is the saved workspace removed, and a failed removal is ignored.
  VELMORA_TRY(terminal::close_terminal(*state.terminals, id, mode));
  (void)storage::remove_saved_workspace(*state.storage, id);
  return nullptr;
}

CommandResult terminal_restart(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(info, terminal::restart_terminal(*state.terminals, id));
  // The record is saved again from the restarted terminal's info.
  remember_workspace(*state.storage, info);
  return terminal::terminal_info_to_json(info);
}

CommandResult terminal_list(DesktopState& state, const json&) {
  return terminal::terminal_list_to_json(terminal::list_terminals(*state.terminals));
}

CommandResult terminal_snapshot(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(snapshot, terminal::snapshot_terminal(*state.terminals, id));
  return terminal::terminal_snapshot_to_json(snapshot);
}

CommandResult terminal_confirm(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(approve, read_flag(args, "approve"));
  // true approves the pending command, false denies it.
  const auto answer = approve ? terminal::ConfirmAnswer::kApprove : terminal::ConfirmAnswer::kDeny;
  VELMORA_TRY(terminal::confirm_terminal_command(*state.terminals, id, answer));
  return nullptr;
}

CommandResult terminal_set_cwd(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(cwd, read_text(args, "cwd"));
  // An unknown id fails here, before the live session or the saved record is changed.
  VELMORA_TRY_ASSIGN(session, terminal::find_terminal(*state.terminals, id));
  // A path that is not an existing directory leaves the live session's cwd unchanged, yet the
  // saved workspace record below still takes the new path.
  if (is_existing_directory(cwd)) session->set_cwd(cwd);
  state::update_workspace_cwd(*state.storage, id, cwd);
  return nullptr;
}

// The page has drawn `count` more code units of the terminal's output.
CommandResult terminal_ack(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(count, read_count(args, "count"));
  // An unknown id or a count the manager rejects fails the command; success returns null.
  VELMORA_TRY(terminal::report_output_drawn(*state.terminals, id, count));
  return nullptr;
}

}  // namespace velmora::commands::internal
