// The registry of terminals and the operations on registered sessions:
// find, list, describe, snapshot, resize, close, restart and shutdown.
#include <signal.h>
#include <unistd.h>

#include "common/log.hpp"
#include "platform/shell_children.hpp"
#include "terminal/internal/integration.hpp"
#include "terminal/internal/pty.hpp"
#include "terminal/internal/reader.hpp"
#include "terminal/internal/session_core.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {

using common::Result;
namespace codes = common::codes;

namespace {

std::unexpected<common::AppError> not_found() { return common::fail(codes::kNotFound, "Terminal session not found."); }

// Writes the 8-byte value one to reader_stop; the reader stops once that descriptor is readable.
// The result is ignored and shutdown goes on either way.
void wake_reader(const internal::SessionCore& core) {
  if (!core.reader_stop) return;
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(core.reader_stop.get(), &one, sizeof one);
  (void)ignored;
}

}  // namespace

// SIGPIPE is ignored once per process, for the whole process, so a write to a terminal or pipe
// whose other end closed fails with an error instead of ending the program.
TerminalManager::TerminalManager() : m_joiner(std::make_unique<internal::ReaderJoiner>()) {
  // A shell that goes away must not take the process with it.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Sessions still registered are shut down first; resetting the joiner then waits until every
// reader started has been handed over and joined.
TerminalManager::~TerminalManager() {
  shutdown_all_terminals(*this);
  // Readers of sessions closed from their own sink are still ending.
  m_joiner.reset();
}

void TerminalManager::install_sink(TerminalEventSink sink) {
  common::MutexLock lock(m_sink_mutex);
  m_sink = std::move(sink);
}

TerminalEventSink TerminalManager::sink_copy() const {
  common::MutexLock lock(m_sink_mutex);
  return m_sink;
}

// The sink is called with m_sink_mutex held, so events raised from different threads are delivered
// one at a time.
void TerminalManager::raise_event(const TerminalEvent& event) const {
  common::MutexLock lock(m_sink_mutex);
  if (m_sink) m_sink(event);
}

std::shared_ptr<TerminalSession> TerminalManager::lookup(std::string_view id) const {
  common::MutexLock lock(m_registry_mutex);
  const auto found = m_sessions.find(id);
  return found == m_sessions.end() ? nullptr : found->second;
}

bool TerminalManager::contains(std::string_view id) const {
  common::MutexLock lock(m_registry_mutex);
  return m_sessions.find(id) != m_sessions.end();
}

// A duplicate id is refused with false and the registered session stays.
bool TerminalManager::insert(std::shared_ptr<TerminalSession> session) {
  common::MutexLock lock(m_registry_mutex);
  const std::string id = session->id();
  return m_sessions.emplace(id, std::move(session)).second;
}

// Erases only when the entry is this very session object, so a newer session registered under the
// same id stays.
void TerminalManager::remove(const std::shared_ptr<TerminalSession>& session) {
  common::MutexLock lock(m_registry_mutex);
  const auto found = m_sessions.find(session->id());
  if (found != m_sessions.end() && found->second == session) m_sessions.erase(found);
}

std::vector<TerminalInfo> TerminalManager::describe_all() const {
  common::MutexLock lock(m_registry_mutex);
  std::vector<TerminalInfo> list;
  list.reserve(m_sessions.size());
  for (const auto& [id, session] : m_sessions) list.push_back(describe_terminal(*session));
  return list;
}

// Empties the registry so the sessions can be shut down without the registry lock, and later
// lookups find none of them.
std::vector<std::shared_ptr<TerminalSession>> TerminalManager::take_all() {
  common::MutexLock lock(m_registry_mutex);
  std::vector<std::shared_ptr<TerminalSession>> taken;
  taken.reserve(m_sessions.size());
  for (auto& [id, session] : m_sessions) taken.push_back(std::move(session));
  m_sessions.clear();
  return taken;
}

Result<std::shared_ptr<TerminalSession>> find_terminal(const TerminalManager& manager, std::string_view id) {
  auto session = manager.lookup(id);
  if (!session) return not_found();
  return session;
}

std::vector<TerminalInfo> list_terminals(const TerminalManager& manager) { return manager.describe_all(); }

// The title lock is released first; the cwd, child and exit locks are then taken in that order and
// held together until return. The pid is filled only while it is positive.
TerminalInfo describe_terminal(const TerminalSession& session) {
  const internal::SessionCore& core = session.core();
  TerminalInfo info;
  info.id = core.id;
  {
    common::MutexLock title_lock(core.title_mutex);
    info.title = core.title;
  }
  info.shell = core.shell;
  info.running = core.running.load();
  info.created_at = core.created_at;
  common::MutexLock cwd_lock(core.cwd_mutex);
  info.cwd = core.cwd;
  common::MutexLock child_lock(core.child_mutex);
  if (core.child.pid > 0) info.pid = static_cast<std::uint32_t>(core.child.pid);
  common::MutexLock exit_lock(core.exit_mutex);
  info.exit_code = core.exit_code;
  return info;
}

// Holding output_mutex across the copy keeps text, seq and the absolute start and end positions
// from one and the same moment.
Result<TerminalSnapshot> snapshot_terminal(const TerminalManager& manager, std::string_view id) {
  auto session = manager.lookup(id);
  if (!session) return not_found();
  const internal::SessionCore& core = session->core();
  TerminalSnapshot snapshot;
  common::MutexLock lock(core.output_mutex);
  snapshot.info = describe_terminal(*session);
  snapshot.output = std::string(core.output.text());
  snapshot.seq = core.output.seq();
  snapshot.output_start = core.output.trimmed_bytes();
  snapshot.output_end = core.output.total_bytes();
  ++core.snapshots_taken;
  return snapshot;
}

Result<OutputSince> read_terminal_output(const TerminalManager& manager, std::string_view id, std::uint64_t from) {
  auto session = manager.lookup(id);
  if (!session) return not_found();
  return session->output_since(from);
}

Result<TerminalInfo> rename_terminal(const TerminalManager& manager, std::string_view id, std::string title) {
  auto session = manager.lookup(id);
  if (!session) return not_found();
  session->set_title(std::move(title));
  return describe_terminal(*session);
}

// Arguments arrive as cols, rows but set_pty_size takes rows first; a zero size is raised to 1 row
// and 2 columns.
Result<void> resize_terminal(const TerminalManager& manager, std::string_view id, std::uint16_t cols,
                             std::uint16_t rows) {
  auto session = manager.lookup(id);
  if (!session) return not_found();
  const internal::SessionCore& core = session->core();
  common::MutexLock lock(core.master_mutex);
  auto resized =
      internal::set_pty_size(core.master.get(), std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 2));
  if (!resized) {
    return common::fail(codes::kPtyError, "Could not resize the terminal: " + resized.error().message);
  }
  return {};
}

// kRefuseIfBusy refuses only a running shell whose process still has children; the session is
// stopped before it leaves the registry.
Result<void> close_terminal(TerminalManager& manager, std::string_view id, CloseMode mode) {
  auto session = manager.lookup(id);
  if (!session) return not_found();
  const internal::SessionCore& core = session->core();
  if (mode == CloseMode::kRefuseIfBusy && core.running.load()) {
    common::MutexLock lock(core.child_mutex);
    if (core.child.pid > 0 && !core.child.reaped && platform::has_child_processes(core.child.pid)) {
      return common::fail(codes::kNeedsConfirm, "Terminal process is still running. Close workspace?");
    }
  }
  shutdown_terminal(*session);
  manager.remove(session);
  return {};
}

// The request copies the session's current cwd, and the copy is taken in its own scope so the old
// session is released before closing. If the close fails nothing new is created.
Result<TerminalInfo> restart_terminal(TerminalManager& manager, std::string_view id) {
  CreateTerminalRequest request;
  {
    auto session = manager.lookup(id);
    if (!session) return not_found();
    request.id = session->id();
    request.title = session->title();
    request.shell = session->shell();
    request.cwd = session->cwd();
  }
  VELMORA_TRY(close_terminal(manager, id, CloseMode::kForce));
  return create_terminal(manager, request);
}

namespace internal {

// Everything of shutdown_terminal but removing the integration directory.
void stop_session(TerminalSession& session) {
  // Clearing running first makes writers waiting for room give up. Signals go only to an unreaped
  // pid, since a reaped one may belong to another process.
  SessionCore& core = session.core();
  core.running.store(false);
  {
    common::MutexLock lock(core.child_mutex);
    if (core.child.pid > 0 && !core.child.reaped) {
      ::kill(core.child.pid, SIGHUP);
      ::kill(core.child.pid, SIGKILL);
    }
  }
  // The shell is gone, but a process it started may still hold the terminal
  // open, and then the stream never ends by itself.
  wake_reader(core);
  std::thread reader;
  {
    common::MutexLock lock(core.reader_mutex);
    // A sink that shuts its own terminal down runs on the reader thread, which
    // the manager's joiner joins once the reader has handed its session over.
    if (core.reader.get_id() != std::this_thread::get_id()) reader = std::move(core.reader);
  }
  // Empty when the joiner took it first: the reader had then finished.
  if (reader.joinable()) reader.join();
  // Collect the killed shell so that it does not stay a zombie.
  common::MutexLock lock(core.child_mutex);
  // Waits for the killed shell's status; `reaped` stops later calls from waiting or signalling
  // again.
  if (core.child.pid > 0 && !core.child.reaped) {
    reap(core.child.pid);
    core.child.reaped = true;
  }
}

}  // namespace internal

// The integration directory is removed only after the session has fully stopped.
void shutdown_terminal(TerminalSession& session) {
  internal::stop_session(session);
  internal::remove_integration_dir(session.integration_dir());
}

void shutdown_all_terminals(TerminalManager& manager) {
  for (const auto& session : manager.take_all()) shutdown_terminal(*session);
}

}  // namespace velmora::terminal
