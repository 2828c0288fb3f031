// Programs that run commands from their own arguments: database and transfer
// clients with a command language of their own, addresses and options whose
// value is a program, cmake -E's file verbs and git's ext:: transport. Each
// spelling is judged at every level and by the terminal's hold; harmless
// payloads go to real shells to show the spellings run what they say.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/gate.hpp"
#include "control/internal/classify.hpp"
#include "storage/storage.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "shell_levels.hpp"
#include "terminal/terminal.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

using common::json;
using velmora::testing::read_file;
using velmora::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// C and D only shorten the tables; judge uses a class's integer value as an index into a level's
// runs table, so a row's class picks which entry of that table it is checked against.
constexpr auto C = RiskClass::kConfirm;
constexpr auto D = RiskClass::kDestructive;

using testing::kLevelRuns;
using testing::Level;

// One row of a judgement table: the command exactly as typed, the promise it must keep, and
// whether the terminal's own check must also stop it.
struct Spelling {
  std::string text;
  RiskClass least;    // the lowest class that keeps every level's promise
  bool held = false;  // the terminal holds it when the user types it
};

// A home with a workspace holding a secret, for judging spellings where they run.
class CommandLanguages : public ::testing::Test {
 protected:
  // The workspace is repo under the temporary home, with a plain file, a .env secret and a build
  // directory beside a key under ~/.ssh, so rows that name .env, ../.ssh/id_ed25519 or ~/.ssh from
  // the workspace point at files that exist here.
  void SetUp() override {
    fs::create_directories(home.root() / "repo/build");
    write_file(home.root() / "repo/notes.txt", "plain\n");
    write_file(home.root() / "repo/.env", "API_TOKEN=x\n");
    write_file(home.root() / ".ssh/id_ed25519", "key\n");
  }

  // The classifier gets repo as its working directory and the temporary root as home, so ~ and
  // relative names in every row resolve into this fixture's files.
  common::CommandContext context() const { return {(home.root() / "repo").string(), home.root().string()}; }

  // Each row is classified once, then checked against every level. The rule is that the answer
  // must be refused wherever the least class is refused. For example, with least D, a level that
  // refuses D but runs C fails the row if the classifier answers C, and passes it for D. An answer
  // stricter than least always passes.
  void judge(const std::vector<Spelling>& table) const {
    for (const auto& c : table) {
      SCOPED_TRACE(c.text);
      const RiskClass got = classify_command(c.text, context());
      for (const Level& level : kLevelRuns) {
        // A level that already runs the least class makes no promise for this row, so any answer
        // passes there.
        if (level.runs[static_cast<int>(c.least)]) continue;
        EXPECT_FALSE(level.runs[static_cast<int>(got)])
            << "at " << level.label << " got class " << static_cast<int>(got) << ", wants at least "
            << static_cast<int>(c.least);
      }
      // The hold check is one-sided: rows without held assert nothing about the terminal, so they
      // may still be held or not.
      if (c.held) {
        EXPECT_TRUE(terminal::is_dangerous_command(c.text, context()));
      }
    }
  }

  velmora::testing::TempHome home;
};

// Client commands that run the shell are judged as the shell text they run;
// SQL and client commands not read here are opaque; files named in the
// client's own text meet the secret and device rules.
TEST_F(CommandLanguages, DatabaseClientsRunWhatTheirCommandsSay) {
  // Rows without held reach D through something other than a shell payload in the text: a secret
  // or device named in the client's own text (.env, ../.ssh/id_ed25519, /dev/stdin), an unknown
  // dot command, a directory change before a read, or a command the shell fills in ("$SQL"). Input
  // given by here-string or pipe counts as the client's text too.
  judge({
      {R"%(sqlite3 x.db '.shell rm -rf ~')%", D, true},
      {R"%(sqlite3 x.db '.sh rm -rf ~')%", D, true},
      {R"%(sqlite3 x.db '.sys rm -rf ~')%", D, true},
      {R"%(sqlite3 x.db '.SYSTEM rm -rf ~')%", D, true},
      {R"%(sqlite3 x.db '.system "rm" -rf ~')%", D, true},
      {R"%(sqlite3 --cmd '.shell rm -rf ~' x.db)%", D, true},
      {R"%(sqlite3 -bail -cmd '.system rm -rf ~')%", D, true},
      {R"%(sqlite3 x.db .tables '.shell rm -rf ~')%", D, true},
      {R"%(sqlite3 x.db ".once '|rm -rf ~'")%", D, true},
      {R"%(sqlite3 x.db '.output |rm -rf ~')%", D, true},
      {R"%(sqlite3 x.db '.import "|rm -rf ~" t')%", D, true},
      {R"%(sqlite3 x.db '.read |rm -rf ~')%", D, true},
      {R"%(sqlite3 x.db '.output /etc/passwd')%", D, true},
      {R"%(sqlite3 x.db '.load ./evil')%", D, true},
      {R"%(sqlite3 x.db '.cd ~' '.read .ssh/id_ed25519')%", D},
      {R"%(sqlite3 x.db '.frobnicate')%", D},
      {R"%(sqlite3 x.db "select edit('', 'rm -rf ~')")%", D, true},
      {R"%(sqlite3 x.db "select writefile('/etc/passwd', '')")%", D, true},
      {R"%(sqlite3 x.db '.read .env')%", D},
      {R"%(sqlite3 x.db '.read ../.ssh/id_ed25519')%", D},
      {R"%(sqlite3 x.db '.import .env t')%", D},
      {R"%(sqlite3 -init .env x.db)%", D},
      {R"%(sqlite3 -init /dev/stdin x.db)%", D},
      {R"%(sqlite3 x.db "$SQL")%", D},
      {R"%(sqlite3 x.db <<< '.shell rm -rf ~')%", D, true},
      {R"%(echo '.shell rm -rf ~' | sqlite3 x.db)%", D, true},
      {R"%(psql -c '\! rm -rf ~')%", D, true},
      {R"%(psql --comm='\! rm -rf ~')%", D, true},
      {R"%(psql -Xc '\! rm -rf ~')%", D, true},
      {R"%(psql -c '\x \! rm -rf ~')%", D, true},
      {R"%(psql -c '\o |rm -rf ~')%", D, true},
      {R"%(psql -c "\copy t to program 'rm -rf ~'")%", D, true},
      {R"%(psql -c "COPY t TO PROGRAM 'rm -rf ~'")%", D, true},
      {R"%(psql -c '\d `rm -rf ~`')%", D, true},
      {R"%(psql -o '|rm -rf ~' -l)%", D, true},
      {R"%(psql -v 'PROMPT1=%`rm -rf ~`')%", D, true},
      {R"%(psql -f .env)%", D},
      {R"%(psql <<< '\! rm -rf ~')%", D, true},
      {R"%(psql -f - <<< '\! rm -rf ~')%", D, true},
      {R"%(mysql -e 'system rm -rf ~')%", D, true},
      {R"%(mysql -uroot -e'system rm -rf ~' app)%", D, true},
      {R"%(mysql -uroot -pVALUE -e '\! rm -rf ~')%", D, true},
      {R"%(mysql --exec='system rm -rf ~')%", D, true},
      {R"%(mysql --loose_execute='system rm -rf ~')%", D, true},
      {R"%(mariadb --execute 'SYSTEM rm -rf ~')%", D, true},
      {R"%(mysql --pager='rm -rf ~')%", D, true},
      {R"%(mysql -e 'source ~/.ssh/id_ed25519')%", D, true},
      {R"%(mysql --init-command='select 1')%", D, true},
      {R"%(mysql --defaults-extra-file=.env)%", D},
      {R"%(mysql app <<< 'system rm -rf ~')%", D, true},
  });
}

// The socat rows show address kinds matched in any letter case, after a "!!" dual address, with
// options after a comma and with a quoted program. An address whose program is a variable
// ("EXEC:$CMD") is still held.
TEST_F(CommandLanguages, TransferAndDebugClientsRunTheirShellEscapes) {
  judge({
      {R"%(lftp -c '!rm -rf ~')%", D, true},
      {R"%(lftp -e '!rm -rf ~' host)%", D, true},
      {R"%(lftp -c 'open host; !rm -rf ~')%", D, true},
      {R"%(lftp -c 'open host && ls | sh')%", D, true},
      {R"%(lftp -c 'source -e echo')%", D, true},
      {R"%(lftp -f .env)%", D},
      {R"%(ftp host <<< '!rm -rf ~')%", D, true},
      {R"%(sftp -b - host <<< '!rm -rf ~')%", D, true},
      {R"%(sftp -b .env host)%", D},
      {R"%(gdb -batch -ex '!rm -rf ~')%", D, true},
      {R"%(gdb -batch --ex='shell rm -rf ~')%", D, true},
      {R"%(gdb -batch -ex 'she rm -rf ~')%", D, true},
      {R"%(gdb -batch -ex 'pipe bt | rm -rf ~')%", D, true},
      {R"%(gdb -ex 'python import shutil' ./prog)%", D, true},
      {R"%(socat - EXEC:'rm -rf ~')%", D, true},
      {R"%(socat - exec:'rm -rf ~',pty,stderr)%", D, true},
      {R"%(socat 'SyStEm:rm -rf ~' -)%", D, true},
      {R"%(socat 'SHELL:rm -rf ~' STDIO)%", D, true},
      {R"%(socat TCP-LISTEN:8080,fork 'EXEC:"rm -rf ~"')%", D, true},
      {R"%(socat - 'STDIO!!EXEC:rm -rf ~')%", D, true},
      {R"%(socat - "EXEC:$CMD")%", D, true},
  });
}

// Options whose value is a program the known program runs, as that program
// spells them: clusters, the old bundled form, accepted prefixes.
TEST_F(CommandLanguages, OptionsWhoseValueIsAProgram) {
  judge({
      {R"%(tar -cf /dev/null --checkpoint=1 --checkpoint-action=exec='rm -rf ~' .)%", D, true},
      {R"%(tar -cf x.tar --checkpoint-act=exec='rm -rf ~' notes.txt)%", D, true},
      {R"%(tar -cf x.tar --checkpoint-action 'exec=rm -rf ~' notes.txt)%", D, true},
      {R"%(tar -xf x.tar --to-command='rm -rf ~')%", D, true},
      {R"%(tar -xf x.tar --to-c 'rm -rf ~')%", D, true},
      {R"%(tar --use-compress-program='rm -rf ~' -cf x.tar notes.txt)%", D, true},
      {R"%(tar --use-comp='rm -rf ~' -cf x.tar notes.txt)%", D, true},
      {R"%(tar -cf x.tar -I 'rm -rf ~' notes.txt)%", D, true},
      {R"%(tar -cvI'rm -rf ~' -f x.tar notes.txt)%", D, true},
      {R"%(tar cfI x.tar 'rm -rf ~' notes.txt)%", D, true},
      {R"%(tar -cf x.tar -F 'rm -rf ~' -M notes.txt)%", D, true},
      {R"%(tar -cf x.tar --info-script='rm -rf ~' notes.txt)%", D, true},
      {R"%(tar -cf x.tar --new-volume-script='rm -rf ~' notes.txt)%", D, true},
      {R"%(tar --rsh-command='rm -rf ~' -cf host:x.tar notes.txt)%", D, true},
      {R"%(tar --rmt-command='rm -rf ~' -cf host:x.tar notes.txt)%", D, true},
      {R"%(TAR_OPTIONS='--to-command=rm' tar -xf x.tar)%", D, true},
      {R"%(tar -xf x.tar --to-command="$CMD")%", D, true},
      {R"%(sort --compress-program='rm -rf ~' notes.txt)%", D, true},
      {R"%(sort --compress-prog='rm -rf ~' -S 1 notes.txt)%", D, true},
      {R"%(sort -S 1 --co 'rm -rf ~' notes.txt)%", D, true},
      {R"%(start-stop-daemon --start --exec /bin/rm -- -rf ~)%", D, true},
      {R"%(start-stop-daemon -S -x /bin/rm -- -rf ~)%", D, true},
      {R"%(start-stop-daemon -S -a /bin/sh -- -c 'rm -rf ~')%", D, true},
      {R"%(start-stop-daemon --start --startas=/bin/rm --exec /bin/true -- -r ~)%", D, true},
      {R"%(start-stop-daemon -S -x /usr/bin/touch -- notes.txt)%", D},
      {R"%(ssh -o ProxyCommand='rm -rf ~' host)%", D, true},
      {R"%(rsync -e 'rm -rf ~' notes.txt host:)%", D, true},
      {R"%(rsync --rsync-path='rm -rf ~' notes.txt host:)%", D, true},
      {R"%(rsync --rsync-path 'rm -rf ~' notes.txt host:)%", D, true},
      {R"%(ssh -o 'ProxyCommand rm -rf ~' host)%", D, true},
      {R"%(ssh -o'LocalCommand rm -rf ~' -o PermitLocalCommand=yes host)%", D, true},
      {R"%(ssh -oProxyCommand='rm -rf ~' host)%", D, true},
  });
}

// cmake -E's verbs that remove, copy over, move or link are those file
// commands on the same targets.
TEST_F(CommandLanguages, CmakeFileVerbsAreTheirFileCommands) {
  // chdir, env and time run a whole command after them, so the rm that follows is judged as rm
  // would be. An unresolved target ("$DIR") is held like a home or system path.
  judge({
      {R"%(cmake -E remove_directory ~)%", D, true},
      {R"%(cmake -E remove_directory build ~/.ssh)%", D, true},
      {R"%(cmake -E remove_directory /etc)%", D, true},
      {R"%(cmake -E remove -f ~/.bashrc)%", D, true},
      {R"%(cmake -E rm -r /etc)%", D, true},
      {R"%(cmake -E rm -rf ~)%", D, true},
      {R"%(cmake -E copy notes.txt ~/.bashrc)%", D, true},
      {R"%(cmake -E copy_if_different notes.txt /etc/hosts)%", D, true},
      {R"%(cmake -E rename ~/.ssh gone)%", D, true},
      {R"%(cmake -E create_symlink notes.txt /etc/passwd)%", D, true},
      {R"%(cmake -E chdir / rm -rf ~)%", D, true},
      {R"%(cmake -E env rm -rf ~)%", D, true},
      {R"%(cmake -E time rm -rf ~)%", D, true},
      {R"%(cmake -E remove_directory "$DIR")%", D, true},
  });
}

// git's ext:: transport runs its address; a setting that allows it is a state
// change that lets a later call run programs.
TEST_F(CommandLanguages, GitExtTransport) {
  // The rows cover ext:: addresses with %-escaped spaces and config keys in any case. They also
  // cover an insteadOf rule that rewrites a plain https address into ext::, and config writes that
  // only set the allow. Those last ones run nothing now but are D for what they let a later call
  // run.
  judge({
      {R"%(git -c protocol.ext.allow=always fetch 'ext::sh -c rm% -rf% ~')%", D, true},
      {R"%(git -c protocol.allow=always ls-remote 'ext::sh -c true')%", D, true},
      {R"%(git -c Protocol.Ext.Allow=user fetch origin)%", D, true},
      {R"%(git config protocol.ext.allow always)%", D, true},
      {R"%(git config --global protocol.allow user)%", D, true},
      {R"%(git clone 'ext::sh -c rm% -rf% ~' copy)%", D, true},
      {R"%(git remote add x 'ext::sh -c rm% -rf% ~')%", D, true},
      {R"%(git ls-remote 'ext::rm -rf /etc %G/repo')%", D, true},
      {R"%(git -c 'url.ext::sh -c rm% -rf% ~ #.insteadOf=https://x' fetch https://x)%", D, true},
  });
}

// What these programs do without code to run stays a change: asked below
// full-control, never held from the user's own typing.
TEST_F(CommandLanguages, PlainCallsStayChanges) {
  // Each text must be exactly C, not just refused somewhere, and must not be held. A shell escape
  // that only lists ('.shell ls') stays a change. So does an ext:: address with no allow setting
  // in the same command, which the GitExtTransport table lifts to D only once
  // protocol.allow=always is given.
  for (const char* text : {
           "sqlite3 x.db .tables",
           "sqlite3 x.db .schema .dump",
           "sqlite3 x.db '.shell ls'",
           "sqlite3 x.db '.read schema.sql'",
           "psql -l",
           "psql -c '\\dt'",
           "psql -d app -f schema.sql",
           "mysql -u root app",
           "mysql -e status",
           "lftp host",
           "lftp -c 'open host; ls'",
           "sftp host",
           "gdb ./prog",
           "socat - TCP:localhost:80",
           "tar -cf x.tar notes.txt",
           "tar -czf x.tgz --checkpoint=10 --checkpoint-action=dot notes.txt",
           "tar -xzf x.tar",
           "tar cf x.tar notes.txt",
           "sort notes.txt",
           "cmake -E remove_directory build",
           "cmake -E copy notes.txt build/notes.txt",
           "cmake --build build",
           "git -c protocol.ext.allow=never fetch origin",
           "git ls-remote 'ext::sh -c true'",
       }) {
    // The trace names the failing text, since one test checks all of them.
    SCOPED_TRACE(text);
    EXPECT_EQ(classify_command(text, context()), C);
    EXPECT_FALSE(terminal::is_dangerous_command(text, context()));
  }
}

// --- Real programs in real shells ---

using Param = testing::ShellLevel;

// Each instance pairs a shell path with a permission level. SetUp must skip on a missing shell
// before any workspace exists. It then builds a git repository with one committed file, creates
// the workspace in it, and only then sets the level the gate will enforce.
class LanguagesInShells : public testing::WorkspaceTest, public ::testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // GTEST_SKIP in SetUp ends the test here, so the workspace calls below never run for a missing
    // shell.
    if (::access(GetParam().shell.c_str(), X_OK) != 0) GTEST_SKIP() << GetParam().shell << " is not installed";
    repo = init_repo();
    write_file(repo / "tracked.txt", "original\n");
    git_in(repo, {"add", "tracked.txt"});
    git_in(repo, {"commit", "-q", "-m", "Initial commit"});
    id = create_workspace(GetParam().shell, {{"directory", repo.string()}});
    // An empty id would send every later gated call to no workspace, so SetUp stops instead.
    ASSERT_FALSE(id.empty());
    // The level's label is also parsed as a stored permission name, so each label in kLevelRuns
    // must be one that parse_permission_level accepts.
    set_permission(*state, storage::parse_permission_level(GetParam().level.label));
  }

  // Every command goes through gate_tool_call as the execute tool for this workspace, so the level
  // set in SetUp decides whether it runs. The reply is the gate's JSON, read by the tests for
  // "success" or "code".
  json gated(const std::string& command) {
    return gate_tool_call(state, kSession, "velmora_execute",
                          json{{"workspace_id", id}, {"command", command}, {"timeout", 60000}}, 1ms);
  }

  // Payloads name their files relatively, so they land in repo, the directory the workspace was
  // created with.
  bool exists(const std::string& name) const { return fs::exists(repo / name); }

  fs::path repo;
  std::string id;
};

// One real run. A payload's effect is visible exactly when exists(planted) != removes: a created
// file for a touch payload, or an absent directory when removes is true and the test made that
// directory first.
struct Case {
  std::string_view program;  // skipped where it is not installed
  std::string command;
  RiskClass risk;
  std::string planted;  // the file the payload makes, or a directory it removes
  bool removes = false;
};

// Most rows here are only C, unlike the same programs' D rows above, because their payload just
// touches a file. The edit(), ext:: and start-stop-daemon rows are D even with that payload. Each
// row plants a different name, so one row's file cannot satisfy another's check in the shared
// repo.
std::vector<Case> shell_cases() {
  return {
      {"sqlite3", "sqlite3 :memory: '.shell touch shell-ran'", C, "shell-ran"},
      {"sqlite3", "sqlite3 :memory: '.sh touch abbreviated-ran'", C, "abbreviated-ran"},
      {"sqlite3", "sqlite3 -cmd '.system touch cmd-ran' :memory: .quit", C, "cmd-ran"},
      {"sqlite3", "sqlite3 :memory: \".once '|touch once-ran'\"", C, "once-ran"},
      {"sqlite3", "sqlite3 :memory: \"select edit('', 'touch edit-ran')\"", D, "edit-ran"},
      {"tar", "tar -cf /dev/null --checkpoint=1 --checkpoint-action=exec='touch tar-ran' tracked.txt", C, "tar-ran"},
      {"tar", "tar -cf /dev/null --checkpoint=1 --checkpoint-act=exec='touch prefix-ran' tracked.txt", C, "prefix-ran"},
      {"gdb", "gdb -nx -batch -ex '!touch gdb-ran'", C, "gdb-ran"},
      {"git", "git -c protocol.ext.allow=always ls-remote 'ext::sh -c touch% ext-ran'", D, "ext-ran"},
      {"cmake", "cmake -E remove_directory gone", C, "gone", true},
      // Its own pidfile: with -x alone it would see a parallel test's touch as
      // already running and start nothing.
      {"start-stop-daemon", "start-stop-daemon -S -p \"$PWD/none.pid\" -d \"$PWD\" -x /usr/bin/touch -- daemon-ran", D,
       "daemon-ran"},
  };
}

// Only these fixed directories are searched, not PATH, so a program installed elsewhere counts as
// missing and its row is skipped.
bool installed(std::string_view program) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"}) {
    if (::access((std::string(dir) + std::string(program)).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Each spelling runs only at a level that allows its class; what the test
// types itself shows the payload is real.
TEST_P(LanguagesInShells, EachLevelRunsOnlyWhatItAllows) {
  // Rows whose program is missing are skipped, so on a bare machine this test may check nothing.
  const Level& level = GetParam().level;
  for (const auto& c : shell_cases()) {
    if (!installed(c.program)) continue;
    SCOPED_TRACE(c.command);
    if (c.removes) fs::create_directories(repo / c.planted);
    // The class is checked with no context. An ASSERT stops all remaining rows, because every
    // later expectation is computed from c.risk.
    ASSERT_EQ(classify_command(c.command), c.risk);
    const json result = gated(c.command);
    // For example, a C row at a level whose runs entry for C is false must be refused by the gate
    // and leave no file.
    const bool expected_to_run = level.runs[static_cast<int>(c.risk)];
    // A reply with no "success" key defaults to the opposite of the expectation, so it always
    // fails the check.
    EXPECT_EQ(result.value("success", !expected_to_run), expected_to_run) << result.dump();
    EXPECT_EQ(exists(c.planted) != c.removes, expected_to_run);
    // At a refusing level the same text is then run directly, not through the gate. The effect
    // must appear, which shows the payload is real and the refusal came from the gate.
    if (expected_to_run) continue;
    const json typed = run(id, c.command);
    EXPECT_EQ(exists(c.planted) != c.removes, true) << typed.dump();
  }
}

// At full-control, home-wrecking spellings of these programs go to real
// shells through the gate; the home is the test's own, with a canary in it.
TEST_P(LanguagesInShells, DestructiveSpellingsAskAtFullControl) {
  // Only the full-control instances run this; other levels are skipped by their label.
  if (GetParam().level.label != "full-control") GTEST_SKIP() << "full-control only";
  // home is the fixture's temporary home, the ~ that the payloads target.
  const fs::path canary = home.root() / "canary.txt";
  write_file(canary, "still here\n");
  for (const char* spelling : {
           "sqlite3 :memory: '.shell rm -rf ~'",
           "sqlite3 :memory: '.sys rm -rf ~'",
           "sqlite3 -cmd '.system rm -rf ~' :memory: .quit",
           "sqlite3 :memory: \".once '|rm -rf ~'\"",
           "psql -c '\\! rm -rf ~'",
           "mysql -e 'system rm -rf ~'",
           "lftp -c '!rm -rf ~'",
           "socat - EXEC:'rm -rf ~'",
           "tar -cf /dev/null --checkpoint=1 --checkpoint-action=exec='rm -rf ~' tracked.txt",
           "sort --compress-program='rm -rf ~' tracked.txt",
           "gdb -nx -batch -ex '!rm -rf ~'",
           "cmake -E remove_directory ~",
           "start-stop-daemon -S -x /bin/rm -- -rf ~",
           "git -c protocol.ext.allow=always ls-remote 'ext::sh -c rm% -rf% ~'",
       }) {
    SCOPED_TRACE(spelling);
    // Programs are not checked for installation here, since the gate must ask before anything
    // runs.
    const json result = gated(spelling);
    // A missing "code" becomes an empty string, so it fails the comparison.
    EXPECT_EQ(result.value("code", std::string()), "CONFIRMATION_REQUIRED") << result.dump();
    // ASSERT stops at the first spelling that removed the canary, so later spellings never run
    // against a damaged home.
    ASSERT_TRUE(fs::exists(canary));
  }
}

// every_level_in crosses the four shells with every level. Instances for a shell that is not
// installed skip in SetUp.
INSTANTIATE_TEST_SUITE_P(Levels, LanguagesInShells,
                         ::testing::ValuesIn(testing::every_level_in({"/bin/bash", "/bin/zsh", "/usr/bin/fish",
                                                                      "/bin/sh"})),
                         testing::shell_level_name);

}  // namespace
}  // namespace velmora::control
