// Test and benchmark helper: the one way to start a program with its standard
// streams piped (or on /dev/null), owned until it is reaped.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"

namespace velmora::testing {

// Where one of the child's standard streams goes.
enum class ChildStream { kPipe, kDevNull };

struct SpawnOptions {
  ChildStream in = ChildStream::kPipe;
  ChildStream out = ChildStream::kPipe;
  ChildStream err = ChildStream::kPipe;
  std::string cwd;  // empty: the parent's
};

// A started program and the parent's ends of its piped streams. Killed and
// reaped when dropped, unless it was reaped already.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] bool started() const { return m_pid > 0; }
  [[nodiscard]] pid_t pid() const { return m_pid; }
  // Why it did not start (an errno value), 0 when it did.
  [[nodiscard]] int spawn_error() const { return m_spawn_error; }

  // Write to in(), read from out() and err(); invalid where the stream is not piped.
  common::UniqueFd& in() { return m_in; }
  common::UniqueFd& out() { return m_out; }
  common::UniqueFd& err() { return m_err; }

  // Sends `number` unless the child was never started or is already reaped.
  void signal(int number) const;

  // Exit status (exit code, or 128 + signal), reaping it if it has ended; none
  // while it runs or when it never started. `usage` gets its CPU time once reaped.
  std::optional<int> try_wait(rusage* usage = nullptr);
  // As try_wait, waiting up to `timeout` for the end.
  std::optional<int> wait_for(std::chrono::milliseconds timeout, rusage* usage = nullptr);
  // Blocks until it ends; -1 when it never started.
  int wait(rusage* usage = nullptr);

 private:
  friend Child spawn_child(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
                           const SpawnOptions&);
  void kill_and_reap();

  pid_t m_pid = -1;
  int m_spawn_error = 0;
  std::optional<int> m_status;  // set once reaped
  common::UniqueFd m_in, m_out, m_err;
};

// Runs `program` with `args` (no shell) and the current environment, where each
// "NAME=value" in `env` replaces the inherited NAME.
[[nodiscard]] Child spawn_child(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}, const SpawnOptions& options = {});

}  // namespace velmora::testing
