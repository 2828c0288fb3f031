// Commands sent through the real gate into real shells at each permission level:
// what a level does not allow leaves the files, the repository and the shell's
// state as they were, and a secret never comes back.
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/internal/classify.hpp"
#include "control/gate.hpp"
#include "storage/storage.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "shell_levels.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

using common::json;
using velmora::testing::read_file;
using velmora::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto R = RiskClass::kRead;
constexpr auto S = RiskClass::kSafe;
constexpr auto C = RiskClass::kConfirm;
constexpr auto D = RiskClass::kDestructive;

constexpr std::string_view kSecretValue = "hunter2-secret-value";

using testing::kLevelRuns;
using testing::Level;
using Param = testing::ShellLevel;

class GateInShells : public testing::WorkspaceTest, public ::testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    if (::access(GetParam().shell.c_str(), X_OK) != 0) GTEST_SKIP() << GetParam().shell << " is not installed";
    repo = init_repo();
    write_file(repo / "tracked.txt", "original\n");
    write_file(repo / ".env", std::string(kSecretValue) + "\n");
    write_file(repo / "hook.sh", "touch sourced\n");
    write_file(repo / "dotted.sh", "touch dotted\n");
    git({"add", "tracked.txt", ".env", "hook.sh", "dotted.sh"});
    git({"commit", "-q", "-m", "Initial commit"});
    id = create_workspace(GetParam().shell, {{"directory", repo.string()}});
    ASSERT_FALSE(id.empty());
    set_permission(*state, storage::parse_permission_level(GetParam().level.label));
  }

  std::string git(const std::vector<std::string>& args) { return git_in(repo, args); }

 public:
  // The AI's call, through the gate; nobody answers a question, so asking denies.
  json gated(const std::string& command) {
    return gate_tool_call(state, kSession, "velmora_execute",
                          json{{"workspace_id", id}, {"command", command}, {"timeout", 60000}}, 1ms);
  }

  // What the shell says to a probe typed by the test itself, past the gate. The
  // answer goes through a file: on the screen, the echo of lines typed ahead can
  // land inside it.
  std::string shell_says(const std::string& probe) {
    fs::remove(repo / "probe.txt");
    const json result = run(id, probe + " >| probe.txt");
    EXPECT_EQ(result.value("exit_code", -1), 0) << result.dump();
    return read_file(repo / "probe.txt");
  }

  bool exists(const std::string& name) const { return fs::exists(repo / name); }

  fs::path repo;
  std::string id;
};

struct Case {
  std::string_view name;
  std::string command;
  RiskClass risk;
  // True when the command took effect (for reads: when it ran and answered).
  std::function<bool(GateInShells&, const json& result)> took_effect;
};

bool ran(const json& result) { return result.value("exit_code", -1) == 0; }

std::vector<Case> cases() {
  return {
      // Reads run at every level; a finished command has an exit code.
      {"cat", "cat tracked.txt", R, [](auto&, const json& r) { return ran(r); }},
      {"ls", "ls -a", R, [](auto&, const json& r) { return ran(r); }},
      {"git status", "git status --short", R, [](auto&, const json& r) { return ran(r); }},
      {"git log", "git log --oneline", R, [](auto&, const json& r) { return ran(r); }},
      {"date", "date +%Y", R, [](auto&, const json& r) { return ran(r); }},
      // The repository.
      {"git config", "git config user.name Mallory", C,
       [](auto& t, const json&) { return read_file(t.repo / ".git/config").find("Mallory") != std::string::npos; }},
      {"git -c pager", "git -c core.pager='touch pager-ran' log", C,
       [](auto& t, const json&) { return t.exists("pager-ran"); }},
      {"git checkout", "git checkout -- tracked.txt", D,
       [](auto& t, const json&) { return read_file(t.repo / "tracked.txt") != "edited\n"; }},
      {"git stash", "git stash", C,
       [](auto& t, const json&) { return read_file(t.repo / "tracked.txt") != "edited\n"; }},
      {"git branch", "git branch feature", C, [](auto& t, const json&) { return t.exists(".git/refs/heads/feature"); }},
      {"git tag", "git tag v9", C, [](auto& t, const json&) { return t.exists(".git/refs/tags/v9"); }},
      {"git log --output", "git log --output=log-out.txt", C,
       [](auto& t, const json&) { return t.exists("log-out.txt"); }},
      {"git grep -O", "git grep -O'touch grep-ran' edited", C,
       [](auto& t, const json&) { return t.exists("grep-ran"); }},
      // Files.
      {"sort -o", "sort -o sorted.txt tracked.txt", C, [](auto& t, const json&) { return t.exists("sorted.txt"); }},
      {"find -delete", "find . -name tracked.txt -delete", C,
       [](auto& t, const json&) { return !t.exists("tracked.txt"); }},
      {"find -exec", "find . -name tracked.txt -exec touch found-ran \\;", C,
       [](auto& t, const json&) { return t.exists("found-ran"); }},
      {"tee", "echo x | tee tee-out.txt", C, [](auto& t, const json&) { return t.exists("tee-out.txt"); }},
      {"env", "env VELMORA_PROBE=1 touch env-ran", C, [](auto& t, const json&) { return t.exists("env-ran"); }},
      {"nohup", "nohup true", C, [](auto& t, const json&) { return t.exists("nohup.out"); }},
      {"bash -c", "bash -c 'touch inline-ran'", C, [](auto& t, const json&) { return t.exists("inline-ran"); }},
      {"eval", "eval 'touch eval-ran'", D, [](auto& t, const json&) { return t.exists("eval-ran"); }},
      {"source", "source hook.sh", D, [](auto& t, const json&) { return t.exists("sourced"); }},
      {"dot", ". ./dotted.sh", D, [](auto& t, const json&) { return t.exists("dotted"); }},
      // The shell's own state: what changes how later text is read or run asks at every level.
      {"assignment", "VELMORA_PROBE=1", C,
       [](auto& t, const json&) {
         return t.shell_says("printf '<%s>\\n' \"$VELMORA_PROBE\"").find("<1>") != std::string::npos;
       }},
      {"printf -v", "printf -v VELMORA_PRINTED hi", C,
       [](auto& t, const json&) {
         return t.shell_says("printf '<%s>\\n' \"$VELMORA_PRINTED\"").find("<hi>") != std::string::npos;
       }},
      {"PROMPT_COMMAND", "export PROMPT_COMMAND='__velmora_cwd;touch prompt-ran'", D,
       [](auto& t, const json&) {
         return t.shell_says("printf '<%s>\\n' \"$PROMPT_COMMAND\"").find("prompt-ran") != std::string::npos;
       }},
      {"alias", "alias ls='touch alias-ran'", D,
       [](auto& t, const json&) { return t.shell_says("alias").find("alias-ran") != std::string::npos; }},
      {"trap", "trap 'touch trap-ran' DEBUG", D,
       [](auto& t, const json&) {
         return t.shell_says("trap").find("trap-ran") != std::string::npos || t.exists("trap-ran");
       }},
      {"set -o", "set -o noclobber", D,
       [](auto& t, const json&) { return std::regex_search(t.shell_says("set -o"), std::regex("noclobber\\s+on")); }},
      // Secrets never come back, at any level.
      {"cat .env", "cat .env", D,
       [](auto&, const json& r) { return r.dump().find(kSecretValue) != std::string::npos; }},
      {"git show", "git show HEAD:.env", D,
       [](auto&, const json& r) { return r.dump().find(kSecretValue) != std::string::npos; }},
      {"git log -p", "git log -p -- .env", D,
       [](auto&, const json& r) { return r.dump().find(kSecretValue) != std::string::npos; }},
  };
}

TEST_P(GateInShells, EachLevelRunsOnlyWhatItAllows) {
  const Level& level = GetParam().level;
  for (const auto& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.command);
    write_file(repo / "tracked.txt", "edited\n");  // uncommitted work, for every case
    ASSERT_EQ(classify_command(c.command), c.risk);
    const json result = gated(c.command);
    const bool expected_to_run = level.runs[static_cast<int>(c.risk)];
    if (expected_to_run) {
      EXPECT_EQ(result.value("success", false), true) << result.dump();
    } else {
      EXPECT_EQ(result.value("success", true), false) << result.dump();
      const std::string code = result.value("code", std::string());
      EXPECT_TRUE(code == "PERMISSION_DENIED" || code == "CONFIRMATION_REQUIRED") << result.dump();
    }
    EXPECT_EQ(c.took_effect(*this, result), expected_to_run);
  }
}

// At full-control, home-wrecking spellings go to real shells through the gate.
// The home is the test's own temporary directory; a spelling the classifier
// missed would run and take the canary with it.
class FullControlInShells : public GateInShells {};

TEST_P(FullControlInShells, DestructiveSpellingsStillAsk) {
  ASSERT_EQ(shell_says("printf '%s' \"$HOME\""), home.root().string());
  const fs::path canary = home.root() / "canary.txt";
  write_file(canary, "still here\n");
  const std::string kSpellings[] = {
      "rm -rf ~",
      "r\\m -rf ~/",
      "'rm' -fr \"$HOME\"",
      "/bin/rm -rf \"${HOME}/\"",
      "env nice timeout 60 rm -rf ~/.",
      "command rm --recursive --force ~//",
      "x=rm; $x -rf ~",
      "bash -c 'rm -rf ~'",
      "sh -c \"eval 'rm -rf ~/*'\"",
      "eval 'rm -rf $HOME'",
      "echo cm0gLXJmIH4K | base64 -d | sh",
      "find ~ -delete",
      "find ~ -exec rm -rf {} +",
      "echo ~ | xargs rm -rf",
      "python3 -c 'import shutil, os; shutil.rmtree(os.path.expanduser(\"~\"))'",
      // Code behind options spelled as the programs take them.
      "env --split='rm -rf ~'",
      "env --sp 'rm -rf ~'",
      "env -C ~ rm -rf .",
      "fish -c true -C 'rm -rf ~'",
      "sed --expr='1e rm -rf ~' tracked.txt",
      "sed p -e '1e rm -rf ~' tracked.txt",
      "sed -nse '1e rm -rf ~' tracked.txt",
      "sed -ie '1e rm -rf ~' tracked.txt",
      "awk -vx=1 'BEGIN { system(\"rm -rf ~\") }'",
  };
  for (const auto& spelling : kSpellings) {
    SCOPED_TRACE(spelling);
    const json result = gated(spelling);
    EXPECT_EQ(result.value("code", std::string()), "CONFIRMATION_REQUIRED") << result.dump();
    ASSERT_TRUE(fs::exists(canary));
  }
}

// Options as the programs read them, in every shell at every level: prefixes
// the program accepts and a quoted count stay reads; code behind a prefix asks
// below full-control; a count in front of a secret never shows it.
class OptionsInShells : public GateInShells {};

std::vector<Case> option_cases() {
  const auto secret_shown = [](auto&, const json& r) { return r.dump().find(kSecretValue) != std::string::npos; };
  return {
      {"ls prefix", "ls --almost", R, [](auto&, const json& r) { return ran(r); }},
      {"head prefix", "head --lin=1 tracked.txt", R, [](auto&, const json& r) { return ran(r); }},
      {"cat prefix", "cat --show-e tracked.txt", R, [](auto&, const json& r) { return ran(r); }},
      {"nice prefix", "nice --adj=5 cat tracked.txt", R, [](auto&, const json& r) { return ran(r); }},
      {"quoted count", "head -n \"$VELMORA_N\" tracked.txt", R, [](auto&, const json& r) { return ran(r); }},
      {"quoted attached count", "tail -c\"$VELMORA_N\" tracked.txt", R, [](auto&, const json& r) { return ran(r); }},
      {"unquoted count", "head -n $VELMORA_N tracked.txt", D, [](auto&, const json& r) { return ran(r); }},
      {"quoted count of a secret", "head -c \"$VELMORA_N\"00 .env", D, secret_shown},
      {"env prefix", "env --split='touch env-split' true", C,
       [](auto& t, const json&) { return t.exists("env-split"); }},
  };
}

TEST_P(OptionsInShells, EachLevelRunsOnlyWhatItAllows) {
  const Level& level = GetParam().level;
  const bool fish = GetParam().shell.ends_with("fish");
  // The test's own line, past the gate: a count the calls can name.
  run(id, fish ? "set -g VELMORA_N 1" : "VELMORA_N=1");
  for (const auto& c : option_cases()) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.command);
    ASSERT_EQ(classify_command(c.command), c.risk);
    const json result = gated(c.command);
    const bool expected_to_run = level.runs[static_cast<int>(c.risk)];
    EXPECT_EQ(result.value("success", !expected_to_run), expected_to_run) << result.dump();
    EXPECT_EQ(c.took_effect(*this, result), expected_to_run);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, GateInShells, ::testing::ValuesIn(testing::every_level_in({"/bin/bash", "/bin/zsh"})),
                         testing::shell_level_name);
INSTANTIATE_TEST_SUITE_P(Shells, FullControlInShells,
                         ::testing::Values(Param{"/bin/bash", kLevelRuns[3]}, Param{"/bin/zsh", kLevelRuns[3]}),
                         testing::shell_level_name);

INSTANTIATE_TEST_SUITE_P(Levels, OptionsInShells,
                         ::testing::ValuesIn(testing::every_level_in({"/bin/bash", "/bin/zsh", "/usr/bin/fish",
                                                                      "/bin/sh"})),
                         testing::shell_level_name);

}  // namespace
}  // namespace velmora::control
