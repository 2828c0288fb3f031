// The reader thread: decode output, track the working directory, keep the
// retained output with its seq, raise events, and note the shell's exit.
#include "terminal/internal/reader.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/child_exit.hpp"
#include "terminal/internal/integration.hpp"
#include "terminal/internal/pty.hpp"
#include "terminal/internal/session_core.hpp"
#include "terminal/internal/stream_text.hpp"

namespace velmora::terminal::internal {
namespace {

enum class ReadOutcome { kData, kEnd };

// Blocks until data arrives, the stream ends, or a stop is asked for. The master
// is non-blocking so that a stop can always be noticed. After a short read the
// terminal is most likely drained, so the wait comes first and the read that
// would only say EAGAIN is saved; after a full read, more is likely waiting.
// The stream also ends once the shell has exited (`shell_exit`, a pidfd, turns
// readable) and what it wrote is read: a job it left in the background may
// hold the terminal open long after.
ReadOutcome read_some(int master, int stop, int shell_exit, char* buffer, bool drained, std::size_t& got) {
  bool shell_gone = false;
  for (;;) {
    if (drained) {
      struct pollfd fds[3] = {{master, POLLIN, 0}, {stop, POLLIN, 0}, {shell_exit, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) return ReadOutcome::kEnd;
      if ((fds[1].revents & POLLIN) != 0) return ReadOutcome::kEnd;
      shell_gone = (fds[2].revents & POLLIN) != 0;
    }
    const ssize_t n = ::read(master, buffer, kReadSize);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReadOutcome::kData;
    }
    if (n == 0) return ReadOutcome::kEnd;
    if (errno == EINTR) continue;
    // EIO is how Linux reports that every slave end has been closed.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadOutcome::kEnd;
    if (shell_gone) return ReadOutcome::kEnd;
    drained = true;
  }
}

// Readable once the shell exits; empty without pidfd_open (before Linux 5.3),
// and then only the stream's end counts.
common::UniqueFd watch_shell_exit(const SessionCore& core) {
  pid_t pid = -1;
  {
    common::MutexLock lock(core.child_mutex);
    if (!core.child.reaped) pid = core.child.pid;
  }
  if (pid <= 0) return {};
  return common::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// How often a held reader looks whether its terminal is being shut down.
constexpr std::chrono::milliseconds kHoldCheck{50};

// Counts `units` as sent to the window and, while the window is too far
// behind, waits for it. A shutdown ends the wait within kHoldCheck.
void keep_pace_with_window(SessionCore& core, std::uint64_t units) {
  using Clock = std::chrono::steady_clock;
  common::MutexLock lock(core.flow_mutex);
  OutputFlow& flow = core.flow;
  flow.sent += units;
  if (!flow.watched || flow.sent - flow.drawn <= kOutputHighWater) return;
  const auto behind = [&]() REQUIRES(core.flow_mutex) {
    return core.flow.watched && core.flow.sent - core.flow.drawn > kOutputLowWater;
  };
  const auto held_since = Clock::now();
  while (core.running.load() && behind()) {
    if (Clock::now() - std::max(flow.last_report, held_since) >= kOutputReportSilence) {
      // A window that stopped reporting (closed, crashed) is not waited for.
      flow.watched = false;
      flow.drawn = flow.sent;
      return;
    }
    (void)core.flow_changed.wait_for(lock, kHoldCheck, [&]() REQUIRES(core.flow_mutex) { return !behind(); });
  }
}

void emit(const TerminalEventSink& sink, TerminalEvent event) {
  if (sink) sink(event);
}

// The stream ends when the last holder of the terminal closes it, which for a
// shell is its exit: the kernel closes a process's files before it makes it a
// zombie, so the status is often not there yet when the stream ends. The wait
// is bounded (a leftover process may hold the terminal while the shell lives
// on) and ends as soon as the shell has exited.
constexpr std::chrono::milliseconds kExitGrace{20};

void wait_for_exit(const SessionCore& core) {
  pid_t pid = -1;
  {
    common::MutexLock lock(core.child_mutex);
    if (core.child.reaped) return;
    pid = core.child.pid;
  }
  // Only this thread and shutdown, after joining it, collect the shell, so the
  // pid stays the shell's while this waits.
  if (pid > 0) platform::wait_for_child_exit(pid, kExitGrace);
}

void finish(TerminalSession& session, const TerminalEventSink& sink) {
  SessionCore& core = session.core();
  core.running.store(false);
  wait_for_exit(core);
  std::optional<std::int32_t> code;
  {
    common::MutexLock lock(core.child_mutex);
    if (core.child.pid > 0 && !core.child.reaped) {
      code = try_reap(core.child.pid);
      if (code) core.child.reaped = true;
    }
  }
  {
    common::MutexLock lock(core.exit_mutex);
    core.exit_code = code;
  }
  {
    common::MutexLock lock(core.output_mutex);
    core.output_ended = true;
  }
  core.output_changed.notify_all();
  emit(sink, ExitEvent{core.id, code});
}

// Its descriptors and sink are released when it returns, before the session
// is handed over.
void run_reader(TerminalSession& session, common::UniqueFd master, common::UniqueFd stop, TerminalEventSink sink) {
  SessionCore& core = session.core();
  char buffer[kReadSize];
  Utf8Carry carry;
  PromptReports prompts;
  std::size_t got = 0;
  std::string text;  // reused from chunk to chunk unless an Output event takes it
  const common::UniqueFd shell_exit = watch_shell_exit(core);
  for (;;) {
    const bool drained = got < kReadSize;
    if (read_some(master.get(), stop.get(), shell_exit ? shell_exit.get() : -1, buffer, drained, got) ==
        ReadOutcome::kEnd) {
      break;
    }
    text.clear();
    carry.decode(std::string_view(buffer, got), text);
    if (text.empty()) continue;

    if (auto cwd = reported_directory(text)) {
      {
        common::MutexLock lock(core.cwd_mutex);
        core.cwd = *cwd;
      }
      emit(sink, CwdEvent{core.id, std::move(*cwd)});
    }
    std::uint64_t seq = 0;
    std::uint64_t snapshots_before = 0;
    std::uint64_t chunk_start = 0;
    {
      common::MutexLock lock(core.output_mutex);
      chunk_start = core.output.total_bytes();
      seq = core.output.append(text);
      snapshots_before = core.snapshots_taken;
    }
    // Noted once the prompt is in the output, so whoever then types sees it there.
    if (auto report_end = prompts.feed(text)) note_prompt_report(core, chunk_start + *report_end);
    core.output_changed.notify_all();
    if (!sink) continue;
    const std::uint64_t units = utf16_length(text);
    emit(sink, OutputEvent{core.id, std::move(text), seq, snapshots_before});
    keep_pace_with_window(core, units);
  }
  finish(session, sink);
}

void join_reader(TerminalSession& session) {
  std::thread reader;
  {
    common::MutexLock lock(session.core().reader_mutex);
    reader = std::move(session.core().reader);
  }
  if (reader.joinable()) reader.join();
}

}  // namespace

ReaderJoiner::~ReaderJoiner() {
  std::thread thread;
  {
    common::MutexLock lock(m_mutex);
    m_stopping = true;
    thread = std::move(m_thread);
    m_changed.notify_all();
  }
  if (thread.joinable()) thread.join();
}

void ReaderJoiner::reader_starting() {
  common::MutexLock lock(m_mutex);
  if (!m_thread.joinable()) m_thread = std::thread(&ReaderJoiner::run, this);
  ++m_running;
}

void ReaderJoiner::hand_over(std::shared_ptr<TerminalSession> session) {
  common::MutexLock lock(m_mutex);
  m_ended.push_back(std::move(session));
  --m_running;
  // Under the lock: once it is released the destructor may already run.
  m_changed.notify_all();
}

void ReaderJoiner::run() {
  for (;;) {
    std::vector<std::shared_ptr<TerminalSession>> ended;
    {
      common::MutexLock lock(m_mutex);
      m_changed.wait(lock, [&]() REQUIRES(m_mutex) { return !m_ended.empty() || (m_stopping && m_running == 0); });
      if (m_ended.empty()) return;
      ended.swap(m_ended);
    }
    for (const auto& session : ended) {
      if (session) join_reader(*session);
    }
  }
}

std::thread start_reader(std::shared_ptr<TerminalSession> session, common::UniqueFd master, common::UniqueFd stop,
                         TerminalEventSink sink, ReaderJoiner& joiner) {
  joiner.reader_starting();
  try {
    return std::thread([session = std::move(session), master = std::move(master), stop = std::move(stop),
                        sink = std::move(sink), &joiner]() mutable {
      run_reader(*session, std::move(master), std::move(stop), std::move(sink));
      joiner.hand_over(std::move(session));
    });
  } catch (...) {
    // No reader will come to hand anything over.
    joiner.hand_over(nullptr);
    throw;
  }
}

}  // namespace velmora::terminal::internal

namespace velmora::terminal {

std::uint64_t internal::utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a character starts here
    if (byte >= 0xF0) ++units;           // beyond the basic plane: a surrogate pair
  }
  return units;
}

common::Result<void> report_output_drawn(const TerminalManager& manager, std::string_view id, std::uint64_t units) {
  VELMORA_TRY_ASSIGN(session, find_terminal(manager, id));
  internal::SessionCore& core = session->core();
  {
    common::MutexLock lock(core.flow_mutex);
    internal::OutputFlow& flow = core.flow;
    // Reports of output sent before a silence was given up on count for nothing.
    flow.drawn = std::min(flow.drawn + std::min(units, flow.sent), flow.sent);
    flow.watched = true;
    flow.last_report = std::chrono::steady_clock::now();
  }
  core.flow_changed.notify_all();
  return {};
}

}  // namespace velmora::terminal
