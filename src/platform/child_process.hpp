// Runs a short-lived helper program and collects what it prints.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace velmora::platform {

struct ChildOptions {
  // After this the child's process group is killed with SIGKILL and reaped.
  std::chrono::milliseconds time_limit{2000};
  // Each stream keeps at most this many bytes; the rest is read and dropped.
  std::size_t max_output_bytes = 4u << 20;
  // Working directory of the child; the caller's when absent.
  std::optional<std::filesystem::path> cwd;
  // Extra environment entries (name, value); they replace inherited ones.
  std::vector<std::pair<std::string, std::string>> env;
  // The child gets `env` alone, nothing inherited (the program is still found on our PATH).
  bool only_given_env = false;
};

struct ChildOutput {
  int exit_code = -1;      // exit status when the child exited, else -1
  int term_signal = 0;     // the signal that ended it, else 0
  bool timed_out = false;  // killed because the time limit passed
  std::string out;         // standard output, raw bytes
  std::string err;         // standard error, raw bytes
};

// Starts argv[0] (looked up on PATH when it has no "/") with the remaining
// arguments, no shell, stdin from /dev/null, stdout and stderr captured, in a
// process group of its own. Waits for it to end or for the time limit, then
// reaps it. Fails with COMMAND_FAILED when it cannot be started.
[[nodiscard]] common::Result<ChildOutput> run_child(const std::vector<std::string>& argv,
                                                    const ChildOptions& options = {});

}  // namespace velmora::platform
