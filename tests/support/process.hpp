// Test helper: run a program with arguments, capture stdout, stderr and status.
#pragma once

#include <string>
#include <vector>

#include "support/paths.hpp"

namespace velmora::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell), stdin from /dev/null or `input`,
// with extra environment entries "NAME=value". Kills it after `timeout_ms`.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, const std::string& input = {},
                          int timeout_ms = 20000);

inline std::string bin(const std::string& name) { return bin_dir() + "/" + name; }

}  // namespace velmora::testing
