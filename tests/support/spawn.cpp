// Starts a child with posix_spawn and owns it (pid and pipe ends) until it is reaped.
#include "support/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

// The parent's environment, copied as the base of every child's.
extern char** environ;

namespace velmora::testing {
namespace {

// The current environment with each "NAME=value" of `overrides` replacing NAME.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  for (const auto& entry : overrides) {
    // The prefix keeps the '=', so "HOME=/t" removes "HOME=/h" but not "HOMEDIR=x", then appends
    // itself. A later override of the same name replaces an earlier one.
    const auto name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(entries, [&](const std::string& s) { return s.starts_with(name); });
    entries.push_back(entry);
  }
  return entries;
}

// The pointers point into the buffers of `strings`, so those strings must outlive the result and
// must not be changed. The final nullptr is the terminator that argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// A normal exit gives its code; otherwise the signal is added to 128, so SIGKILL (9) gives 137.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// One standard stream: the child's end goes to `target`, the parent keeps the other.
struct StreamPlan {
  int target;
  ChildStream kind;
  bool child_reads;
  common::UniqueFd child_end;
  common::UniqueFd parent_end;
};

}  // namespace

// The source is left with pid -1 and no status, so its destructor neither kills nor reaps the
// process that is now owned here.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_spawn_error(other.m_spawn_error),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_in(std::move(other.m_in)),
      m_out(std::move(other.m_out)),
      m_err(std::move(other.m_err)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  // The child this object already holds is killed and reaped first, so it is not left running or
  // as a zombie.
  kill_and_reap();
  m_pid = std::exchange(other.m_pid, -1);
  m_spawn_error = other.m_spawn_error;
  m_status = std::exchange(other.m_status, std::nullopt);
  m_in = std::move(other.m_in);
  m_out = std::move(other.m_out);
  m_err = std::move(other.m_err);
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() {
  // Never-started and already-reaped children are skipped, so a pid that is no longer ours is
  // never signalled.
  if (!started() || m_status) return;
  ::kill(m_pid, SIGKILL);
  wait();
}

void Child::signal(int number) const {
  if (started() && !m_status) ::kill(m_pid, number);
}

std::optional<int> Child::try_wait(rusage* usage) {
  // Once reaped, the cached status is returned and wait4 is not called on the pid again.
  if (m_status || !started()) return m_status;
  int status = 0;
  // With WNOHANG, wait4 returns 0 while the child runs, and m_status stays empty.
  const pid_t done = ::wait4(m_pid, &status, WNOHANG, usage);
  if (done == m_pid) m_status = exit_status(status);
  return m_status;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout, rusage* usage) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto status = try_wait(usage); status || !started()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Short sleeps between non-blocking checks let the deadline hold without blocking in wait4.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int Child::wait(rusage* usage) {
  if (!started()) return -1;
  if (m_status) return *m_status;
  int status = 0;
  // Retries after a signal interrupts the wait; any other failure returns -1 and leaves the status
  // unset.
  while (::wait4(m_pid, &status, 0, usage) < 0) {
    if (errno != EINTR) return -1;
  }
  m_status = exit_status(status);
  return *m_status;
}

Child spawn_child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const SpawnOptions& options) {
  Child child;
  // The plans are in descriptor order 0, 1, 2, so the parent ends are taken by index at the end.
  StreamPlan plans[] = {
      {0, options.in, true, {}, {}}, {1, options.out, false, {}, {}}, {2, options.err, false, {}, {}}};
  for (auto& plan : plans) {
    if (plan.kind != ChildStream::kPipe) continue;
    int ends[2];
    // Both ends are close-on-exec, so the child inherits no stray pipe ends; its dup2 copies onto
    // 0 to 2 do not carry the flag. If a pipe fails, the pipes made so far close with the plans.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      child.m_spawn_error = errno;
      return child;
    }
    // Stdin gives the child the read end and the parent the write end; stdout and stderr are the
    // other way round.
    plan.child_end.reset(plan.child_reads ? ends[0] : ends[1]);
    plan.parent_end.reset(plan.child_reads ? ends[1] : ends[0]);
  }

  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  auto argv = pointers(argv_store);
  auto env_store = child_environment(env);
  // argv_store and env_store must stay alive until posix_spawn returns, because argv and envp
  // point into them.
  auto envp = pointers(env_store);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const auto& plan : plans) {
    if (plan.kind == ChildStream::kPipe) {
      posix_spawn_file_actions_adddup2(&actions, plan.child_end.get(), plan.target);
    } else {
      // A stream that is not piped gets /dev/null in the child, read-only for stdin and write-only
      // for stdout and stderr.
      posix_spawn_file_actions_addopen(&actions, plan.target, "/dev/null", plan.child_reads ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno; that number becomes
  // spawn_error.
  if (rc != 0) {
    child.m_spawn_error = rc;
    return child;
  }
  // The child ends left in the plans close on return, so the parent holds only its own ends and
  // sees end of stream on out and err once the child exits.
  child.m_pid = pid;
  child.m_in = std::move(plans[0].parent_end);
  child.m_out = std::move(plans[1].parent_end);
  child.m_err = std::move(plans[2].parent_end);
  return child;
}

}  // namespace velmora::testing
