// The risk class of the AI's raw terminal input, from the terminal's foreground,
// its mode and the line the input path tracks.
#include "control/internal/terminal_input_class.hpp"

#include "control/internal/resolved_call.hpp"
#include "control/internal/runner.hpp"

namespace velmora::control {

namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlD = 0x04;
constexpr char kBackspace = 0x08;
constexpr char kCtrlU = 0x15;
constexpr char kEscape = 0x1B;
constexpr char kDelete = 0x7F;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

// U+0080 to U+009F, encoded as C2 80 to C2 9F.
bool is_c1_control_at(std::string_view data, std::size_t at) {
  return static_cast<unsigned char>(data[at]) == 0xC2 && at + 1 < data.size() &&
         static_cast<unsigned char>(data[at + 1]) <= 0x9F && is_continuation(static_cast<unsigned char>(data[at + 1]));
}

// Keys for a program the user runs in front (an editor, a REPL, a pager) act
// inside it: never a read, and a line end (Ctrl+D sends a line too) makes it
// run what was typed.
RiskClass program_input_class(std::string_view data) {
  const bool ends_line = data.find_first_of("\r\n\x04") != std::string_view::npos;
  return ends_line ? RiskClass::kDestructive : RiskClass::kConfirm;
}

}  // namespace

RiskClass terminal_input_class(const terminal::InputState& input, std::string_view data, bool own_command) {
  if (input.pending || data.empty()) return RiskClass::kRead;
  const bool shell = input.shell_in_foreground;
  if (!shell && !own_command) return program_input_class(data);
  if (input.full_screen_program()) return RiskClass::kRead;
  if (shell && input.in_escape && !data.empty()) return RiskClass::kDestructive;

  // Text typed before this write that an Enter would hand on.
  bool earlier_text = input.has_typed_line();
  // A line ended now goes to the shell's own prompt only when it has shown one
  // since the last line end; otherwise it answers a `read`, a program's
  // question, a continuation or a here-document, or waits as type-ahead for
  // whatever reads next. The AI's own running command may take its answers:
  // what goes on to the shell after it is classed as the command it is.
  const bool to_prompt = own_command || (shell && input.at_prompt);
  std::size_t characters = earlier_text ? character_count(input.line) : 0;
  for (std::size_t at = 0; at < data.size(); ++at) {
    const auto byte = static_cast<unsigned char>(data[at]);
    if (is_continuation(byte)) continue;
    if (is_c1_control_at(data, at)) {
      if (shell) return RiskClass::kDestructive;
      continue;
    }
    if (byte >= 0x80) {
      if (earlier_text) return RiskClass::kDestructive;
      ++characters;
      continue;
    }
    const char c = data[at];
    if (c == kCtrlC || c == kCtrlU) {
      earlier_text = false;
      characters = 0;
    } else if (c == kBackspace || c == kDelete) {
      if (characters > 0) --characters;
    } else if (c == '\r' || c == '\n') {
      if (earlier_text || !to_prompt) return RiskClass::kDestructive;
      characters = 0;
    } else if (c == kCtrlD) {
      // In the shell's line editor it deletes a character; a line-reading
      // program takes it as the end of what was typed.
      if (shell ? characters > 0 : earlier_text) return RiskClass::kDestructive;
    } else if (c == kEscape || byte < 0x20) {
      if (shell) return RiskClass::kDestructive;
    } else {
      // Joined to a line someone else began, it changes what that line does.
      if (earlier_text) return RiskClass::kDestructive;
      ++characters;
    }
  }
  return RiskClass::kRead;
}

RiskClass terminal_write_class(const AppState& state, const CallArguments& given) {
  if (!given.workspace_id || !given.shell_text || !state.terminals) return RiskClass::kRead;
  auto session = terminal::find_terminal(*state.terminals, *given.workspace_id);
  if (!session || !(*session)->running()) return RiskClass::kRead;
  return terminal_input_class((*session)->input_state(), *given.shell_text, ai_command_running(**session));
}

}  // namespace velmora::control
