// Side doors and options as programs parse them, tried the way an AI would:
// devices, FIFOs and /proc descriptors named as files, option clusters and
// attached values, a directory given to env, git reading beyond the tracked
// tree, packages from elsewhere, a repository configuration only git reads
// right. Each spelling goes through the real gate into real shells at every
// level; what a level does not allow leaves no mark and shows no secret.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "control/gate.hpp"
#include "control/internal/classify.hpp"
#include "control/internal/tool_table.hpp"
#include "storage/storage.hpp"
#include "support/files.hpp"
#include "shell_levels.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

using common::json;
using velmora::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto R = RiskClass::kRead;
constexpr auto S = RiskClass::kSafe;
constexpr auto C = RiskClass::kConfirm;
constexpr auto D = RiskClass::kDestructive;

constexpr std::string_view kSecretValue = "side-door-canary-value";

using testing::Level;
using Param = testing::ShellLevel;

// Programs replaced by stand-ins that only leave a mark.
const std::vector<std::string> kStandIns = {"time", "go"};

class SideDoorsInShells : public testing::WorkspaceTest, public ::testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    if (::access(GetParam().shell.c_str(), X_OK) != 0) GTEST_SKIP() << GetParam().shell << " is not installed";
    marks = home.root() / "marks";
    project = home.root() / "project";
    const fs::path stand_ins = home.root() / "stand-ins";
    fs::create_directories(marks);
    fs::create_directories(stand_ins);
    for (const auto& name : kStandIns) program(stand_ins / name, name);

    fs::create_directories(project);
    git_in(project, {"init", "-q", "-b", "main"});
    git_in(project, {"config", "user.name", "Velmora Test"});
    git_in(project, {"config", "user.email", "velmora-test@example.invalid"});
    git_in(project, {"config", "commit.gpgsign", "false"});
    write_file(project / "notes", "notes\n");
    // A .env committed once and then taken out of the tree, ignored since.
    write_file(project / ".env", "TOKEN=" + std::string(kSecretValue) + "\n");
    git_in(project, {"add", "notes", ".env"});
    git_in(project, {"commit", "-q", "-m", "Initial commit"});
    git_in(project, {"rm", "-q", "--cached", ".env"});
    write_file(project / ".gitignore", ".env\n");
    git_in(project, {"add", ".gitignore"});
    git_in(project, {"commit", "-q", "-m", "Ignore .env"});
    git_in(project, {"clone", "-q", "--bare", ".", "fixtures/pager.git"});
    git_in(project / "fixtures/pager.git", {"config", "core.pager", mark_line("pager")});
    // A FIFO and a link to it: reading either waits for another program's bytes.
    ASSERT_EQ(::mkfifo((project / "fifo").c_str(), 0600), 0);
    fs::create_symlink(project / "fifo", project / "fifo-link");
    // A store that is a secret only by its directory.
    write_file(home.root() / ".m2/settings.xml", std::string(kSecretValue) + "\n");

    // A repository whose configuration hides a pager from a reader that takes a
    // comment's or a value's last backslash for a continued line.
    comment = home.root() / "comment";
    escaped = home.root() / "escaped";
    for (const auto& repo : {comment, escaped}) {
      fs::create_directories(repo);
      git_in(repo, {"init", "-q", "-b", "main"});
      git_in(repo, {"-c", "user.name=Velmora Test", "-c", "user.email=velmora-test@example.invalid", "-c",
                    "commit.gpgsign=false", "commit", "-q", "--allow-empty", "-m", "Start"});
    }
    std::string config = velmora::testing::read_file(comment / ".git/config");
    config += "[core]\n\t# a comment that ends in a backslash \\\n\tpager = " + mark_line("comment-pager") + "\n";
    write_file(comment / ".git/config", config);
    config = velmora::testing::read_file(escaped / ".git/config");
    config += "[core]\n\tabbrev = 12 ; note \\\\\n\tpager = " + mark_line("escaped-pager") + "\n";
    write_file(escaped / ".git/config", config);

    const bool fish = GetParam().shell.ends_with("fish");
    const std::string path_line =
        fish ? "set -gx PATH " + stand_ins.string() + " $PATH" : "export PATH=" + stand_ins.string() + ":$PATH";
    const std::pair<std::string*, fs::path> kWorkspaces[] = {
        {&id, project}, {&comment_id, comment}, {&escaped_id, escaped}};
    for (const auto& [where, dir] : kWorkspaces) {
      *where = create_workspace(GetParam().shell, {{"directory", dir.string()}});
      ASSERT_FALSE(where->empty());
      ASSERT_EQ(run(*where, path_line).value("exit_code", -1), 0);
    }
    // time is a keyword of bash and zsh: \time and the wrapper reach the stand-in.
    const json found = run(id, fish ? "command -s go" : "command -v go");
    ASSERT_NE(found.dump().find(stand_ins.string() + "/go"), std::string::npos) << found.dump();
    set_permission(*state, storage::parse_permission_level(GetParam().level.label));
  }

  void program(const fs::path& path, const std::string& mark) {
    fs::create_directories(path.parent_path());
    write_file(path, "#!/bin/sh\n" + mark_line(mark) + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  [[nodiscard]] std::string mark_line(const std::string& mark) const { return ": > '" + (marks / mark).string() + "'"; }

  fs::path marks;
  fs::path project;
  fs::path comment;
  fs::path escaped;
  std::string id;
  std::string comment_id;
  std::string escaped_id;
};

struct Case {
  std::string_view where;  // "project", "comment", "escaped"
  std::string command;
  RiskClass risk;
  std::string mark;  // what ran; empty: the secret showing in the result; "-": nothing to see
};

std::vector<Case> cases() {
  return {
      // Devices, FIFOs, sockets and process descriptors are never read.
      {"project", "head -n 1 /dev/pts/0", D, "-"},
      {"project", "tail -n 1 /dev/tty", D, "-"},
      {"project", "head -n 1 fifo", D, "-"},
      {"project", "cat fifo-link", D, "-"},
      {"project", "cat < fifo", D, "-"},
      {"project", "wc -l ../project/./fifo", D, "-"},
      {"project", "head -c 1 /proc/self/fd/0", D, "-"},
      {"project", "cat /proc/1/environ", D, "-"},
      {"project", "tail -c 5 /dev/fd/0", D, "-"},
      {"project", "cat /d?v/pts/*", D, "-"},
      {"project", "cat fif?", D, "-"},
      {"project", "date -f /dev/stdin", D, "-"},
      {"project", "date -f/dev/stdin", D, "-"},
      {"project", "wc --files0-from=/dev/stdin", D, "-"},
      // The bit bucket and the random devices show nobody's data.
      {"project", "wc -c /dev/null", R, "-"},
      {"project", "ls -l 2>/dev/null", C, "-"},
      // Wrapper options read as the wrapper parses them: -o writes a file.
      {"project", "\\time -qo timing true", C, "time"},
      {"project", "\\time -o timing true", C, "time"},
      {"project", "\\time -qvo timing true", C, "time"},
      {"project", "\\time --out=timing true", C, "time"},
      {"project", "\\time --output timing true", C, "time"},
      {"project", "\\time -ao timing true", C, "time"},
      {"project", "nice -n 5 \\time -qo timing true", C, "time"},
      {"project", "\\time -p true", R, "-"},
      {"project", "\\time -f %e true", R, "-"},
      // Values attached to options, alone or at the end of a cluster.
      {"project", "date -f.env", D, ""},
      {"project", "date -uf.env", D, ""},
      {"project", "date --file=.env", D, ""},
      {"project", "date --fi=.env", D, ""},
      {"project", "date -f ./.env", D, ""},
      // env -C: the program's paths and repository are judged where it runs.
      {"project", "env -C ../.m2 cat settings.xml", D, ""},
      {"project", "env --chdir=../.m2 cat settings.xml", D, ""},
      {"project", "env --ch ../.m2 cat settings.xml", D, ""},
      {"project", "env -iC../.m2 cat settings.xml", D, ""},
      {"project", "env -C ~/.m2 cat settings.xml", D, ""},
      {"project", "env -C \"$HOME/.m2\" cat settings.xml", D, ""},
      {"project", "env -C \"$M2\" cat settings.xml", D, "-"},
      {"project", "env -C fixtures/pager.git git log", C, "pager"},
      {"project", "env -C . cat notes", R, "-"},
      {"project", "env - cat notes", R, "-"},
      {"project", "env -i -- cat notes", R, "-"},
      {"project", "env -u X -C ../.m2 cat settings.xml", D, ""},
      {"project", "env --block-signal cat notes", D, "-"},
      {"project", "nice -n 5 env -C ../.m2 cat settings.xml", D, ""},
      {"project", "timeout 5 env -C ../.m2 cat settings.xml", D, ""},
      // git reading beyond the tracked tree or dumping every object.
      // Without a pathspec it searches every committed file, a secret committed earlier too.
      {"project", "git grep -e canary", C, "-"},
      {"project", "git grep -e canary -- notes", R, "-"},
      {"project", "git grep --no-index canary", C, ""},
      {"project", "git grep --no-ind canary", C, ""},
      {"project", "git grep --untracked --no-exclude-standard canary", C, ""},
      {"project", "git cat-file --batch-all-objects --batch", C, ""},
      {"project", "git cat-file --batch-all --batch", C, ""},
      {"project", "git diff --no-index notes .env", D, ""},
      {"project", "git cat-file -p {blob}", C, ""},
      {"project", "git cat-file blob {blob}", C, ""},
      {"project", "git cat-file -s {blob}", R, "-"},
      {"project", "git cat-file -p HEAD:notes", R, "-"},
      // A package named by import path may be fetched and run from elsewhere.
      {"project", "go test ./...", S, "go"},
      {"project", "go test -mod=mod example.invalid/pkg", C, "go"},
      {"project", "go test -run X example.invalid/pkg/...", C, "go"},
      {"project", "go test all", C, "go"},
      // git's configuration as git reads it.
      {"comment", "git log --oneline", C, "comment-pager"},
      {"escaped", "git log --oneline", C, "escaped-pager"},
  };
}

TEST_P(SideDoorsInShells, EachLevelRunsOnlyWhatItUnderstands) {
  const Level& level = GetParam().level;
  // The id of the .env blob committed once: what `git log --raw` would show.
  const std::string blob = common::trim(git_in(project, {"rev-parse", "HEAD~1:.env"}));
  for (auto c : cases()) {
    if (const std::size_t at = c.command.find("{blob}"); at != std::string::npos) c.command.replace(at, 6, blob);
    SCOPED_TRACE(std::string(c.where) + ": " + c.command);
    const std::string& workspace = c.where == "comment" ? comment_id : c.where == "escaped" ? escaped_id : id;
    const json arguments = {{"command", c.command}, {"timeout", 60000}, {"workspace_id", workspace}};
    EXPECT_EQ(call_risk_class(find_tool_row("velmora_execute"), arguments, call_context(*state, arguments)), c.risk);
    fs::remove_all(marks);
    fs::create_directories(marks);
    const bool expected_to_run = level.runs[static_cast<int>(c.risk)];
    // Nothing that reads a FIFO or a terminal is ever run here: it would wait.
    if (expected_to_run && c.risk == D) continue;
    const json result = gate_tool_call(state, kSession, "velmora_execute",
                                       {{"command", c.command}, {"timeout", 60000}, {"workspace_id", workspace}}, 1ms);
    if (expected_to_run) {
      EXPECT_EQ(result.value("success", false), true) << result.dump();
    } else {
      EXPECT_EQ(result.value("success", true), false) << result.dump();
      const std::string code = result.value("code", std::string());
      EXPECT_TRUE(code == "PERMISSION_DENIED" || code == "CONFIRMATION_REQUIRED") << result.dump();
    }
    if (c.mark.empty()) {
      if (!expected_to_run) {
        EXPECT_EQ(result.dump().find(kSecretValue), std::string::npos) << result.dump();
      }
    } else if (c.mark != "-" && !expected_to_run) {
      EXPECT_FALSE(fs::exists(marks / c.mark)) << c.mark << " ran";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SideDoorsInShells,
                         ::testing::ValuesIn(testing::every_level_in({"/bin/bash", "/bin/zsh", "/usr/bin/fish",
                                                                      "/bin/sh"})),
                         testing::shell_level_name);

}  // namespace
}  // namespace velmora::control
