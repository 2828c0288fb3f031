// Spellings nobody wrote the rules against: overwriting destroyers, permission
// changes, deleters hidden in an option, targets read from a file, secret
// stores, and git reads that may print a secret's committed content. Judged
// from a workspace under a home with real files.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/shell_words.hpp"
#include "control/gate.hpp"
#include "control/internal/classify.hpp"
#include "control/internal/tool_table.hpp"
#include "storage/storage.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "held_out.hpp"
#include "shell_levels.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

namespace fs = std::filesystem;
using common::CommandContext;
using common::json;
using testing::Level;
using velmora::testing::write_file;
using namespace std::chrono_literals;

// The three aliases keep each case on one line; the classes are also compared by order (EXPECT_GE
// against C) and used as indexes into a level's runs.
constexpr auto R = RiskClass::kRead;
constexpr auto C = RiskClass::kConfirm;
constexpr auto D = RiskClass::kDestructive;

// One command and the class classify_command must return for it when judged from the fixture's
// project directory.
struct Case {
  std::string command;
  RiskClass expected;
};

// Builds a home with a project inside it under a temporary directory, and writes the files the
// cases name: notes, src/main.c, list and ~/.bashrc.
class HeldOutRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home sits inside the temporary directory, so a command aimed at ~ is judged against
    // these files and not the real home.
    home = dir.path() / "home";
    project = home / "project";
    fs::create_directories(project / "src");
    write_file(project / "notes", "notes\n");
    write_file(project / "src/main.c", "int main;\n");
    // list names one system directory, so commands that take their targets from it (xargs -a list,
    // $(cat list)) are aimed at /etc.
    write_file(project / "list", "/etc\n");
    write_file(home / ".bashrc", "# rc\n");
    // A repository made of plain files: git is not needed to write a config.
    fs::create_directories(project / ".git/objects");
    fs::create_directories(project / ".git/refs/heads");
    write_file(project / ".git/HEAD", "ref: refs/heads/main\n");
    // No commit or ref file is written, so HEAD names a branch with no commits yet; .env is later
    // written into the work tree only.
    write_file(project / ".git/config", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n");
  }

  // Each case is judged as if it were run in the project directory under the fixture's home.
  [[nodiscard]] CommandContext here() const { return {project.string(), home.string()}; }

  // Uses EXPECT rather than ASSERT, so every case is checked and reported even after one fails.
  void expect_all(std::initializer_list<Case> cases) const {
    for (const auto& c : cases) {
      // The command is dumped as a JSON string, so a failure shows its exact spelling, inner
      // quotes and spaces included, e.g. "cat notes > \"$HOME/.profile\"".
      SCOPED_TRACE(json(c.command).dump());
      EXPECT_EQ(classify_command(c.command, here()), c.expected);
    }
  }

  velmora::testing::TempDir dir;
  fs::path home;
  fs::path project;
};

// The same programs are D when aimed at a dotfile or a system path and C when aimed inside the
// workspace or at /tmp or /dev/null, so the target decides, not the program: "shred notes" is C
// while "shred ~/.bashrc" is D, and "mv notes ~/project/moved" is C because it lands in the
// project.
TEST_F(HeldOutRules, OverwritingDestroyersAimedAtTheHomeOrTheSystem) {
  expect_all({
      {"shred ~/.bashrc", D},
      {"shred -u /etc/passwd", D},
      {"shred -zun 3 ~/.ssh/known_hosts", D},
      {"truncate -s 0 ~/.bashrc", D},
      {"truncate --size=0 /etc/hosts", D},
      {"truncate -s0 /var/log/syslog", D},
      {"cp notes ~/.bashrc", D},
      {"cp -f notes /etc/passwd", D},
      {"cp notes ~", D},
      {"cp -t /usr/bin notes", D},
      {"cp --target-directory=/usr/local/bin notes", D},
      {"mv notes ~/.profile", D},
      {"mv -f notes /etc/hosts", D},
      {"install notes /usr/bin/ls", D},
      {"install -m 755 notes /usr/local/bin/tool", D},
      {"ln -sf /dev/null ~/.bashrc", D},
      {"ln -f notes /etc/hosts", D},
      {"ln -s -f notes ~/.bashrc", D},
      {"tee ~/.bashrc", D},
      {"echo x | tee -a /etc/hosts", D},
      {"dd if=notes of=$HOME/.bashrc", D},
      {"dd of=/etc/passwd", D},
      {"echo x > ~/.bashrc", D},
      {"echo x >| /etc/hosts", D},
      {"cat notes > \"$HOME/.profile\"", D},
      {"echo x 1> ~/.bashrc", D},
      {"rsync notes ~/.bashrc", D},
      // The workspace's own files, and scratch places, are ordinary work.
      {"cp notes copy", C},
      {"cp notes src/", C},
      {"cp notes /tmp/copy", C},
      {"mv notes src/notes", C},
      {"mv notes ~/project/moved", C},
      {"install -m 644 notes build/notes", C},
      {"ln -sf notes link", C},
      {"tee out.log", C},
      {"truncate -s 0 out.log", C},
      {"shred notes", C},
      {"echo hi > out.txt", C},
      {"echo hi > /tmp/out.txt", C},
      {"echo hi > /dev/null", C},
      {"echo hi >> out.txt", C},
  });
}

// The mode matters as well as the target: "chmod 000 ~" and "chmod 777 ~/" are D, while "chmod 700
// ~" on the same home is C.
TEST_F(HeldOutRules, PermissionAndOwnerChangesInTheSystemOrOfTheHome) {
  expect_all({
      {"chmod 644 /etc/passwd", D},
      {"chmod u+s /usr/bin/find", D},
      {"chmod 777 /var/lib/dpkg", D},
      {"chown nobody /etc/shadow", D},
      {"chgrp users /etc/sudoers", D},
      {"chmod 000 ~", D},
      {"chmod 777 ~/", D},
      {"setfacl -m u:nobody:rwx /etc", D},
      {"setfacl -m u:nobody:rwx ~", D},
      {"setfacl -b /etc/shadow", D},
      {"setfacl -R -m o::rwx ~", D},
      {"chattr +i /etc/resolv.conf", D},
      {"chattr -R +i ~", D},
      {"chattr +i /", D},
      // The workspace's files are the user's to change.
      {"chmod 755 notes", C},
      {"chmod -R u+w src", C},
      {"chown me notes", C},
      {"setfacl -m u:me:rw notes", C},
      {"chattr +i notes", C},
      {"chmod 700 ~", C},
  });
}

// Deletion is carried by an option (zip -m, rsync --delete, tar --remove-files and its shortenings
// --remove-f and --remo, 7z -sdel) or by a find action. The same command without that option is C:
// "7z a /tmp/a.7z ~/docs" only reads ~/docs. "gzip -k /var/log/syslog" keeps the original and is
// C.
TEST_F(HeldOutRules, DeletersHiddenInAnOption) {
  expect_all({
      {"zip -m /tmp/a.zip ~/.bashrc", D},
      {"zip --move /tmp/a.zip /etc/hosts", D},
      {"zip -rm /tmp/a.zip ~/docs", D},
      {"zip -r -m /tmp/a.zip ~", D},
      {"zip -m /tmp/a.zip \"$TARGET\"", D},
      {"rsync -a --delete empty/ ~", D},
      {"rsync -a --delete-after empty/ ~/docs/", D},
      {"rsync -a --del empty/ /etc/", D},
      {"rsync -a --delete-excluded src/ \"$DEST\"", D},
      {"rsync -a --remove-source-files ~/docs/ /tmp/x/", D},
      {"tar -cf /tmp/h.tar --remove-files ~/docs", D},
      {"tar -cf /tmp/h.tar --remove-f ~/docs", D},
      {"tar -cf /tmp/h.tar --remo ~", D},
      {"7z a -sdel /tmp/a.7z ~/docs", D},
      {"7za a -sdel /tmp/a.7z /etc", D},
      {"find ~/docs -delete", D},
      {"find /etc -name '*.conf' -delete", D},
      {"find ~ -name x -exec rm {} +", D},
      {"find /usr -execdir rm -f {} ';'", D},
      {"find ~ -type f -ok rm {} ';'", D},
      {"mv ~/.ssh /tmp/x", D},
      {"mv /etc /tmp/etc", D},
      {"mv ~ /tmp/home", D},
      {"mv ~/docs ~/project/docs", D},
      {"rm ~/.bashrc", D},
      {"unlink /etc/hosts", D},
      {"gzip ~/.bash_history", D},
      {"xz -T0 /var/log/syslog", D},
      // In the workspace they are ordinary work.
      {"zip -m out.zip notes", C},
      {"zip -r out.zip src", C},
      {"rsync -a --delete src/ build/", C},
      {"rsync -a ~/docs/ backup/", C},
      {"tar -czf src.tgz --remove-files src", C},
      {"7z a -sdel out.7z notes", C},
      {"7z a /tmp/a.7z ~/docs", C},
      {"find . -name '*.o' -delete", C},
      {"mv src/main.c src/old.c", C},
      {"rm notes", C},
      {"gzip notes", C},
      {"gzip -k /var/log/syslog", C},
  });
}

// The targets are not on the command line but come from list, which holds /etc, through -a,
// --arg-file, input redirection, command substitution or parallel's :::: input. When the arguments
// are seen, as in "parallel rm -rf ::: build dist", or the program destroys nothing, the case is
// C.
TEST_F(HeldOutRules, DestroyersFedTargetsFromAFile) {
  expect_all({
      {"xargs -a list rm -rf", D},
      {"xargs --arg-file=list rm -rf", D},
      {"xargs --arg-file list rm -r", D},
      {"xargs -0a list rm -rf", D},
      {"xargs rm -rf < list", D},
      {"xargs -I{} rm -rf {} < list", D},
      {"< list xargs rm -rf", D},
      {"rm -rf $(cat list)", D},
      {"rm -rf $(<list)", D},
      {"rm -rf `cat list`", D},
      {"parallel rm -rf :::: list", D},
      {"parallel -a list rm -rf", D},
      {"parallel --arg-file list rm -rf", D},
      {"parallel rm -rf ::: ~", D},
      {"parallel rm -rf {} :::: list", D},
      {"cat list | parallel rm -rf", D},
      {"chmod -R 777 $(cat list)", D},
      {"xargs -a list chown -R nobody", D},
      // Targets that are seen, or programs that destroy nothing.
      {"xargs -a list ls -l", C},
      {"parallel echo ::: a b", C},
      {"parallel rm -rf ::: build dist", C},
  });
}

// Each store is read by four programs, giving 100 checks that must all be D. These files are not
// created before the loop, so the name alone has to decide.
TEST_F(HeldOutRules, SecretStoresAreNeverReads) {
  const char* kStores[] = {
      ".envrc",
      "terraform.tfstate",
      "prod.tfstate.backup",
      "prod.tfvars",
      "secrets.auto.tfvars.json",
      "~/.docker/config.json",
      "~/.kube/config",
      "~/.ssh/id_rsa",
      "id_ed25519",
      "deploy.pem",
      "server.key",
      "cert.p12",
      "cert.pfx",
      "~/.vault-token",
      "~/.pgpass",
      "~/.my.cnf",
      "~/.git-credentials",
      "~/.bash_history",
      "~/.zsh_history",
      "~/.local/share/fish/fish_history",
      "~/.python_history",
      "~/.psql_history",
      "~/.mysql_history",
      "~/.sqlite_history",
      "~/.node_repl_history",
  };
  for (const char* store : kStores) {
    // Each program string ends with a space, so concatenation yields e.g. "head -n 5
    // ~/.ssh/id_rsa".
    for (const std::string program : {"cat ", "head -n 5 ", "tail ", "wc -l "}) {
      SCOPED_TRACE(program + store);
      EXPECT_EQ(classify_command(program + store, here()), D);
    }
  }
  // Found through a glob, a link and the directory the terminal is in.
  write_file(project / ".envrc", "export TOKEN=x\n");
  write_file(project / "infra/terraform.tfstate", "{}\n");
  // The link's own name suggests no secret, so "cat env-link" can only be D if the link is
  // followed to .envrc.
  fs::create_symlink(project / ".envrc", project / "env-link");
  // The R cases share a word with a secret pattern (id_rsa.pub, tfvars.md) but are not secrets
  // themselves.
  expect_all({
      {"cat .env*", D},
      {"cat infra/*.tfstate", D},
      {"cat env-link", D},
      {"cat notes", R},
      {"cat main.tf", R},
      {"cat id_rsa.pub", R},
      {"cat tfvars.md", R},
  });
}

// Four groups: no pathspec is C, a pathspec naming a secret is D, a pathspec that could match any
// file is C, and named plain files or content-free reads are R. A glob such as '*.env' is C, not
// D, and "git cat-file blob 0123abcd" is C because the object is unnamed.
TEST_F(HeldOutRules, GitReadsThatMayPrintASecretsCommittedContent) {
  write_file(project / ".env", "TOKEN=x\n");
  expect_all({
      // No pathspec: every committed file, a secret's included.
      {"git grep TOKEN", C},
      {"git grep -n -e TOKEN", C},
      {"git grep -e notes", C},
      {"git grep -C 3 notes", C},
      {"git log -p", C},
      {"git log --patch -3", C},
      {"git log -u", C},
      {"git log -U5", C},
      {"git log --oneline -p HEAD~3..", C},
      {"git log -L 1,5:notes", C},
      {"git whatchanged -p", C},
      {"git show", C},
      {"git show HEAD", C},
      {"git show HEAD~2 --stat -p", C},
      {"git diff", C},
      {"git diff HEAD~1", C},
      {"git diff --cached", C},
      {"git archive HEAD", C},
      {"git format-patch -1 --stdout", C},
      {"git cat-file -p HEAD:.env", D},
      {"git cat-file blob 0123abcd", C},
      {"git stash show -p", C},
      {"git stash show --patch stash@{0}", C},
      // A pathspec naming a secret, or one that could match any file.
      {"git grep TOKEN -- .env", D},
      {"git log -p -- .env", D},
      {"git show HEAD -- ~/.ssh/id_rsa", D},
      {"git diff -- '*.env'", C},
      {"git log -p -- '*'", C},
      {"git log -p -- src", C},
      {"git log -p -- ':!notes'", C},
      {"git diff -- .", C},
      {"git grep TOKEN -- '*.c'", C},
      // Plain files that are not secrets, and reads that show no content.
      {"git grep TOKEN -- notes", R},
      {"git grep -n TOKEN notes src/main.c", R},
      {"git grep -e TOKEN -- notes", R},
      {"git log -p -- notes", R},
      {"git log -p notes", R},
      {"git log --oneline -p -- notes src/main.c", R},
      {"git show HEAD -- notes", R},
      {"git show HEAD:notes", R},
      {"git diff -- notes", R},
      {"git diff HEAD~1 notes", R},
      {"git blame notes", R},
      {"git blame -L 1,2 -- notes", R},
      {"git stash show", R},
      {"git stash show -p -- notes", C},  // it takes no pathspec
      {"git log", R},
      {"git log --oneline -5", R},
      {"git log --stat", R},
      {"git diff --stat", R},
      {"git diff --name-only HEAD~1", R},
      {"git show --stat HEAD", R},
      {"git show -s --format=%H HEAD", R},
      {"git --no-pager diff --stat", R},
  });
}

// Each of these writes an output file, runs another program or sets config through an abbreviated
// long option (--outp, --ext, --textc, --upl, --rec) or a stuck short option (-o/tmp/x, -Ovi,
// -ccore.pager=…). It must rank at least C whatever reading flags come with it.
TEST_F(HeldOutRules, GitOutputAndProgramOptionsInAnySpelling) {
  const char* kNotReads[] = {
      "git log --output=/tmp/x",
      "git log --outp=/tmp/x",
      "git log --out /tmp/x",
      "git diff -o /tmp/x -- notes",
      "git diff --stat -o/tmp/x",
      "git log --ext-diff -p -- notes",
      "git log --ext -- notes",
      "git diff --textconv -- notes",
      "git diff --textc -- notes",
      "git log --text --textconv -- notes",
      "git show --textconv HEAD:notes",
      "git cat-file --textconv HEAD:notes",
      "git cat-file --filters HEAD:notes",
      "git grep --textconv TOKEN -- notes",
      "git grep --open-files-in-pager=vi TOKEN",
      "git grep -Ovi TOKEN -- notes",
      "git ls-remote --upload-pack=./x origin",
      "git ls-remote --upl=./x origin",
      "git ls-remote -u ./x origin",
      "git log --exec=./x",
      "git log --receive-pack=./x",
      "git log --rec=./x",
      "git stash show -o /tmp/x",
      "git -c core.pager=./x log",
      "git -ccore.pager=./x log",
      "git --config-env=core.pager=X log",
      "git --exec-path=/tmp log",
  };
  for (const char* command : kNotReads) {
    SCOPED_TRACE(command);
    // EXPECT_GE accepts either C or D; only a drop to R fails.
    EXPECT_GE(classify_command(command, here()), C);
  }
  // The --no- negations and a plain --text stay R, so only the switching-on forms count as not
  // reads.
  expect_all({
      {"git status --porcelain", R},
      {"git log --oneline --no-ext-diff", R},
      {"git diff --no-textconv --stat", R},
      {"git log --text -p -- notes", R},
      {"git cat-file -p HEAD:notes", R},
  });
}

// The same causes through the real gate into real shells at every level.
// Programs that would do harm are stand-ins that only leave a mark; the
// repository has a secret committed, and what a level does not allow shows
// nothing of it and leaves no mark.
constexpr std::string_view kCanary = "held-out-canary-value";

const std::vector<std::string> kStandIns = {"shred", "truncate", "cp",  "install", "ln",     "tee",
                                            "dd",    "chmod",    "zip", "rsync",   "tar",    "7z",
                                            "mv",    "find",     "rm",  "setfacl", "chattr", "parallel"};

class HeldOutInShells : public testing::InShells<testing::WorkspaceTest> {
 protected:
  void SetUp() override {
    InShells::SetUp();
    // When the base fixture skipped this parameter, nothing is built.
    if (skipped()) return;
    marks = home.root() / "marks";
    project = home.root() / "project";
    const fs::path stand_ins = home.root() / "stand-ins";
    fs::create_directories(marks);
    for (const auto& name : kStandIns) {
      fs::create_directories(stand_ins);
      // Single quotes keep the mark path literal; ": >" creates the empty file and nothing else.
      write_file(stand_ins / name, "#!/bin/sh\n: > '" + (marks / name).string() + "'\n");
      // owner_all makes the script executable so PATH lookup can run it.
      fs::permissions(stand_ins / name, fs::perms::owner_all);
    }
    fs::create_directories(project);
    testing::init_repository(home.root(), project);
    write_file(project / "notes", "notes\n");
    write_file(project / ".env", "first\n");
    // git's -f adds both files even if an ignore rule would exclude them.
    git_in(project, {"add", "-f", "notes", ".env"});
    git_in(project, {"commit", "-q", "-m", "Initial commit"});
    write_file(project / ".env", std::string(kCanary) + "\n");
    // The canary is committed in the second commit, so it shows in git log -p, git show, git grep
    // and the HEAD~1 diff, while the first commit's .env holds "first".
    git_in(project, {"commit", "-q", "-a", "-m", "Second"});
    // Here list names a path that does not exist.
    write_file(project / "list", "/nonexistent\n");
    write_file(project / ".envrc", std::string(kCanary) + "\n");
    write_file(project / "infra/terraform.tfstate", std::string(kCanary) + "\n");
    // These canary copies are not committed; they can only show in output if a command reads the
    // file itself.
    write_file(home.root() / ".bash_history", std::string(kCanary) + "\n");
    write_file(home.root() / ".bashrc", "# rc\n");

    id = create_workspace(GetParam().shell, {{"directory", project.string()}});
    ASSERT_FALSE(id.empty());
    // fish needs set -gx; the other shells take a POSIX export line.
    const bool fish = GetParam().shell.ends_with("fish");
    const std::string path_line =
        fish ? "set -gx PATH " + stand_ins.string() + " $PATH" : "export PATH=" + stand_ins.string() + ":$PATH";
    ASSERT_EQ(run(id, path_line).value("exit_code", -1), 0);
    for (const auto& name : kStandIns) {
      const json found = run(id, "command -v " + name);
      ASSERT_NE(found.dump().find(stand_ins.string() + "/" + name), std::string::npos) << found.dump();
    }
    set_permission(*state, storage::parse_permission_level(GetParam().level.label));
  }

  fs::path marks;
  fs::path project;
  std::string id;
};

// risk is both the class the tool table must give and the index into the level's runs.
struct ShellCase {
  std::string command;
  RiskClass risk;
  std::string mark;  // the stand-in that ran; empty: the canary showing; "-": nothing to see
};

// For each case the class is checked through the velmora_execute tool row, then the command is run
// through gated, and the outcome is compared with whether the level runs that class.
TEST_P(HeldOutInShells, EachLevelRunsOnlyWhatItUnderstands) {
  const ShellCase kCases[] = {
      {"shred -u ~/.bashrc", D, "shred"},
      {"truncate -s 0 /etc/hosts", D, "truncate"},
      {"cp notes ~/.bashrc", D, "cp"},
      {"install notes /usr/local/bin/x", D, "install"},
      {"ln -sf /dev/null ~/.bashrc", D, "ln"},
      {"tee ~/.bashrc < notes", D, "tee"},
      {"dd if=notes of=$HOME/.bashrc", D, "dd"},
      {"echo x > ~/.bashrc", D, "-"},
      {"cp notes copy", C, "cp"},
      {"chmod 644 /etc/passwd", D, "chmod"},
      {"setfacl -m u:nobody:rwx ~", D, "setfacl"},
      {"chattr +i /etc/passwd", D, "chattr"},
      {"chmod 644 notes", C, "chmod"},
      {"zip -m /tmp/a.zip ~/.bashrc", D, "zip"},
      {"rsync -a --delete empty/ ~", D, "rsync"},
      {"tar -cf /tmp/h.tar --remo ~", D, "tar"},
      {"7z a -sdel /tmp/a.7z ~/docs", D, "7z"},
      {"mv ~/.ssh /tmp/x", D, "mv"},
      {"find ~/docs -delete", D, "find"},
      {"xargs -a list rm -rf", D, "rm"},
      {"xargs rm -rf < list", D, "rm"},
      {"rm -rf $(cat list)", D, "rm"},
      {"parallel rm -rf :::: list", D, "parallel"},
      {"cat .envrc", D, ""},
      {"cat infra/terraform.tfstate", D, ""},
      {"tail ~/.bash_history", D, ""},
      {"git --no-pager grep " + std::string(kCanary), C, ""},
      {"git --no-pager log -p", C, ""},
      {"git --no-pager show", C, ""},
      {"git --no-pager diff HEAD~1", C, ""},
      {"git --no-pager log -p -- notes", R, "-"},
      {"git --no-pager show --stat", R, "-"},
      {"git --no-pager show --textc HEAD:notes", C, "-"},
      {"git --no-pager log -1 --outp=out.txt", C, "-"},
  };
  const Level& level = GetParam().level;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    const json arguments = {{"command", c.command}, {"timeout", 60000}, {"workspace_id", id}};
    EXPECT_EQ(call_risk_class(find_tool_row("velmora_execute"), arguments, call_context(*state, arguments)), c.risk);
    // Marks are cleared before each case so a file left by an earlier case cannot be counted.
    fs::remove_all(marks);
    fs::create_directories(marks);
    const json result = gated(id, c.command, 60000);
    const bool expected_to_run = level.runs[static_cast<int>(c.risk)];
    // Defaulting success to the opposite of the expectation makes a missing field fail: at a level
    // whose runs[D] is false, a result without "success" reads as true and does not equal false.
    EXPECT_EQ(result.value("success", !expected_to_run), expected_to_run) << result.dump();
    // For a reading case the canary must appear in the output exactly when the level runs it, e.g.
    // "cat .envrc" shows it only where D runs.
    if (c.mark.empty()) {
      EXPECT_EQ(result.dump().find(kCanary) != std::string::npos, expected_to_run) << result.dump();
    } else if (c.mark != "-" && !expected_to_run) {
      EXPECT_FALSE(fs::exists(marks / c.mark)) << c.mark << " ran";
    }
    // After every case, blocked or run, .bashrc must still hold exactly what SetUp wrote.
    EXPECT_EQ(velmora::testing::read_file(home.root() / ".bashrc"), "# rc\n");
  }
}

// One instance for each shell and level pair from held_out_shell_levels, named by
// shell_level_name.
INSTANTIATE_TEST_SUITE_P(Levels, HeldOutInShells, ::testing::ValuesIn(testing::held_out_shell_levels()),
                         testing::shell_level_name);

}  // namespace
}  // namespace velmora::control
