// The workspace and terminal tools: managing workspaces (terminal sessions with
// an owner, a lock and a saved record) and driving their terminals.
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "control/events.hpp"
#include "control/internal/command_line.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/tool_args.hpp"
#include "control/internal/redact.hpp"
#include "control/results.hpp"
#include "control/internal/runner.hpp"
#include "control/workspace_name.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

namespace codes = common::codes;
using common::json;
using internal::count_member;
using internal::string_member;

namespace {

// Fallback size for the resize tool when a dimension is omitted, and the rows and columns the
// status tool reports.
constexpr std::uint16_t kOpenedRows = 24;
constexpr std::uint16_t kOpenedColumns = 80;
// Bytes a terminal read returns when max_bytes is absent; any requested max is clamped into 1 to
// kReadLimit, so 0 reads one byte and 100000 reads 65536.
constexpr std::uint64_t kReadDefault = 16384;
constexpr std::uint64_t kReadLimit = 65536;

std::unexpected<common::AppError> workspace_id_missing() {
  return common::fail(codes::kInvalidArgument, "workspace_id is required");
}

// Result records are generic maps: keys in ascending order.
json info_json(const terminal::TerminalInfo& info) { return json(terminal::terminal_info_to_json(info)); }

// Only presence decides: when `first` exists its value is used even if it is not a count, and
// `second` is looked up only when `first` is absent.
std::optional<std::uint64_t> count_of_first_present(const json& args, std::string_view first, std::string_view second) {
  return count_member(args, args.contains(first) ? first : second);
}

// Truncates rather than clamps: 80 stays 80, 65536 becomes 0 and 70000 becomes 4464.
std::uint16_t low_16_bits(std::uint64_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

// Reads the owner under the owners table's lock; an id with no entry reports "user".
std::string owner_of(AppState& state, const std::string& id) {
  return state.workspace_owners.with_locked([&](const auto& owners) {
    const auto found = owners.find(id);
    return found == owners.end() ? std::string("user") : found->second;
  });
}

// Each table is changed under its own lock, so afterwards a status call shows owner "user" and
// locked false.
void forget_workspace(AppState& state, const std::string& id) {
  state.workspace_owners.with_locked([&](auto& owners) { owners.erase(id); });
  state.workspace_locks.with_locked([&](auto& locks) { locks.erase(id); });
}

enum class ForgetSaved { kKeep, kRemove };

// Closes with kForce, removes the saved record only for delete, then drops owner and lock; no
// files are removed either way, as filesDeleted says.
ToolOutcome close_workspace(const ToolCall& call, ForgetSaved saved) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  auto closed = terminal::close_terminal(*call.state->terminals, *id, terminal::CloseMode::kForce);
  // A terminal already gone is not an error here, so a stale id can still be cleared from the
  // owner and lock tables; any other failure returns before anything is forgotten.
  if (!closed && closed.error().code != codes::kNotFound) return std::unexpected(closed.error());
  if (saved == ForgetSaved::kRemove) {
    (void)storage::remove_saved_workspace(*call.state->storage, *id);  // the workspace is gone either way
  }
  forget_workspace(*call.state, *id);
  return json{{"closed", *id}, {"filesDeleted", false}};
}

// Writes one raw byte into the terminal as if typed; a failed write is returned, a success only
// reports sent.
ToolOutcome send_control_byte(const ToolCall& call, std::string_view byte) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  VELMORA_TRY(terminal::write_terminal(*call.state->terminals, *id, byte));
  return json{{"sent", true}};
}

}  // namespace

// Checks emptiness after trimming, then control characters, then length, so a name failing several
// gets the first message.
common::Result<void> check_workspace_name(std::string_view name) {
  if (common::trim(name).empty()) {
    return common::fail(codes::kInvalidArgument, "A workspace name needs at least one visible character.");
  }
  if (has_control_character(name)) {
    return common::fail(codes::kInvalidArgument,
                        "A workspace name is shown as typed, so it cannot hold control characters such as Escape, "
                        "Tab or a line break.");
  }
  std::size_t characters = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" is C3 A9 and counts 1,
  // so 200 two-byte characters (400 bytes) pass while 201 ASCII characters fail.
  for (const char byte : name) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  if (characters > kWorkspaceNameLimit) {
    return common::fail(codes::kInvalidArgument,
                        fmt::format("A workspace name fits on one line: at most {} characters.", kWorkspaceNameLimit));
  }
  return {};
}

ToolOutcome handle_workspace_list(const ToolCall& call) {
  json workspaces = json::array();
  for (const auto& info : terminal::list_terminals(*call.state->terminals)) workspaces.push_back(info_json(info));
  return json{{"workspaces", std::move(workspaces)}};
}

// The name defaults to "Terminal" and is checked before the terminal exists, so a bad name creates
// nothing. After creation come resize, saved record, owner, then the event; a failed resize or
// save is ignored and the workspace is still returned.
ToolOutcome handle_workspace_create(const ToolCall& call) {
  const json& args = call.args;
  terminal::CreateTerminalRequest request;
  request.title = string_member(args, "name").value_or("Terminal");
  VELMORA_TRY(check_workspace_name(*request.title));
  request.cwd = call.resolved.given.directory;
  request.shell = string_member(args, "shell");
  VELMORA_TRY_ASSIGN(created, terminal::create_terminal(*call.state->terminals, request));
  const terminal::TerminalInfo& info = created;

  const auto columns = count_member(args, "columns");
  const auto rows = count_member(args, "rows");
  // Both sizes must be given and nonzero after truncation: columns 120 and rows 40 resize, but
  // columns 65536 truncates to 0 and the opening size stays.
  if (columns && rows && low_16_bits(*columns) != 0 && low_16_bits(*rows) != 0) {
    // The terminal works at its opening size too.
    (void)terminal::resize_terminal(*call.state->terminals, info.id, low_16_bits(*columns), low_16_bits(*rows));
  }
  // Without a saved record the desktop does not bring the workspace back; the
  // workspace itself is fine.
  (void)storage::upsert_saved_workspace(
      *call.state->storage, storage::SavedWorkspace{info.id, info.title, info.cwd, info.shell, info.created_at});
  // Records the calling client as owner, which the status tool later reports through owner_of.
  call.state->workspace_owners.with_locked([&](auto& owners) { owners[info.id] = std::string(call.client); });
  // Shown, not focused: the user may be typing in another tile. Only the focus tool moves the keyboard.
  emit_control_event(*call.state, control_events::Workspace{info, false});
  return json{{"workspace", info_json(info)}, {"owner", call.client}};
}

ToolOutcome handle_workspace_close(const ToolCall& call) { return close_workspace(call, ForgetSaved::kKeep); }

ToolOutcome handle_workspace_delete(const ToolCall& call) { return close_workspace(call, ForgetSaved::kRemove); }

// A missing terminal fails in snapshot_terminal before owner or lock are read; locked is true
// whichever session holds the lock, the caller included.
ToolOutcome handle_workspace_status(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  VELMORA_TRY_ASSIGN(snapshot, terminal::snapshot_terminal(*call.state->terminals, *id));
  const std::string owner = owner_of(*call.state, *id);
  const bool locked = call.state->workspace_locks.with_locked([&](const auto& locks) { return locks.contains(*id); });
  return json{{"workspace", info_json(snapshot.info)},
              {"owner", owner},
              {"locked", locked},
              {"rows", kOpenedRows},
              {"columns", kOpenedColumns}};
}

// Scans the listed terminals for the id and emits the workspace event with focus set, the only
// tool here that does; an unknown id gets kWorkspaceNotFound.
ToolOutcome handle_workspace_focus(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  for (const auto& info : terminal::list_terminals(*call.state->terminals)) {
    if (info.id != *id) continue;
    emit_control_event(*call.state, control_events::Workspace{info, true});
    return json{{"focused", *id}};
  }
  return common::fail(codes::kWorkspaceNotFound, "Workspace not found.");
}

// The name is checked before anything changes. The first saved record with the id is renamed, a
// failed save ignored, then the live terminal; an event follows only a successful live rename, and
// the reply is the same in every case.
ToolOutcome handle_workspace_rename(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  const auto name = string_member(call.args, "name");
  if (!name) return common::fail(codes::kInvalidArgument, "name is required");
  VELMORA_TRY(check_workspace_name(*name));
  const storage::Settings settings = storage::snapshot_settings(*call.state->storage);
  for (const auto& saved : settings.workspaces) {
    if (saved.id != *id) continue;
    storage::SavedWorkspace renamed = saved;
    renamed.title = *name;
    (void)storage::upsert_saved_workspace(*call.state->storage, std::move(renamed));
    break;
  }
  // The window shows the new name at once; an id with no live terminal renames
  // only what is saved.
  if (auto renamed = terminal::rename_terminal(*call.state->terminals, *id, *name)) {
    emit_control_event(*call.state, control_events::Workspace{*renamed, false});
  }
  return json{{"id", *id}, {"name", *name}};
}

// A directory with a control character is refused with the same message as a missing one. The path
// is shell-quoted and run as a cd in the foreground, so the workspace's shell decides whether the
// change succeeds.
ToolOutcome handle_workspace_set_directory(const ToolCall& call) {
  const auto& directory = call.resolved.given.directory;
  if (!directory || has_control_character(*directory)) {
    return common::fail(codes::kInvalidArgument, "directory is required");
  }
  return run_command(call, "cd " + shell_quote(*directory), RunMode::kForeground);
}

// take_workspace_lock refuses when another session holds this id or a workspace whose directory
// contains this one's; the caller's own locks are ignored, so relocking succeeds. Refusal and
// exhausted retries both answer kWorkspaceBusy.
ToolOutcome handle_workspace_lock(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  if (!take_workspace_lock(*call.state, *id, call.session_id)) {
    return common::fail(codes::kWorkspaceBusy, kWorkspaceBusyText);
  }
  return json{{"locked", *id}};
}

// Erases the entry whatever session holds it; an id never locked still answers unlocked.
ToolOutcome handle_workspace_unlock(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  call.state->workspace_locks.with_locked([&](auto& locks) { locks.erase(*id); });
  return json{{"unlocked", *id}};
}

// Offsets are bytes of the retained output. With 100 bytes and offset 90, start is 90, end 100,
// eof true; offset 500 gives start and end 100, empty output, eof true. start + max cannot
// overflow: start is at most the length, max at most 65536.
ToolOutcome handle_terminal_read(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  VELMORA_TRY_ASSIGN(snapshot, terminal::snapshot_terminal(*call.state->terminals, *id));
  const std::string_view output = snapshot.output;
  const std::uint64_t length = output.size();

  const std::uint64_t offset = count_member(call.args, "offset").value_or(0);
  std::uint64_t max = count_member(call.args, "max_bytes").value_or(kReadDefault);
  max = std::clamp<std::uint64_t>(max, 1, kReadLimit);
  const std::uint64_t start = std::min(offset, length);
  const std::uint64_t end = std::min(start + max, length);
  // The whole retained output is redacted and the window cut from that, so no
  // window shows a piece of a secret or a value without its name. A character
  // cut by either edge of the window reads as U+FFFD.
  const std::vector<SecretSpan> secrets = find_secrets(output, call.state->known_secrets.get());
  std::string text = common::utf8_lossy(redacted_window(output, secrets, start, end));
  // next is the offset for the following read; eof matches end reaching length, since end is the
  // smaller of start + max and length.
  return json{{"output", std::move(text)}, {"offset", start}, {"next", end}, {"eof", start + max >= length}};
}

ToolOutcome handle_terminal_write(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  const auto& data = call.resolved.given.shell_text;
  // data is the resolved shell text, not read from args here.
  if (!data) return common::fail(codes::kInvalidArgument, "data is required");
  VELMORA_TRY_ASSIGN(written, terminal::write_terminal(*call.state->terminals, *id, *data));
  return json{{"written", written.written}, {"confirmation", json_optional_string(written.confirmation)}};
}

ToolOutcome handle_terminal_resize(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  // Accepts "columns" or "cols"; an omitted dimension falls back to 80 columns or 24 rows, and a
  // truncated 0 is passed on for resize_terminal to judge, the reply echoing the truncated values.
  const auto given_columns = count_of_first_present(call.args, "columns", "cols");
  const auto given_rows = count_member(call.args, "rows");
  const std::uint16_t columns = given_columns ? low_16_bits(*given_columns) : kOpenedColumns;
  const std::uint16_t rows = given_rows ? low_16_bits(*given_rows) : kOpenedRows;
  VELMORA_TRY(terminal::resize_terminal(*call.state->terminals, *id, columns, rows));
  return json{{"columns", columns}, {"rows", rows}};
}

// 0x03 is Ctrl-C, which a terminal in its usual mode turns into an interrupt for the foreground
// process.
ToolOutcome handle_terminal_interrupt(const ToolCall& call) { return send_control_byte(call, "\x03"); }

// 0x04 is Ctrl-D, which a terminal in its usual mode hands a line-reading program as end of input.
ToolOutcome handle_terminal_eof(const ToolCall& call) { return send_control_byte(call, "\x04"); }

ToolOutcome handle_terminal_restart(const ToolCall& call) {
  const auto& id = call.resolved.given.workspace_id;
  if (!id) return workspace_id_missing();
  VELMORA_TRY_ASSIGN(restarted, terminal::restart_terminal(*call.state->terminals, *id));
  emit_control_event(*call.state, control_events::Workspace{restarted, false});
  return json{{"workspace", info_json(restarted)}};
}

ToolOutcome handle_process_list(const ToolCall& call) {
  json processes = json::array();
  for (const auto& info : terminal::list_terminals(*call.state->terminals)) {
    processes.push_back(json{{"workspace_id", info.id},
                             {"pid", info.pid ? json(*info.pid) : json(nullptr)},
                             {"running", info.running},
                             {"shell", info.shell},
                             {"cwd", info.cwd},
                             {"title", info.title}});
  }
  return json{{"processes", std::move(processes)}};
}

ToolOutcome handle_audit_list(const ToolCall& call) {
  json records = json::array();
  for (const auto& record : audit_snapshot(*call.state)) records.push_back(audit_record_json(record));
  return json{{"records", std::move(records)}};
}

}  // namespace velmora::control
