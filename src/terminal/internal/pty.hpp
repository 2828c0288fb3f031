// The pseudo-terminal layer: open a pair, start a program on the slave side as
// a session leader with the slave as its controlling terminal, resize, reap.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace velmora::terminal::internal {

struct PtyPair {
  common::UniqueFd master;  // close-on-exec, non-blocking
  common::UniqueFd slave;   // close-on-exec
};

// Failure: the system error text.
[[nodiscard]] common::Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols);

// Failure: the system error text.
[[nodiscard]] common::Result<void> set_pty_size(int master_fd, std::uint16_t rows, std::uint16_t cols);

// Who reads the terminal: the slave's foreground process group (-1 when the
// question fails) and whether the driver collects whole lines (canonical mode).
struct PtyForeground {
  pid_t group = -1;
  bool line_mode = false;
};
// Asked through the master, which on Linux answers for the slave.
[[nodiscard]] PtyForeground pty_foreground(int master_fd);

struct SpawnSpec {
  std::string program;
  std::vector<std::string> args;  // after the program
  std::string cwd;
  std::vector<std::string> env;  // "NAME=value"
};

// Starts the program with the slave end as its standard streams and controlling
// terminal. Returns once the program has been executed (or failed to be), so a
// failure to change directory or to execute is reported here. Failure: the
// system error text.
[[nodiscard]] common::Result<pid_t> spawn_on_pty(const SpawnSpec& spec, int slave_fd);

// The environment of this process with the entries of `overrides` ("NAME=value")
// replacing or adding variables.
[[nodiscard]] std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// Collects the child's status without waiting. Nothing while it runs (or on
// error); otherwise its exit status, 1 for a child ended by a signal.
[[nodiscard]] std::optional<std::int32_t> try_reap(pid_t pid);
// Collects the child's status, waiting for it.
void reap(pid_t pid);

}  // namespace velmora::terminal::internal
