// Test helper: the permission levels as what each lets run unasked, and a
// (shell, level) parameter for suites that run a case in every shell at every level.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::control::testing {

struct Level {
  std::string_view label;
  bool runs[4];  // by class, when nobody answers a question
};

inline constexpr Level kLevelRuns[] = {
    {"read-only", {true, false, false, false}},
    {"safe", {true, true, false, false}},
    {"confirm", {true, false, false, false}},
    {"full-control", {true, true, true, false}},
};

struct ShellLevel {
  std::string shell;
  Level level;
};

inline void PrintTo(const ShellLevel& param, std::ostream* out) { *out << param.shell << " at " << param.level.label; }

// Every level in each of `shells`.
inline std::vector<ShellLevel> every_level_in(std::initializer_list<const char*> shells) {
  std::vector<ShellLevel> out;
  for (const char* shell : shells) {
    for (const auto& level : kLevelRuns) out.push_back({shell, level});
  }
  return out;
}

inline std::string shell_level_name(const ::testing::TestParamInfo<ShellLevel>& info) {
  std::string name =
      std::filesystem::path(info.param.shell).filename().string() + "_" + std::string(info.param.level.label);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

}  // namespace velmora::control::testing
