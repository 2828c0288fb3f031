// Accessors of a terminal session, and waiting for its output.
#include "terminal/internal/session_core.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {

using internal::SessionCore;

TerminalSession::TerminalSession(std::unique_ptr<SessionCore> core) : m_core(std::move(core)) {}

TerminalSession::~TerminalSession() {
  // The reader thread holds a reference, so the last one can be dropped on the
  // reader itself as it returns; it must then not join itself.
  std::lock_guard lock(m_core->reader_mutex);
  if (!m_core->reader.joinable()) return;
  if (m_core->reader.get_id() == std::this_thread::get_id()) {
    m_core->reader.detach();
  } else {
    m_core->reader.join();
  }
}

const std::string& TerminalSession::id() const { return m_core->id; }
const std::string& TerminalSession::title() const { return m_core->title; }
const std::string& TerminalSession::shell() const { return m_core->shell; }
const std::string& TerminalSession::integration_dir() const { return m_core->integration_dir; }
std::uint64_t TerminalSession::created_at() const { return m_core->created_at; }
bool TerminalSession::running() const { return m_core->running.load(); }

std::string TerminalSession::cwd() const {
  std::lock_guard lock(m_core->cwd_mutex);
  return m_core->cwd;
}

void TerminalSession::set_cwd(std::string cwd) {
  std::lock_guard lock(m_core->cwd_mutex);
  m_core->cwd = std::move(cwd);
}

std::optional<std::int32_t> TerminalSession::exit_code() const {
  std::lock_guard lock(m_core->exit_mutex);
  return m_core->exit_code;
}

std::optional<std::uint32_t> TerminalSession::pid() const {
  std::lock_guard lock(m_core->child_mutex);
  if (m_core->child.pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(m_core->child.pid);
}

OutputSince TerminalSession::output_since(std::uint64_t from) const {
  std::lock_guard lock(m_core->output_mutex);
  const auto& output = m_core->output;
  OutputSince result;
  result.end = output.total_bytes();
  result.seq = output.seq();
  const std::uint64_t retained_start = output.trimmed_bytes();
  result.lost = from < retained_start;
  result.start = std::clamp(from, retained_start, result.end);
  result.text = std::string(output.text().substr(result.start - retained_start));
  return result;
}

OutputWait TerminalSession::wait_for_output(std::uint64_t from, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_core->output_mutex);
  const bool woken = m_core->output_changed.wait_for(lock, timeout, [&] {
    return m_core->output.total_bytes() > from || m_core->output_ended;
  });
  if (m_core->output.total_bytes() > from) return OutputWait::kNewOutput;
  return woken ? OutputWait::kEnded : OutputWait::kTimedOut;
}

}  // namespace velmora::terminal
