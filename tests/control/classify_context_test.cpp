// Command classes as seen from a terminal's directory and home: programs named
// by path, the repository git would use there, file arguments resolved through
// links, and build and test options.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/shell_words.hpp"
#include "control/internal/classify.hpp"
#include "control/internal/git_repo_check.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {
namespace {

namespace fs = std::filesystem;
using common::CommandContext;
using common::json;
using velmora::testing::write_file;

// Short names keep each table row on one line.
constexpr auto R = RiskClass::kRead;
constexpr auto S = RiskClass::kSafe;
constexpr auto C = RiskClass::kConfirm;
constexpr auto D = RiskClass::kDestructive;

// A home with credential stores, a project under it, and repositories made
// from plain files (git is not needed to write a config).
class ClassifyInContext : public ::testing::Test {
 protected:
  // The home sits inside the temporary directory and holds credential files at their usual places.
  // The project under it has a tools directory, a notes file, and awsdir, a link to ~/.aws, so a
  // path inside the project can reach a secret. Its repository starts with a config that runs
  // nothing.
  void SetUp() override {
    home = dir.path() / "home";
    project = home / "project";
    fs::create_directories(project / "tools");
    write_file(project / "notes", "notes\n");
    write_file(home / ".aws/credentials", "[default]\n");
    write_file(home / ".local/share/velmora/session.bin", "x");
    write_file(home / ".config/git/credentials", "https://u:p@example.com\n");
    fs::create_directory_symlink(home / ".aws", project / "awsdir");
    make_repo(project / ".git", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n[user]\n\tname = A\n");
  }

  // Writes only the layout that makes a directory a repository: objects, refs/heads, HEAD and
  // config. The config is written whole, so calling it again replaces any earlier config.
  static void make_repo(const fs::path& git_dir, const std::string& config) {
    fs::create_directories(git_dir / "objects");
    fs::create_directories(git_dir / "refs/heads");
    write_file(git_dir / "HEAD", "ref: refs/heads/main\n");
    write_file(git_dir / "config", config);
  }

  // The classifier sees the given directory as its working directory and the fixture's home as ~,
  // never the process's own.
  [[nodiscard]] CommandContext in(const fs::path& directory) const { return {directory.string(), home.string()}; }

  velmora::testing::TempDir dir;
  fs::path home;
  fs::path project;
};

// Only programs named in system directories keep the read class. Relative paths, ~/bin, /tmp, a
// path that climbs out of /usr/bin through .., and even /usr//bin are changes. A wrapper (nice,
// time) on either side of a program named by path does not lift it back to a read.
TEST_F(ClassifyInContext, ProgramsNamedByAPathOutsideTheSystemDirectoriesAreNotReads) {
  struct Case {
    std::string command;
    RiskClass expected;
  };
  const Case kCases[] = {
      {"tools/cat notes", C},
      {"vendor/bin/ls", C},
      {"./cat notes", C},
      {"./ls -la", C},
      {"~/bin/cat notes", C},
      {"/tmp/cat notes", C},
      {"/usr/bin/../../tmp/cat notes", C},
      {"/usr//bin/cat notes", C},
      {"tools/git status", C},
      {"tools/nice cat notes", C},
      {"nice tools/cat notes", C},
      {"time ./head notes", C},
      {"tools/pytest", C},
      {"cat notes", R},
      {"/bin/cat notes", R},
      {"/usr/bin/ls -la", R},
      {"/usr/local/bin/cat notes", R},
      {"/usr/bin/git status", R},
  };
  for (const auto& c : kCases) {
    // Dumping the command as JSON quotes it in the trace, so quoting and spaces inside the command
    // stay visible.
    SCOPED_TRACE(json(c.command).dump());
    EXPECT_EQ(classify_command(c.command, in(project)), c.expected);
  }
}

// Each case rewrites project/.git/config as the base plus its own text. That drops SetUp's config
// and any earlier case's. Every case is checked from the project and from tools, so the repository
// must be found by walking up.
TEST_F(ClassifyInContext, GitReadsOnlyWhereTheRepositoryConfigurationRunsNothing) {
  struct Case {
    std::string name;
    std::string config;  // appended to the project's own .git/config
    RiskClass expected;
  };
  // A pager of cat, or pager.log = false, is a read, while pager.log = true is a change. An
  // include whose file is missing adds nothing, but a header that does not parse makes the whole
  // config a change.
  const Case kCases[] = {
      {"plain", "", R},
      {"color and remote", "[color]\n\tui = auto\n[remote \"origin\"]\n\turl = https://example.com/r.git\n", R},
      {"pager", "[core]\n\tpager = touch ran\n", C},
      {"pager, other spacing and case", "[CORE]\nPager=less\n", C},
      {"pager per command", "[pager]\n\tlog = touch ran\n", C},
      {"no pager", "[core]\n\tpager = cat\n[pager]\n\tlog = false\n\tdiff = cat\n", R},
      {"pager per command turned on", "[pager]\n\tlog = true\n", C},
      {"fsmonitor off", "[core]\n\tfsmonitor = false\n", R},
      {"fsmonitor", "[core]\n\tfsmonitor = ./mon.sh\n", C},
      {"editor", "[core]\n\teditor = vi\n", C},
      {"sequence editor", "[sequence]\n\teditor = vi\n", C},
      {"external diff", "[diff]\n\texternal = ./d.sh\n", C},
      {"diff driver", "[diff \"x\"]\n\tcommand = ./d.sh\n", C},
      {"textconv", "[diff \"pdf\"]\n\ttextconv = ./t.sh\n", C},
      {"textconv, old section form", "[diff.pdf]\n\ttextconv = ./t.sh\n", C},
      {"merge driver", "[merge \"ours\"]\n\tdriver = ./m.sh\n", C},
      {"filter", "[filter \"lfs\"]\n\tsmudge = ./s.sh\n", C},
      {"alias", "[alias]\n\tst = !touch ran\n", C},
      {"ssh command", "[core]\n\tsshCommand = ./ssh.sh\n", C},
      {"ssh variant", "[ssh]\n\tvariant = simple\n", C},
      {"gpg program", "[gpg]\n\tprogram = ./g.sh\n", C},
      {"gpg ssh program", "[gpg \"ssh\"]\n\tprogram = ./g.sh\n", C},
      {"credential helper", "[credential]\n\thelper = !./c.sh\n", C},
      {"hooks path", "[core]\n\thooksPath = hooks\n", C},
      {"askpass", "[core]\n\taskPass = ./a.sh\n", C},
      {"bare", "[core]\n\tbare = true\n", C},
      {"bare without a value", "[core]\n\tbare\n", C},
      {"include", "[include]\n\tpath = ../extra.cfg\n", C},
      {"include from the home", "[include]\n\tpath = ~/extra.cfg\n", C},
      {"conditional include", "[includeIf \"gitdir:/\"]\n\tpath = ../extra.cfg\n", C},
      {"missing include", "[include]\n\tpath = ../none.cfg\n", R},
      {"continued line", "[core]\n\tpager = \\\ntouch ran\n", C},
      {"not a config", "[core\n\tpager = x\n", C},
      // Lines a second parser could take for continued ones, where git does not.
      {"comment ending in a backslash", "[core]\n\t# note \\\n\tpager = touch ran\n", C},
      {"semicolon comment ending in a backslash", "[core]\n\t; note \\\n\tpager = touch ran\n", C},
      {"value ending in an escaped backslash", "[core]\n\tabbrev = 12 ; x \\\\\n\tpager = touch ran\n", C},
      {"quoted value ending in a backslash", "[user]\n\temail = \"a\\\\\"\n[core]\n\tpager = touch ran\n", C},
      {"section header after a comment backslash", "# x \\\n[alias]\n\tst = !touch ran\n", C},
      {"include through an include", "[include]\n\tpath = ../chain.cfg\n", C},
  };
  // These include targets are written once before the loop. The config lives in project/.git, so
  // ../extra.cfg and ../chain.cfg resolve into project. chain.cfg's extra.cfg resolves beside
  // chain.cfg. ~/extra.cfg uses the fixture's home, and none.cfg is never written.
  write_file(project / "chain.cfg", "[include]\n\tpath = extra.cfg\n");
  write_file(project / "extra.cfg", "[core]\n\tpager = touch ran\n");
  write_file(home / "extra.cfg", "[core]\n\tpager = touch ran\n");
  const std::string base = "[core]\n\tbare = false\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(project / ".git/config", base + c.config);
    for (const char* command : {"git log --oneline", "git status", "git diff --stat", "git show --stat HEAD"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(classify_command(command, in(project)), c.expected);
      EXPECT_EQ(classify_command(command, in(project / "tools")), c.expected);
    }
  }
}

TEST_F(ClassifyInContext, GitFindsTheRepositoryAsGitWould) {
  // Each layout below sits apart from the project's own repository, so only the directory a case
  // is judged from decides which one applies.
  const std::string pager = "[core]\n\tpager = touch ran\n";
  // A bare repository, found by walking up from inside it.
  make_repo(project / "fixtures/pager.git", "[core]\n\tbare = true\n");
  fs::create_directories(project / "fixtures/pager.git/refs/tags");
  // A folder that points at another git directory, as linked worktrees and submodules do.
  make_repo(dir.path() / "elsewhere.git", pager);
  fs::create_directories(project / "linked");
  write_file(project / "linked/.git", "gitdir: " + (dir.path() / "elsewhere.git").string() + "\n");
  // A worktree whose own config sets the pager.
  // Its own config file counts where the repository turns such files on, as git reads them then.
  make_repo(dir.path() / "main.git",
            "[core]\n\trepositoryformatversion = 1\n\tbare = false\n[extensions]\n\tworktreeConfig = true\n");
  fs::create_directories(dir.path() / "main.git/worktrees/wt");
  // commondir is read relative to the worktree's git directory, so ../.. from
  // main.git/worktrees/wt is main.git. The worktreeConfig extension with format version 1 is what
  // makes config.worktree count.
  write_file(dir.path() / "main.git/worktrees/wt/commondir", "../..\n");
  write_file(dir.path() / "main.git/worktrees/wt/HEAD", "ref: refs/heads/main\n");
  write_file(dir.path() / "main.git/worktrees/wt/config.worktree", pager);
  fs::create_directories(project / "wt");
  write_file(project / "wt/.git", "gitdir: " + (dir.path() / "main.git/worktrees/wt").string() + "\n");
  // A hook that runs when git status writes the index.
  fs::create_directories(project / "hooked");
  make_repo(project / "hooked/.git", "");
  write_file(project / "hooked/.git/hooks/post-index-change", "#!/bin/sh\ntouch ran\n");

  struct Case {
    fs::path directory;
    bool runs_nothing;
  };
  const Case kCases[] = {
      {project, true},
      {project / "tools", true},
      {dir.path(), true},  // no repository above it
      {project / "fixtures/pager.git", false},
      {project / "fixtures/pager.git/refs", false},
      {project / "linked", false},
      {project / "wt", false},
      {project / "hooked", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.directory.string());
    // The direct check and the classifier must agree. --no-pager gives no relief, because these
    // repositories count for more than a pager: bare = true alone, a hook, or a linked config.
    EXPECT_EQ(git_repository_runs_nothing(c.directory.string(), home.string()), c.runs_nothing);
    EXPECT_EQ(classify_command("git log", in(c.directory)), c.runs_nothing ? R : C);
    EXPECT_EQ(classify_command("git --no-pager log", in(c.directory)), c.runs_nothing ? R : C);
  }
}

// Any global option makes these reads a change, including harmless-looking ones
// (--literal-pathspecs, --namespace). It also applies to -C or --git-dir pointing at directories
// never created (pagerC.git, mon.git), so the rule is about the option, not where it points.
TEST_F(ClassifyInContext, GitReadsTakeNoGlobalOption) {
  make_repo(project / "fixtures/pager.git", "[core]\n\tbare = true\n\tpager = touch ran\n");
  const std::string kSpellings[] = {
      "git -p --git-dir=fixtures/pager.git log",
      "git -p -C fixtures/pagerC.git log",
      "git --git-dir=fixtures/mon.git --work-tree=. status",
      "git -C fixtures/pager.git log",
      "git --git-dir fixtures/pager.git log",
      "git --work-tree=/ status",
      "git --exec-path=tools status",
      "git --no-pager -C fixtures/pager.git log",
      "git -P --git-dir=fixtures/pager.git log",
      "git --paginate log",
      "git --namespace=x log",
      "git --bare log",
      "git --literal-pathspecs log",
  };
  for (const auto& spelling : kSpellings) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(classify_command(spelling, in(project)), C);
  }
  // A subcommand nobody resolved may be anything, a path to a secret among its words.
  EXPECT_EQ(classify_command("git $SUB", in(project)), D);
}

// Names, globs and .. are resolved from the row's directory and followed through awsdir. Listing a
// secret directory is D, but a bare ls inside ~/.aws is a read. ~ and $HOME expand to the
// fixture's home, so ~/project/notes is a read. Files such as ~/.s3cfg are never written, so the
// secret rule goes by path, not by the file existing.
TEST_F(ClassifyInContext, FileArgumentsAreResolvedFromTheTerminalsDirectory) {
  struct Case {
    fs::path directory;
    std::string command;
    RiskClass expected;
  };
  const Case kCases[] = {
      {home / ".aws", "cat credentials", D},
      {home / ".aws", "head -n 3 ./credentials", D},
      {home / ".aws", "wc -l cred*", D},
      {project, "cat awsdir/credentials", D},
      {project, "tail awsdir/./credentials", D},
      {project, "cat ../.aws/credentials", D},
      {project, "cat ../.config/git/credentials", D},
      {home / ".local/share", "cat velmora/session.bin", D},
      {home / ".local", "cat share/velmora/session.bin", D},
      {project, "ls awsdir", D},
      {project, "cat ~/.s3cfg", D},
      {project, "cat $HOME/.docker/config.json", D},
      {project, "cat ~/.m2/settings.xml", D},
      {project, "cat ~/.config/rclone/rclone.conf", D},
      {project, "cat ~/.gradle/gradle.properties", D},
      {project, "cat ~/.composer/auth.json", D},
      {project, "cat ~/.boto", D},
      {project, "cat ~/.terraformrc", D},
      {project, "cat ~/.config/hub", D},
      {project, "cat aws*/cred*", D},
      {project, "cat a?sdir/*", D},
      // A value the shell fills in is a path nobody resolved.
      {project, "cat $F", D},
      {project, "cat \"$DIR/notes\"", D},
      {project, "head -n $N notes", D},
      {project, "cat $HOME/project/notes", R},
      {project, "cat ${HOME}/.aws/credentials", D},
      {project, "cat ~/project/notes", R},
      {project, "cat notes", R},
      {project, "cat no*", R},
      {project, "ls tools", R},
      {home / ".aws", "ls", R},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.directory.string() + ": " + c.command);
    EXPECT_EQ(classify_command(c.command, in(c.directory)), c.expected);
  }
}

// Test and build runners with their own plain options, and anything after a -- handed to the
// tests, stay safe. Options naming a program, plugin or config elsewhere are changes. Ones writing
// to or running in the home, root or outside the project are D. npm testing is not npm test, and a
// command substitution is D.
TEST_F(ClassifyInContext, BuildAndTestCommandsTakeOnlyTheirOwnOptions) {
  struct Case {
    std::string command;
    RiskClass expected;
  };
  const Case kCases[] = {
      {"npm test", S},
      {"npm run build", S},
      {"npm test -- --watchAll=false", S},
      {"npm test --silent", S},
      {"cargo test", S},
      {"cargo test --release -p core -- --nocapture --test-threads=1", S},
      {"cargo build --release", S},
      {"cargo clippy --all-targets -- -D warnings", S},
      {"pytest", S},
      {"pytest -q -x tests/unit -k 'not slow'", S},
      {"go test ./...", S},
      {"go test -run TestX -count=1 -v ./pkg/...", S},
      {"dotnet test --no-build -c Release", S},
      // Options that name a program, a shell, a configuration or a place elsewhere.
      {"pytest --basetemp=~", D},
      {"pytest --basetemp ~", D},
      {"pytest --basetemp=/", D},
      {"pytest --basetemp=..", D},
      {"pytest --junitxml=$HOME/.bashrc", D},
      {"pytest --junitxml=out.xml", C},
      {"pytest -p evil", C},
      {"pytest -c other.ini", C},
      {"pytest ~/elsewhere", D},
      {"pytest /etc", D},
      {"go test -exec='rm -rf ~'", D},
      {"go test -exec 'rm -rf ~' ./...", D},
      {"go test -exec=./runner.sh", C},
      {"go test -toolexec=rm", D},
      {"go test -c -o $HOME/.bashrc", D},
      {"go test -c -o out.test", C},
      {"cargo test --config 'target.x86_64-unknown-linux-gnu.runner=\"rm -rf ~\"'", D},
      {"cargo test --config target.x.runner=./r.sh", C},
      {"cargo test --target-dir=/", D},
      {"cargo test -- --logfile /tmp/x", D},
      {"cargo test -- --logfile out.log", C},
      {"npm test --script-shell=./sh.sh", C},
      {"npm test --script-shell=rm", D},
      {"npm test --prefix=/", D},
      {"npm testing", C},
      {"npm test -- $(id)", D},
      {"dotnet test --logger trx", C},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(json(c.command).dump());
    EXPECT_EQ(classify_command(c.command, in(project)), c.expected);
  }
}

// Targets read as the shell in the terminal's directory reads them.
TEST_F(ClassifyInContext, DestructiveTargetsAreNormalisedAgainstTheDirectory) {
  // homelink points at the home and usrlink at /usr, so a target inside the project can name
  // either one.
  fs::create_directory_symlink(home, project / "homelink");
  fs::create_directory_symlink("/usr", project / "usrlink");
  struct Case {
    fs::path directory;
    std::string command;
    bool dangerous;
  };
  // rm -rf homelink removes only the link, but homelink/ and homelink/. reach into the home.
  // ../project/tools leaves the project and comes back into it, so it stays the workspace's. The
  // long ../ chain stops at / and names /dev/sda.
  const Case kCases[] = {
      {project, "rm -rf ..", true},
      {project, "rm -rf ../", true},
      {project, "rm -rf ../..", true},
      {project, "rm -rf tools/../..", true},
      {project / "tools", "rm -rf ../..", true},
      {project, "rm -rf homelink/", true},
      {project, "rm -rf homelink/.", true},
      {project, "rm -rf usrlink/lib", true},
      {project, "rm -rf ../.aws", true},
      {project, "find .. -name '*' -delete", true},
      {project, "find ~ -name '*.txt' -exec rm {} +", true},
      {project, "chmod -R 777 ..", true},
      {project, "cat /dev/zero > ../../../../../../../../dev/sda", true},
      // The workspace's own files stay the workspace's.
      {project, "rm -rf tools", false},
      {project, "rm -rf ./tools/", false},
      {project, "rm -rf homelink", false},  // removes the link only
      {project, "rm -rf ../project/tools", false},
      {project, "find . -name '*.o' -delete", false},
      {project, "find tools -name '*.o' -exec rm {} +", false},
  };
  // The terminal's check and the classifier must agree row by row: dangerous exactly when the
  // class is D.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.directory.string() + ": " + c.command);
    EXPECT_EQ(terminal::is_dangerous_command(c.command, in(c.directory)), c.dangerous);
    EXPECT_EQ(classify_command(c.command, in(c.directory)) == D, c.dangerous);
  }
}

}  // namespace
}  // namespace velmora::control
