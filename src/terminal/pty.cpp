// Pseudo-terminal pairs and the shell's fork and exec.
#include "terminal/internal/pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace velmora::terminal::internal {
namespace {

// The callers add the code and context their own messages need.
std::unexpected<common::AppError> system_failure() { return common::fail_from_errno(common::codes::kPtyError); }

// Only async-signal-safe calls below: the parent may have other threads.
[[noreturn]] void exec_child(const SpawnSpec& spec, int slave_fd, char* const* argv, char* const* envp, int error_fd) {
  // The parent ignores SIGPIPE and may block or catch signals; the shell must
  // start with default dispositions and an empty mask.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &defaults, nullptr);
  }
  // A new session whose controlling terminal is the slave.
  int failed = 0;
  if (setsid() < 0 || ioctl(slave_fd, TIOCSCTTY, 0) < 0) failed = errno;
  // The slave becomes stdin, stdout and stderr (dup2 clears close-on-exec).
  for (int target = 0; failed == 0 && target <= 2; ++target) {
    if (dup2(slave_fd, target) < 0) failed = errno;
  }
  if (failed == 0 && chdir(spec.cwd.c_str()) < 0) failed = errno;
#ifdef CLOSE_RANGE_CLOEXEC
  // Descriptors someone opened without close-on-exec must not leak into the shell.
  if (failed == 0) syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC);
#endif
  if (failed == 0) {
    execve(spec.program.c_str(), argv, envp);
    failed = errno;
  }
  // Tell the parent why; the pipe is close-on-exec, so success shows as EOF.
  ssize_t ignored = write(error_fd, &failed, sizeof failed);
  (void)ignored;
  _exit(127);
}

}  // namespace

common::Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols) {
  // posix_openpt and open take O_CLOEXEC, so no other thread's fork can
  // inherit either end, unlike openpty.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return system_failure();
  PtyPair pair;
  pair.master.reset(master);
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return system_failure();
  char name[128];
  if (const int error = ::ptsname_r(master, name, sizeof name); error != 0) {
    return std::unexpected(common::from_errno(common::codes::kPtyError, error));
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return system_failure();
  pair.slave.reset(slave);
  VELMORA_TRY(set_pty_size(master, rows, cols));
  const int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0) return system_failure();
  return pair;
}

common::Result<void> set_pty_size(int master_fd, std::uint16_t rows, std::uint16_t cols) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master_fd, TIOCSWINSZ, &size) != 0) return system_failure();
  return {};
}

PtyForeground pty_foreground(int master_fd) {
  PtyForeground foreground;
  foreground.group = ::tcgetpgrp(master_fd);
  struct termios mode {};
  foreground.line_mode = ::tcgetattr(master_fd, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
  return foreground;
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& override_entry : overrides) {
      if (name_of(override_entry) == name_of(text)) replaced = true;
    }
    if (!replaced) result.emplace_back(text);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

common::Result<pid_t> spawn_on_pty(const SpawnSpec& spec, int slave_fd) {
  // Everything the child needs is built before fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : spec.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return system_failure();
  common::UniqueFd error_read(error_pipe[0]);
  common::UniqueFd error_write(error_pipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return system_failure();
  if (pid == 0) exec_child(spec, slave_fd, argv.data(), envp.data(), error_write.get());

  error_write.reset();
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(error_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    reap(pid);
    return std::unexpected(common::from_errno(common::codes::kPtyError, child_errno));
  }
  return pid;
}

std::optional<std::int32_t> try_reap(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace velmora::terminal::internal
