// The risk class that the AI's raw terminal input takes from the terminal's
// state: input that ends a line somebody else typed, or that edits the shell's
// line in ways the input path cannot follow, is shown to the user first.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/risk.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

// Destructive when `data`, written now, would
// - end a line (Enter, or Ctrl+D in a line-reading program) that holds text
//   typed before this write, or add text to such a line, or
// - end a line anywhere but at the shell's own prompt (a `read`, a
//   continuation, a here-document, a program's question, type-ahead), unless
//   `own_command`: the AI's own command still holds the terminal, or
// - while the shell itself holds the terminal, carry keys the input path does
//   not follow: an escape sequence, a control key other than Ctrl+C, Ctrl+U,
//   backspace, delete and Enter (Ctrl+D only on an empty line), a C1 control,
//   or anything at all in the middle of an escape sequence.
// Keys for a full-screen program, and writes a held command swallows, add nothing (Read).
[[nodiscard]] RiskClass terminal_input_class(const terminal::InputState& input, std::string_view data,
                                             bool own_command = false);

struct CallArguments;

// The class above for a raw write's shell text, looked up in the named
// workspace; Read when there is no running workspace or no text.
[[nodiscard]] RiskClass terminal_write_class(const AppState& state, const CallArguments& given);

}  // namespace velmora::control
