// The command runner: types a command into a workspace terminal for an AI
// session and, in the foreground, waits for its completion marker to read the
// exit status and the output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/internal/executor.hpp"
#include "control/internal/command_line.hpp"
#include "control/results.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

enum class RunMode { kForeground, kBackground };

inline constexpr std::chrono::milliseconds kCommandTimeoutMin{200};
inline constexpr std::chrono::milliseconds kCommandTimeoutMax{120000};
inline constexpr std::chrono::milliseconds kCommandTimeoutDefault{8000};

// "__ZQ" + 8 hex digits of a fresh random UUID + "__".
[[nodiscard]] std::string completion_marker();

// The three lines typed for a command, byte for byte.
[[nodiscard]] std::string banner_line(std::string_view redacted_command);
[[nodiscard]] std::string command_line(std::string_view command, RunMode mode);
[[nodiscard]] std::string marker_line(std::string_view marker);

// What a foreground command is typed as after the banner: the command inside a
// group that the marker line closes, so that the shell has read the marker
// before the command starts and a command reading the terminal never gets it.
// Fish has its own group words and status variable.
[[nodiscard]] std::string foreground_lines(std::string_view command, std::string_view marker,
                                           terminal::ShellSyntax syntax);
// The banner line in the shell's own quoting.
[[nodiscard]] std::string banner_line_for(std::string_view redacted_command, terminal::ShellSyntax syntax);

// The "timeout" argument clamped to 200..120000 ms; 8000 ms when not given as a
// non-negative integer.
[[nodiscard]] std::chrono::milliseconds command_timeout(const common::json& args);

// The exit status a finished-command line carries: the line contains the
// marker, not "printf", and the first word after the marker (past any ':')
// reads as a signed 32-bit decimal. One CR at the end of the line is ignored.
[[nodiscard]] std::optional<int> marker_exit_code(std::string_view line, std::string_view marker);

// The lines of `text` (split at LF, one CR before each LF dropped) that contain
// neither the marker nor the banner's echo, joined with LF.
[[nodiscard]] std::string filter_output_lines(std::string_view text, std::string_view marker);

// An AI command typed by the runner holds this terminal: its end has not been seen.
[[nodiscard]] bool ai_command_running(const terminal::TerminalSession& session);
// Runs `command` (trimmed; INVALID_ARGUMENT "command is required" when it is
// none or blank) in the workspace the call names, with the call's "timeout",
// and returns its payload or failure. Foreground calls block until the
// command's marker appears or the timeout passes; background calls return once
// it is typed.
[[nodiscard]] ToolOutcome run_command(const ToolCall& call, std::optional<std::string_view> command, RunMode mode);

// The command a command tool was given: its row's own shell-text member, when a text.
[[nodiscard]] std::optional<std::string_view> given_command(const ToolCall& call);

}  // namespace velmora::control
