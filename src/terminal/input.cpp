// The input path: pass keystrokes to the shell while tracking the typed line,
// and hold the Enter of a dangerous command until the user answers.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"
#include "terminal/internal/session_core.hpp"
#include "terminal/internal/stream_text.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {

using common::Result;
namespace codes = common::codes;
using internal::write_pty;

namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlU = 0x15;
constexpr char kCarriageReturn = 0x0D;
constexpr int kWritePollMs = 100;

std::unexpected<common::AppError> write_failure(const std::string& reason) {
  return common::fail(codes::kPtyError, "Could not write to the terminal: " + reason);
}

// Length of the character starting at `at`: a well-formed UTF-8 sequence, or a
// single byte when malformed.
std::size_t character_length(std::string_view data, std::size_t at) {
  const std::size_t valid = internal::valid_utf8_prefix(data.substr(at, 4));
  if (valid == 0) return 1;
  const auto lead = static_cast<unsigned char>(data[at]);
  const std::size_t wanted = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return wanted <= valid ? wanted : 1;
}

using common::is_ascii_letter;

// A C1 control (U+0080 to U+009F) is encoded as C2 80 .. C2 9F.
bool is_c1_control(std::string_view character) {
  return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
         static_cast<unsigned char>(character[1]) <= 0x9F;
}

void remove_last_character(std::string& line) {
  if (line.empty()) return;
  std::size_t end = line.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
}

struct Walk {
  std::string out;
  std::optional<std::string> held;  // the dangerous command whose Enter was held
  bool interrupted = false;         // a Ctrl+C is among the bytes passed on
};

// Keys a full-screen program takes one by one never sit in the shell's line;
// the line state remembers whether any of its text could.
void append_to_line(internal::LineState& state, std::string_view character, bool to_program) {
  if (state.line.empty()) {
    state.went_to_program = to_program;
  } else if (!to_program) {
    state.went_to_program = false;
  }
  state.line += character;
}

void clear_line(internal::LineState& state) {
  state.line.clear();
  state.went_to_program = false;
}

// Applies `data` to the line state and collects the bytes to pass on.
Walk walk_input(internal::LineState& state, std::string_view data, bool to_program,
                const common::CommandContext& context) {
  Walk walk;
  walk.out.reserve(data.size());
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t length = character_length(data, at);
    const std::string_view character = data.substr(at, length);
    at += length;
    const char c = character[0];
    if (state.in_escape) {
      walk.out += character;
      if (length == 1 && (c == '~' || is_ascii_letter(c))) state.in_escape = false;
      continue;
    }
    if (length == 1) {
      if (c == kCtrlC || c == kCtrlU) {
        walk.out += c;
        clear_line(state);
        walk.interrupted = walk.interrupted || c == kCtrlC;
        continue;
      }
      if (c == 0x08 || c == 0x7F) {
        walk.out += c;
        remove_last_character(state.line);
        continue;
      }
      if (c == '\r' || c == '\n') {
        std::string candidate = common::trim(state.line);
        if (is_dangerous_command(candidate, context)) {
          state.pending = candidate;
          walk.held = std::move(candidate);
          return walk;
        }
        walk.out += c;
        clear_line(state);
        state.at_prompt = false;
        continue;
      }
      if (c == 0x1B) {
        walk.out += c;
        state.in_escape = true;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        walk.out += c;
        continue;
      }
    }
    walk.out += character;
    if (!is_c1_control(character)) append_to_line(state, character, to_program);
  }
  return walk;
}

// An interrupted command will not print its end: the terminal is free again.
void drop_command_claim(internal::SessionCore& core) {
  common::MutexLock lock(core.claim_mutex);
  core.claim.reset();
}

}  // namespace

void internal::note_prompt_report(internal::SessionCore& core, std::uint64_t at) {
  common::MutexLock lock(core.line_mutex);
  core.line.at_prompt = true;
  core.line.prompt_ever = true;
  core.line.prompt_at = at;
}

Result<void> internal::write_pty(const TerminalSession& session, std::string_view bytes) {
  if (bytes.empty()) return {};
  const internal::SessionCore& core = session.core();
  common::MutexLock lock(core.writer_mutex);
  const int fd = core.writer.get();
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return write_failure(common::last_system_error_text());
    // The shell is not reading its input; wait for room, but not past its end.
    if (!core.running.load()) return write_failure(common::system_error_text(EIO));
    struct pollfd pfd = {fd, POLLOUT, 0};
    if (::poll(&pfd, 1, kWritePollMs) < 0 && errno != EINTR) {
      return write_failure(common::last_system_error_text());
    }
  }
  return {};
}

Result<WriteResult> write_terminal(const TerminalManager& manager, std::string_view id, std::string_view data) {
  VELMORA_TRY_ASSIGN(session, find_terminal(manager, id));
  internal::SessionCore& core = session->core();
  if (!core.running.load()) return common::fail(codes::kTerminalStartFailed, "This terminal process has exited.");
  const bool to_program = internal::foreground_of(core).full_screen_program();
  // A line that ends here is judged where the shell will run it.
  common::CommandContext context = common::home_command_context();
  if (data.find_first_of("\r\n") != std::string_view::npos) context.directory = session->real_cwd();

  common::MutexLock lock(core.line_mutex);
  if (core.line.pending) {
    if (data.find(kCtrlC) != std::string_view::npos) {
      clear_line(core.line);
      core.line.pending.reset();
      core.line.in_escape = false;
      lock.unlock();
      VELMORA_TRY(write_pty(*session, std::string_view(&kCtrlC, 1)));
      drop_command_claim(core);
      return WriteResult{true, std::nullopt};
    }
    return WriteResult{false, core.line.pending};
  }
  Walk walk = walk_input(core.line, data, to_program, context);
  lock.unlock();

  VELMORA_TRY(write_pty(*session, walk.out));
  if (walk.interrupted) drop_command_claim(core);
  if (!walk.held) return WriteResult{true, std::nullopt};
  manager.raise_event(ConfirmEvent{core.id, *walk.held});
  return WriteResult{false, std::move(walk.held)};
}

Result<PromptWrite> write_at_prompt(const TerminalSession& session, std::string_view lines) {
  internal::SessionCore& core = session.core();
  if (!core.running.load()) return common::fail(codes::kTerminalStartFailed, "This terminal process has exited.");
  {
    common::MutexLock lock(core.line_mutex);
    if (core.line.pending) return PromptWrite::kHeld;
    if ((!core.line.line.empty() && !core.line.went_to_program) || core.line.in_escape) {
      return PromptWrite::kUserTyping;
    }
    if (!core.line.at_prompt) return PromptWrite::kNotAtPrompt;
    clear_line(core.line);
    core.line.at_prompt = false;
  }
  // One write: the shell's echo of one line never lands inside another's output.
  VELMORA_TRY(write_pty(session, lines));
  return PromptWrite::kWritten;
}

Result<void> confirm_terminal_command(const TerminalManager& manager, std::string_view id, ConfirmAnswer answer) {
  VELMORA_TRY_ASSIGN(session, find_terminal(manager, id));
  internal::SessionCore& core = session->core();
  std::optional<std::string> pending;
  {
    common::MutexLock lock(core.line_mutex);
    pending = std::exchange(core.line.pending, std::nullopt);
    if (pending) clear_line(core.line);
    if (pending && answer == ConfirmAnswer::kApprove) core.line.at_prompt = false;
  }
  if (!pending) return {};
  const char byte = answer == ConfirmAnswer::kApprove ? kCarriageReturn : kCtrlU;
  return write_pty(*session, std::string_view(&byte, 1));
}

}  // namespace velmora::terminal
