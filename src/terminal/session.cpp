// Accessors of a terminal session, waiting for its output, who holds its
// input, and the claim of an AI command that has not ended yet.
#include "platform/process_cwd.hpp"
#include "terminal/internal/integration.hpp"
#include "terminal/internal/pty.hpp"
#include "terminal/internal/session_core.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {

using internal::SessionCore;

TerminalSession::TerminalSession(std::unique_ptr<SessionCore> core) : m_core(std::move(core)) {}

// The thread is moved out under reader_mutex and joined after the lock is released, so the lock is
// not held for the length of the join; a reader already moved out elsewhere leaves nothing
// joinable here.
TerminalSession::~TerminalSession() {
  // Never on the reader itself: it holds a reference until it has ended.
  std::thread reader;
  {
    common::MutexLock lock(m_core->reader_mutex);
    reader = std::move(m_core->reader);
  }
  if (reader.joinable()) reader.join();
}

const std::string& TerminalSession::id() const { return m_core->id; }
const std::string& TerminalSession::shell() const { return m_core->shell; }
const std::string& TerminalSession::integration_dir() const { return m_core->integration_dir; }
std::uint64_t TerminalSession::created_at() const { return m_core->created_at; }
bool TerminalSession::running() const { return m_core->running.load(); }

std::string TerminalSession::title() const {
  common::MutexLock lock(m_core->title_mutex);
  return m_core->title;
}

void TerminalSession::set_title(std::string title) {
  common::MutexLock lock(m_core->title_mutex);
  m_core->title = std::move(title);
}

std::string TerminalSession::cwd() const {
  common::MutexLock lock(m_core->cwd_mutex);
  return m_core->cwd;
}

void TerminalSession::set_cwd(std::string cwd) {
  common::MutexLock lock(m_core->cwd_mutex);
  m_core->cwd = std::move(cwd);
}

// Asks the system for the live shell's directory; a shell that has gone, been reaped or cannot be
// looked up gives the directory it started in, not the last reported cwd.
std::string TerminalSession::real_cwd() const {
  {
    // Under the child lock: a reaped shell's pid may already name another process.
    common::MutexLock lock(m_core->child_mutex);
    if (m_core->child.pid > 0 && !m_core->child.reaped) {
      if (auto directory = platform::process_working_directory(m_core->child.pid)) return *directory;
    }
  }
  return m_core->start_directory;
}

std::optional<std::int32_t> TerminalSession::exit_code() const {
  common::MutexLock lock(m_core->exit_mutex);
  return m_core->exit_code;
}

// Unlike real_cwd this does not check reaped, so a finished shell's pid is still reported.
std::optional<std::uint32_t> TerminalSession::pid() const {
  common::MutexLock lock(m_core->child_mutex);
  if (m_core->child.pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(m_core->child.pid);
}

// from and the returned offsets count bytes since the session began, and trimmed_bytes is where
// text() begins. With 1000 bytes written, 400 trimmed and from 300, lost is true, start is 400 and
// text is the 600 kept bytes; from 1200 clamps to 1000 and gives empty text.
OutputSince TerminalSession::output_since(std::uint64_t from) const {
  common::MutexLock lock(m_core->output_mutex);
  OutputSince result;
  result.end = m_core->output.total_bytes();
  result.seq = m_core->output.seq();
  const std::uint64_t retained_start = m_core->output.trimmed_bytes();
  result.lost = from < retained_start;
  result.start = std::clamp(from, retained_start, result.end);
  result.text = std::string(m_core->output.text().substr(result.start - retained_start));
  return result;
}

// New output wins even if the stream has also ended; otherwise a true predicate can only mean the
// end, and a false one the timeout.
OutputWait TerminalSession::wait_for_output(std::uint64_t from, std::chrono::milliseconds timeout) const {
  common::MutexLock lock(m_core->output_mutex);
  const bool woken = m_core->output_changed.wait_for(lock, timeout, [&]() REQUIRES(m_core->output_mutex) {
    return m_core->output.total_bytes() > from || m_core->output_ended;
  });
  if (m_core->output.total_bytes() > from) return OutputWait::kNewOutput;
  return woken ? OutputWait::kEnded : OutputWait::kTimedOut;
}

bool TerminalSession::output_ended() const {
  common::MutexLock lock(m_core->output_mutex);
  return m_core->output_ended;
}

// Any shell other than fish is treated as POSIX.
ShellSyntax TerminalSession::shell_syntax() const {
  return internal::shell_kind(m_core->shell) == internal::ShellKind::kFish ? ShellSyntax::kFish : ShellSyntax::kPosix;
}

// The foreground is asked first under its own locks, then the line fields are copied together
// under line_mutex; the two parts are not taken as one snapshot.
InputState TerminalSession::input_state() const {
  const internal::Foreground foreground = internal::foreground_of(*m_core);
  InputState state;
  state.shell_in_foreground = foreground.shell;
  state.line_mode = foreground.line_mode;
  common::MutexLock lock(m_core->line_mutex);
  state.line = m_core->line.line;
  state.line_went_to_program = m_core->line.went_to_program;
  state.in_escape = m_core->line.in_escape;
  state.pending = m_core->line.pending;
  state.at_prompt = m_core->line.at_prompt;
  state.prompt_ever = m_core->line.prompt_ever;
  state.prompt_at = m_core->line.prompt_at;
  return state;
}

std::optional<CommandClaim> TerminalSession::command_claim() const {
  common::MutexLock lock(m_core->claim_mutex);
  return m_core->claim;
}

// A compare-and-set: it succeeds only when the present claim's serial equals expected, with
// nullopt meaning no claim. From no claim, if two callers both pass nullopt, the first gets
// last_claim_serial + 1, say 1, and the second sees 1 and fails. Serials only grow, so a replaced
// claim's serial never matches again.
std::optional<std::uint64_t> TerminalSession::take_command_claim(std::optional<std::uint64_t> expected,
                                                                 std::string end_mark, std::uint64_t from) {
  common::MutexLock lock(m_core->claim_mutex);
  const std::optional<std::uint64_t> present =
      m_core->claim ? std::optional<std::uint64_t>(m_core->claim->serial) : std::nullopt;
  if (present != expected) return std::nullopt;
  const std::uint64_t serial = ++m_core->last_claim_serial;
  m_core->claim = CommandClaim{serial, std::move(end_mark), from};
  return serial;
}

// A release with an old serial leaves a newer claim in place.
void TerminalSession::release_command_claim(std::uint64_t serial) {
  common::MutexLock lock(m_core->claim_mutex);
  if (m_core->claim && m_core->claim->serial == serial) m_core->claim.reset();
}

namespace internal {

// The child and master locks are taken one after the other, never together; a reaped shell stays
// -1 here, so it never matches a group.
Foreground foreground_of(const SessionCore& core) {
  pid_t shell = -1;
  {
    common::MutexLock lock(core.child_mutex);
    if (!core.child.reaped) shell = core.child.pid;
  }
  PtyForeground asked;
  {
    common::MutexLock lock(core.master_mutex);
    asked = pty_foreground(core.master.get());
  }
  Foreground foreground;
  // The shell leads its own session, so its process group has its pid.
  foreground.shell = shell > 0 && asked.group == shell;
  foreground.line_mode = asked.line_mode;
  return foreground;
}

}  // namespace internal

}  // namespace velmora::terminal
