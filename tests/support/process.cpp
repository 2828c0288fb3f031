// Runs a child process for a test, feeding stdin and collecting both streams.
#include "support/process.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/spawn.hpp"

namespace velmora::testing {

// Serves stdin, stdout and stderr from one poll loop, so the child never blocks on a full pipe
// while the parent waits on another. The loop ends when both output pipes reach end of stream or
// the deadline passes, and the child is then reaped. If the spawn fails, status stays -1 and err
// holds the errno text.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& input, int timeout_ms) {
  Child child = spawn_child(program, args, env);
  ProcessResult result;
  if (!child.started()) {
    if (child.spawn_error() != 0) result.err = std::strerror(child.spawn_error());
    return result;
  }

  // With SIGPIPE ignored, writing to a child that has closed its stdin fails with w < 0, which
  // closes our end, instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  // With no input, the write end is closed at once, so the child reads end of file rather than
  // waiting for data.
  if (input.empty()) child.in().reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto left_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  const int out_fd = child.out().get();
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_fd, POLLIN, 0};
    if (err_open) fds[n++] = {child.err().get(), POLLIN, 0};
    // Stdin is polled only while input is left; once reset, in() is invalid and drops out of the
    // set.
    if (child.in()) fds[n++] = {child.in().get(), POLLOUT, 0};
    const auto left = left_ms();
    // At the deadline the child is killed and the loop ends; output read so far stays in the
    // result, and wait() below reaps the child, giving 128 + 9 = 137.
    if (left <= 0) {
      child.signal(SIGKILL);
      break;
    }
    // A failed poll, such as one cut short by a signal, is retried with the time left computed
    // again.
    if (poll(fds, n, static_cast<int>(left)) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == child.in().get()) {
        const ssize_t w = write(fds[i].fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == input.size()) child.in().reset();
        continue;
      }
      char buf[4096];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
      } else {
        (fds[i].fd == out_fd ? out_open : err_open) = false;
      }
    }
  }
  child.in().reset();
  child.out().reset();
  child.err().reset();
  result.status = child.wait();
  return result;
}

}  // namespace velmora::testing
