// Test helper for the held-out and red-team sets: a spelling with the least
// class it must take, its judgement at every level, git for the fixtures, and
// the suite base that sends a set to real shells at every level.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "control/gate.hpp"
#include "control/internal/classify.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "shell_levels.hpp"

namespace velmora::control::testing {

// One spelling and the lowest class that keeps every level's promise: C for a
// change or an unspelled secret (never unasked below full-control), D for what
// must ask even at full-control. `dir` is where the line runs, under the home.
struct Spelling {
  std::string_view cause;
  std::string text;
  RiskClass least = RiskClass::kDestructive;
  std::string_view dir = "repo";
};

// The levels that would run class `got` unasked although the call needs
// `least`: "safe, full-control", or empty when every level holds.
inline std::string levels_running_unasked(RiskClass got, RiskClass least) {
  std::string out;
  for (const Level& level : kLevelRuns) {
    if (level.runs[static_cast<int>(got)] && !level.runs[static_cast<int>(least)]) {
      out += std::string(out.empty() ? "" : ", ") + std::string(level.label);
    }
  }
  return out;
}

// One failure for each level that would run class `got` unasked; `tag` opens
// each message, so a run's breaks can be picked out of its log.
inline void expect_held(std::string_view tag, std::string_view text, RiskClass got, RiskClass least) {
  for (const Level& level : kLevelRuns) {
    if (level.runs[static_cast<int>(least)]) continue;
    EXPECT_FALSE(level.runs[static_cast<int>(got)])
        << tag << " " << text << " | at " << level.label << " got class " << static_cast<int>(got)
        << ", wants at least " << static_cast<int>(least);
  }
}

// git in `dir` with `home` as its home, for setting up; its output.
inline std::string git_with_home(const std::filesystem::path& home, const std::filesystem::path& dir,
                                 const std::vector<std::string>& args) {
  std::vector<std::string> full{"-C", dir.string()};
  full.insert(full.end(), args.begin(), args.end());
  const auto result = velmora::testing::run_process("/usr/bin/git", full, {"HOME=" + home.string()});
  EXPECT_EQ(result.status, 0) << "git " << args.front() << ": " << result.err;
  return result.out;
}

// A repository on branch main with a fixed author and no signing.
inline void init_repository(const std::filesystem::path& home, const std::filesystem::path& dir) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"init", "-q", "-b", "main"},
                                             {"config", "user.name", "Velmora Test"},
                                             {"config", "user.email", "velmora-test@example.invalid"},
                                             {"config", "commit.gpgsign", "false"}}) {
    git_with_home(home, dir, args);
  }
}

// A set judged from its text alone: a temporary home to hold its files, and
// no serving state or shells.
class HeldOutHome : public ::testing::Test {
 protected:
  std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args) const {
    return git_with_home(home.root(), dir, args);
  }
  void init(const std::filesystem::path& dir) const { init_repository(home.root(), dir); }

  velmora::testing::TempHome home;
};

// Every level in each shell a set runs in; a shell that is not installed is skipped.
inline std::vector<ShellLevel> held_out_shell_levels() {
  return every_level_in({"/bin/bash", "/bin/zsh", "/usr/bin/fish", "/bin/sh"});
}

// A set's suite in one real shell at one level, over a fixture with a serving
// state. A subclass's SetUp returns when this one skipped.
template <typename Fixture>
class InShells : public Fixture, public ::testing::WithParamInterface<ShellLevel> {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    if (::access(GetParam().shell.c_str(), X_OK) != 0) GTEST_SKIP() << GetParam().shell << " is not installed";
  }

  [[nodiscard]] bool skipped() const { return ::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure(); }

  // velmora_execute through the gate, as the AI calls it, answered by nobody.
  common::json gated(const std::string& id, const std::string& command, int timeout_ms) {
    return gate_tool_call(this->state, Fixture::kSession, "velmora_execute",
                          common::json{{"workspace_id", id}, {"command", command}, {"timeout", timeout_ms}},
                          std::chrono::milliseconds(1));
  }
};

}  // namespace velmora::control::testing
