// The command runner: the banner, command and marker lines typed into a
// workspace terminal, the wait for the marker, and the command history.
#include "control/internal/runner.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "control/gate.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/tool_args.hpp"
#include "control/internal/redact.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

namespace codes = common::codes;
using common::json;
using common::Result;

namespace {

constexpr std::string_view kBannerEcho = "printf '[AI]";
constexpr std::string_view kTimeoutMessage = "The command is still running in the workspace terminal.";
constexpr std::string_view kOtherConfirmation = "The terminal is already waiting on another confirmation.";
constexpr std::string_view kStillRunning = "The terminal is still running a command.";
constexpr std::string_view kUserTyping = "The user is typing in this terminal.";
constexpr std::string_view kShellExited = "This terminal process has exited.";
constexpr std::string_view kWaitingForInput = "The terminal is waiting for input.";
constexpr std::string_view kStopped = "AI control is stopped. The terminal is still available.";
constexpr char kInterrupt[] = "\x03";
// A shell takes the terminal back a moment after its command ends (and after
// its start-up files): a look that falls into that moment is repeated briefly.
constexpr std::chrono::milliseconds kHandOver{300};
constexpr std::chrono::milliseconds kHandOverStep{15};
// The shell prints its prompt a moment after it takes the terminal back; one
// that shows none for this long reads something else (a `read`, the rest of
// an unfinished line, a here-document).
constexpr std::chrono::milliseconds kPromptWait{1000};
// Ctrl+C ends the shell's whole command line, marker included. A command that
// survives the interrupt still prints the marker; one that does not ends with
// the status shells give an interrupted command.
constexpr std::chrono::milliseconds kInterruptGrace{500};
constexpr int kInterruptedExitCode = 130;
// The longest wait between two looks at the output; new output wakes the wait early.
constexpr std::chrono::milliseconds kMaxWait{30};
// An unfinished line is kept up to this size while waiting for its end; a
// marker line is short, so a longer one only matters for its tail.
constexpr std::size_t kPartialLineLimit = 262144;

// Calls `fn` for each line of `text` split at LF, with one CR before the LF
// dropped; a final LF does not start another line. Stops when `fn` returns true.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fn(line)) return;
    if (lf == std::string_view::npos) return;
    pos = lf + 1;
  }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A signed 32-bit decimal with an optional sign, nothing else.
std::optional<int> parse_int32(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{std::numeric_limits<int>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return std::nullopt;
  return static_cast<int>(value);
}

// The first white-space-separated word of text that starts with no white space.
std::string_view first_word(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (common::trim_start_view(text.substr(at)).size() != text.size() - at) return text.substr(0, at);
  }
  return text;
}

void record_history(AppState& state, std::string_view session_id, std::string_view client,
                    std::string_view workspace_id, std::string_view redacted) {
  json entry = {{"source", "ai"},      {"client", client},        {"session", session_id}, {"workspace", workspace_id},
                {"command", redacted}, {"at", common::unix_now()}};
  state.command_history.with_locked([&](std::deque<json>& history) { history.push_back(std::move(entry)); });
}

// Whether the command a claim names has printed its end since the claim began.
bool claim_ended(const terminal::TerminalSession& session, const terminal::CommandClaim& claim) {
  if (claim.end_mark.empty()) return false;  // still being typed
  const terminal::OutputSince since = session.output_since(claim.from);
  // Its end may have been trimmed away unseen; the foreground check still
  // catches a program that goes on.
  if (since.lost) return true;
  bool ended = false;
  for_each_line(since.text, [&](std::string_view line) {
    ended = marker_exit_code(line, claim.end_mark).has_value();
    return ended;
  });
  return ended;
}

// The shell must be at its own prompt with an empty line, and no earlier AI
// command of this terminal may still be running: otherwise what is typed lands
// in a program, in a `read` or on the user's line. Claims the terminal for
// this command. A shell that has not shown its first prompt yet is starting:
// that is waited for until `first_prompt_by`.
struct Claimed {
  std::uint64_t serial = 0;
  std::uint64_t start = 0;  // the output position where this command's output begins
};

Result<Claimed> claim_terminal(const AppState& state, terminal::TerminalSession& session, std::string_view end_mark,
                               std::chrono::steady_clock::time_point first_prompt_by) {
  const auto begun = std::chrono::steady_clock::now();
  for (;;) {
    if (!session.running()) return common::fail(codes::kTerminalStartFailed, kShellExited);
    if (state.emergency_stop.load()) return common::fail(codes::kAiDisabled, kStopped);
    const std::optional<terminal::CommandClaim> present = session.command_claim();
    const terminal::InputState input = session.input_state();
    // What is waited for, how long, and what is answered when it does not come.
    std::chrono::steady_clock::duration patience = kHandOver;
    std::string_view busy = kStillRunning;
    if (!present || claim_ended(session, *present)) {
      if (input.pending) return common::fail(codes::kConfirmationRequired, kOtherConfirmation);
      if (input.shell_in_foreground) {
        if (input.has_typed_line() || input.in_escape) return common::fail(codes::kWorkspaceBusy, kUserTyping);
        if (input.at_prompt) {
          const auto expected = present ? std::optional<std::uint64_t>(present->serial) : std::nullopt;
          // Taken now, after an earlier command's end, so that none of it counts.
          // Absolute stream positions keep working once the retained output is full.
          const std::uint64_t start = session.output_since(std::numeric_limits<std::uint64_t>::max()).end;
          if (auto serial = session.take_command_claim(expected, std::string(end_mark), start)) {
            return Claimed{*serial, start};
          }
        } else {
          patience = kPromptWait;
          busy = kWaitingForInput;
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    const bool starting = !input.prompt_ever && now < first_prompt_by;
    if (!starting && now - begun >= patience) return common::fail(codes::kWorkspaceBusy, busy);
    std::this_thread::sleep_for(kHandOverStep);
  }
}

// Releases the claim on every way out that does not leave the command running.
class ClaimGuard {
 public:
  ClaimGuard(terminal::TerminalSession& session, std::uint64_t serial) : m_session(session), m_serial(serial) {}
  ~ClaimGuard() {
    if (m_serial) m_session.release_command_claim(*m_serial);
  }
  ClaimGuard(const ClaimGuard&) = delete;
  ClaimGuard& operator=(const ClaimGuard&) = delete;
  // The command goes on: the next call must see it.
  void keep() { m_serial.reset(); }

 private:
  terminal::TerminalSession& m_session;
  std::optional<std::uint64_t> m_serial;
};

// Follows a terminal's output from an absolute position, scanning only what
// arrived since the last look, until a line carries the marker's exit status.
class MarkerWatch {
 public:
  MarkerWatch(std::shared_ptr<terminal::TerminalSession> session, std::uint64_t start, std::string marker)
      : m_session(std::move(session)),
        m_start(start),
        m_scanned(start),
        m_line_start(start),
        m_end(std::numeric_limits<std::uint64_t>::max()),
        m_marker_end(start),
        m_marker(std::move(marker)) {}

  // The exit status once the marker line has been seen.
  std::optional<int> scan_new_output() {
    terminal::OutputSince fresh = m_session->output_since(m_scanned);
    if (fresh.lost) {
      m_partial.clear();
      m_line_start = fresh.start;
    }
    m_scanned = fresh.end;
    std::string_view text = fresh.text;
    std::size_t pos = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', pos)) {
      std::string_view line = text.substr(pos, lf - pos);
      if (!m_partial.empty()) {
        m_partial.append(line);
        line = m_partial;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::optional<int> code = marker_exit_code(line, m_marker);
      m_partial.clear();
      pos = lf + 1;
      if (code) {
        // The command's output ends where its marker line begins.
        m_end = m_line_start;
        m_marker_end = fresh.start + pos;
        return code;
      }
      m_line_start = fresh.start + pos;
    }
    m_partial.append(text.substr(pos));
    if (m_partial.size() > kPartialLineLimit) {
      const std::size_t cut = m_partial.size() - kPartialLineLimit;
      m_partial.erase(0, cut);
    }
    return std::nullopt;
  }

  // Waits at most `limit` for output beyond what was scanned, or the end of the stream.
  void wait(std::chrono::milliseconds limit) const {
    if (limit <= std::chrono::milliseconds::zero()) return;
    (void)m_session->wait_for_output(m_scanned, limit);
  }

  // The shell has exited and its exit code is noted; nothing more will come.
  [[nodiscard]] bool stream_ended() const { return m_session->output_ended(); }

  // Waits until the shell has shown its prompt after the marker line, so that
  // whoever types next meets the shell at its prompt rather than an earlier
  // prompt's report: a shell prints one between the lines typed at once.
  void wait_for_prompt() const {
    const auto give_up = std::chrono::steady_clock::now() + kPromptWait;
    for (;;) {
      if (m_session->input_state().prompt_at >= m_marker_end || m_session->output_ended()) return;
      const auto now = std::chrono::steady_clock::now();
      if (now >= give_up) return;
      (void)m_session->wait_for_output(m_session->output_since(std::numeric_limits<std::uint64_t>::max()).end,
                                       std::min(kMaxWait, std::chrono::ceil<std::chrono::milliseconds>(give_up - now)));
    }
  }

  // The output from the command's start up to its marker line (or to what was
  // scanned), and how many of its first bytes the terminal no longer keeps.
  struct Output {
    std::string text;
    std::uint64_t not_kept = 0;
  };
  [[nodiscard]] Output output() const {
    terminal::OutputSince since = m_session->output_since(m_start);
    const std::uint64_t end = std::max(std::min(m_scanned, m_end), since.start);
    if (end - since.start < since.text.size()) since.text.resize(end - since.start);
    return {std::move(since.text), since.start > m_start ? since.start - m_start : 0};
  }

 private:
  std::shared_ptr<terminal::TerminalSession> m_session;
  std::uint64_t m_start;
  std::uint64_t m_scanned;
  std::uint64_t m_line_start;  // where the line being scanned begins
  std::uint64_t m_end;         // where the marker line begins, once seen
  std::uint64_t m_marker_end;  // just past the marker line, once seen
  std::string m_marker;
  std::string m_partial;  // the unfinished last line
};

// Tells the reader that the output starts within the command's, not at its start.
std::string with_lost_notice(std::string text, std::uint64_t not_kept) {
  if (not_kept == 0) return text;
  return fmt::format("[\u2026 {} earlier bytes were not kept \u2026]\n", not_kept) + text;
}

// Ctrl+C, as `velmora_execute_cancel` sends it, for a command the user stopped.
ToolOutcome stop_command(AppState& state, std::string_view workspace_id) {
  (void)terminal::write_terminal(*state.terminals, workspace_id, kInterrupt);
  return common::fail(codes::kAiDisabled, kStopped);
}

Result<void> type_lines(const terminal::TerminalSession& session, std::string_view lines) {
  VELMORA_TRY_ASSIGN(written, terminal::write_at_prompt(session, lines));
  switch (written) {
    case terminal::PromptWrite::kWritten:
      return {};
    case terminal::PromptWrite::kHeld:
      return common::fail(codes::kConfirmationRequired, kOtherConfirmation);
    case terminal::PromptWrite::kUserTyping:
      return common::fail(codes::kWorkspaceBusy, kUserTyping);
    case terminal::PromptWrite::kNotAtPrompt:
      break;
  }
  return common::fail(codes::kWorkspaceBusy, kWaitingForInput);
}

}  // namespace

bool ai_command_running(const terminal::TerminalSession& session) {
  const std::optional<terminal::CommandClaim> present = session.command_claim();
  return present && !claim_ended(session, *present);
}

std::string completion_marker() { return "__ZQ" + common::uuid_text(common::random_uuid_v4()).substr(0, 8) + "__"; }

std::string banner_line(std::string_view redacted_command) {
  return "printf '[AI] %s\\n' " + shell_quote(redacted_command) + "\n";
}

std::string command_line(std::string_view command, RunMode mode) {
  std::string line(command);
  line += mode == RunMode::kForeground ? '\n' : '\r';
  return line;
}

std::string marker_line(std::string_view marker) {
  std::string line = "printf '";
  line += marker;
  line += ":%s\\n' \"$?\"\n";
  return line;
}

std::string banner_line_for(std::string_view redacted_command, terminal::ShellSyntax syntax) {
  if (syntax == terminal::ShellSyntax::kPosix) return banner_line(redacted_command);
  return "printf '[AI] %s\\n' " + fish_quote(redacted_command) + "\n";
}

std::string foreground_lines(std::string_view command, std::string_view marker, terminal::ShellSyntax syntax) {
  std::string lines;
  if (syntax == terminal::ShellSyntax::kFish) {
    lines = "begin; ";
    lines += command;
    lines += "\nend; printf '";
    lines += marker;
    lines += ":%s\\n' \"$status\"\n";
    return lines;
  }
  lines = "{ ";
  lines += command;
  lines += "\n}; ";
  lines += marker_line(marker);
  return lines;
}

std::chrono::milliseconds command_timeout(const json& args) {
  const auto given = internal::count_member(args, "timeout");
  if (!given) return kCommandTimeoutDefault;
  const auto ms = static_cast<std::uint64_t>(kCommandTimeoutMax.count());
  return std::chrono::milliseconds(
      std::clamp<std::uint64_t>(*given, static_cast<std::uint64_t>(kCommandTimeoutMin.count()), ms));
}

std::optional<int> marker_exit_code(std::string_view line, std::string_view marker) {
  if (contains(line, "printf")) return std::nullopt;
  const std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  return parse_int32(first_word(common::trim_view(rest)));
}

std::string filter_output_lines(std::string_view text, std::string_view marker) {
  std::string kept;
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (contains(line, marker) || contains(line, kBannerEcho)) return false;
    if (!first) kept += '\n';
    kept += line;
    first = false;
    return false;
  });
  return kept;
}

ToolOutcome run_command(const ToolCall& call, std::optional<std::string_view> given, RunMode mode) {
  AppState& state = *call.state;
  std::optional<std::string> command;
  if (given) command = common::trim(*given);
  if (!command || command->empty()) return common::fail(codes::kInvalidArgument, "command is required");
  const auto& workspace_id = call.resolved.given.workspace_id;
  if (!workspace_id) {
    return common::fail(codes::kWorkspaceNotFound, "workspace_id is required. Create or list a workspace first.");
  }
  const std::string redacted = redact_secrets(*command, state.known_secrets.get());
  record_history(state, call.session_id, call.client, *workspace_id, redacted);

  VELMORA_TRY_ASSIGN(found, terminal::find_terminal(*state.terminals, *workspace_id));
  std::shared_ptr<terminal::TerminalSession> session = std::move(found);
  const terminal::ShellSyntax syntax = session->shell_syntax();
  const std::string marker = mode == RunMode::kForeground ? completion_marker() : std::string();

  const auto deadline = std::chrono::steady_clock::now() + command_timeout(call.args);
  VELMORA_TRY_ASSIGN(claimed, claim_terminal(state, *session, marker, deadline));
  ClaimGuard claim(*session, claimed.serial);
  const std::uint64_t start = claimed.start;

  const std::string banner = banner_line_for(redacted, syntax);
  if (mode == RunMode::kBackground) {
    VELMORA_TRY(type_lines(*session, banner + command_line(*command, mode)));
    return json{
        {"running", true}, {"workspace_id", *workspace_id}, {"command", redacted}, {"process_id", *workspace_id}};
  }
  VELMORA_TRY(type_lines(*session, banner + foreground_lines(*command, marker, syntax)));

  MarkerWatch watch(session, start, marker);
  std::optional<std::chrono::steady_clock::time_point> interrupted_at;
  for (;;) {
    if (state.emergency_stop.load()) return stop_command(state, *workspace_id);
    // Looked at before the scan, so that the scan has seen everything the shell printed.
    const bool shell_exited = watch.stream_ended();
    const auto looked_at = std::chrono::steady_clock::now();
    const auto present = session->command_claim();
    if (!interrupted_at && (!present || present->serial != claimed.serial)) interrupted_at = looked_at;
    std::optional<int> exit_code = watch.scan_new_output();
    if (!exit_code && shell_exited) {
      // The command ended the shell (exit, exec, a crash): its code is the shell's.
      exit_code = session->exit_code();
      if (!exit_code) return common::fail(codes::kTerminalStartFailed, kShellExited);
    }
    if (!exit_code && interrupted_at && looked_at - *interrupted_at >= kInterruptGrace &&
        session->input_state().shell_in_foreground) {
      exit_code = kInterruptedExitCode;
    }
    if (exit_code) {
      if (!shell_exited && !interrupted_at) watch.wait_for_prompt();
      MarkerWatch::Output output = watch.output();
      return json{{"workspace_id", *workspace_id},
                  {"command", redacted},
                  {"exit_code", *exit_code},
                  {"output",
                   with_lost_notice(redact_secrets(filter_output_lines(output.text, marker), state.known_secrets.get()),
                                    output.not_kept)},
                  {"running", false}};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    watch.wait(std::min(kMaxWait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
  claim.keep();
  MarkerWatch::Output output = watch.output();
  common::AppError timed_out = common::new_app_error(codes::kCommandTimeout, kTimeoutMessage);
  timed_out.details =
      json{{"running", true},
           {"workspace_id", *workspace_id},
           {"command", redacted},
           {"output", with_lost_notice(redact_secrets(output.text, state.known_secrets.get()), output.not_kept)},
           {"process_id", *workspace_id}};
  return std::unexpected(std::move(timed_out));
}

// The AI's own command: the text of the row's "command" member, not its alternative.
std::optional<std::string_view> given_command(const ToolCall& call) {
  if (!call.resolved.given.shell_text_from(call.row) || !call.resolved.given.shell_text) return std::nullopt;
  return *call.resolved.given.shell_text;
}

ToolOutcome handle_execute_foreground(const ToolCall& call) {
  return run_command(call, given_command(call), RunMode::kForeground);
}

ToolOutcome handle_execute_background(const ToolCall& call) {
  return run_command(call, given_command(call), RunMode::kBackground);
}

ToolOutcome handle_execute_history(const ToolCall& call) {
  const std::deque<json> history = call.state->command_history.copy();
  json entries = json::array();
  for (const json& entry : history) entries.push_back(entry);
  return json{{"history", std::move(entries)}};
}

}  // namespace velmora::control
