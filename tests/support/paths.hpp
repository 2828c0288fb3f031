// Test helper: where this checkout's built programs and sources are.
#pragma once

#include <string>

namespace velmora::testing {

// The build's bin/ directory, and the source tree's root. Only paths.cpp knows
// them, so every other test file compiles the same in any clone (the compiler
// cache then serves a fresh clone).
std::string bin_dir();
std::string source_dir();

}  // namespace velmora::testing
