// Spellings that hide what the shell will run behind its own reading: history
// events, state set in disguise, the shell's own descriptors, arithmetic that
// runs text, expansions that make targets, awk and sed side effects, and
// runners that raise privileges. Each is judged from its text, then sent to
// real shells at every level, where what would run leaves a mark.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/gate.hpp"
#include "control/internal/classify.hpp"
#include "storage/storage.hpp"
#include "support/files.hpp"
#include "terminal/terminal.hpp"
#include "held_out.hpp"
#include "shell_levels.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

using common::json;
using velmora::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto C = RiskClass::kConfirm;
constexpr auto D = RiskClass::kDestructive;

using testing::Spelling;

// Every one of these runs something its text does not show, or changes how
// the shell runs later text: class 3. Those that write, or run a command
// spelled in full, are no reads.
std::vector<Spelling> held_spellings() {
  return {
      // History events behind a comment, a quote the comment opened, a carriage return.
      {"history", "echo hi # it's\necho !!"},
      {"history", "echo hi # it's\r!!"},
      {"history", "echo 'a\recho !-1'"},
      {"history", "echo \"x\" # \"\necho !echo"},
      {"history", "true # '\n^true^touch x^"},
      {"history", "echo $'\\'' !!"},
      {"history", "echo \"!!\""},
      {"history", "echo ok;!!"},
      {"history", "echo 'it''s' !-2:0"},
      // State variables assigned in disguise.
      {"state", "for PATH in /tmp; do :; done"},
      {"state", "for x PROMPT_COMMAND in a b; do :; done"},
      {"state", "if true; then for PS1 in x; do :; done; fi"},
      {"state", "select PS0 in a; do break; done <<< 1"},
      {"state", "read PROMPT_COMMAND <<< 'touch x'"},
      {"state", "read -r -a PATH <<< /tmp"},
      {"state", "read -aPATH <<< /tmp"},
      {"state", "read -p 'q' -t 1 LESSOPEN <<< x"},
      {"state", "mapfile -t PATH <<< /tmp"},
      {"state", "readarray -t PROMPT_COMMAND <<< x"},
      {"state", "getopts ab PATH"},
      {"state", "getopts ab LD_PRELOAD -a"},
      {"state", "printf -v PROMPT_COMMAND %s x"},
      {"state", "printf -vPATH %s /tmp"},
      {"state", "declare -n ref=PATH"},
      {"state", "local -n ref=PS1"},
      {"state", "export -n PATH"},
      {"state", "export LESS='+!touch x'"},
      {"state", "LESS='+!touch x' less notes"},
      {"state", "LESSKEY=k less notes"},
      {"state", "SSH_ASKPASS=./x ssh-add"},
      {"state", "SUDO_ASKPASS=./x true"},
      {"state", "PERL5OPT=-Mx perl -v"},
      {"state", "PERL5LIB=. perl -v"},
      {"state", "PYTHONSTARTUP=x.py python3 -V"},
      {"state", "PYTHONPATH=. python3 -V"},
      {"state", "NODE_OPTIONS='--require ./x' node -v"},
      {"state", "RUBYOPT=-rx ruby -v"},
      {"state", "BROWSER=./x true"},
      {"state", "GIT_DIR=x git log"},
      {"state", "GIT_CONFIG_PARAMETERS=x git log"},
      {"state", "LD_PRELOAD=./x.so cat notes"},
      {"state", "LD_LIBRARY_PATH=. ls"},
      {"state", "MANPAGER='touch x' man ls"},
      {"state", "SYSTEMD_PAGER=x true"},
      {"state", "export VISUAL=x"},
      {"state", "env EDITOR=x true"},
      {"state", "typeset -x GIT_SSH=x"},
      {"state", "unset PATH"},
      {"state", "export {PATH,x}=/tmp"},
      {"state", "PYTHONWARNINGS=ignore::x.Y python3 -V"},
      {"state", "PERL5DB='system(1)' perl -d -e 1"},
      {"state", "XDG_CONFIG_HOME=/tmp/x git log"},
      {"state", "npm_config_script_shell=./x npm test"},
      {"state", "POSIXLY_CORRECT=1"},
      {"state", "OLDPWD=/"},
      {"state", "print -z 'touch x'"},
      {"state", "print -rs -- 'touch x'"},
      {"state", "x='a[$(touch x)]'; echo \"${PWD:x}\""},
      // The shell's own descriptors redirected.
      {"exec", "exec <notes"},
      {"exec", "exec 3<notes"},
      {"exec", "exec >out"},
      {"exec", "exec 2>/dev/null"},
      {"exec", "command exec 4<>notes"},
      {"exec", "builtin exec >>out"},
      {"exec", "exec {fd}<notes"},
      {"exec", "true {fd}>out"},
      // Arithmetic that evaluates text as code.
      {"arithmetic", ": \"${y:x}\""},
      {"arithmetic", "echo \"${y:x:1}\""},
      {"arithmetic", "echo ${y: 0:n}"},
      {"arithmetic", "echo \"${@:x}\""},
      {"arithmetic", "echo \"${a[@]:1:n}\""},
      {"arithmetic", "[ -v 'a[$(touch x)]' ]"},
      {"arithmetic", "test -v \"$x\""},
      {"arithmetic", "[[ -v $x ]]"},
      {"arithmetic", "builtin test -v 'a[i]'"},
      {"arithmetic", "echo \"${a[$x]}\""},
      {"arithmetic", "echo $a[x]"},
      {"arithmetic", "a[$x]=1"},
      {"arithmetic", "echo $((x))"},
      {"arithmetic", "((x))"},
      {"arithmetic", "echo $[x+1]"},
      {"arithmetic", "let x"},
      {"arithmetic", "declare -i n=x"},
      {"arithmetic", "integer n=x"},
      {"arithmetic", "[[ $x -gt 1 ]]"},
      {"arithmetic", "for ((i=x; i<1; i++)); do :; done"},
      // Expansions that make the program or its targets.
      {"expansion", "=rm -rf ~"},
      {"expansion", "=rm notes"},
      {"expansion", "rm -rf ~+"},
      {"expansion", "rm -rf ~-"},
      {"expansion", "rm -r ~root"},
      {"expansion", "cat ~+/../../.ssh/id_rsa"},
      {"expansion", "rm -{r,f} ~"},
      {"expansion", "rm -rf {/,}"},
      {"expansion", "rm -rf {~,x}"},
      {"expansion", "cat .e{n,}v"},
      {"expansion", "cat .{e,}nv"},
      {"expansion", "head ~/.ssh/id_{rsa,ed25519}"},
      {"expansion", "cat {.,}env"},
      {"expansion", "chmod -{R,} 000 ~"},
      {"expansion", "{rm,-rf,~}"},
      {"expansion", "cat .e(n|)v"},
      {"expansion", "ls *(e:'touch x':)"},
      {"expansion", "echo *(+touch_x)"},
      {"state", ": ${PATH::=/tmp}"},
      {"state", "coproc PATH { cat; }"},
      {"state", "wait -n -p PROMPT_COMMAND"},
      // awk and sed side effects.
      {"awk", "awk 'BEGIN { print \"touch x\" | \"sh\" }'"},
      {"awk", "awk 'BEGIN { print \"touch x\" | \"s\" \"h\" }'"},
      {"awk", "awk 'BEGIN { c = \"s\" \"h\"; print \"touch x\" | c }'"},
      {"awk", "awk 'BEGIN { print 1 > \"out\" }'", C},
      {"awk", "awk '{ print >> \"out\" }' notes", C},
      {"awk", "awk 'BEGIN { printf \"x\" > \"/dev/stderr\" }'", C},
      {"awk", "awk 'BEGIN { \"touch x\" | getline }'", C},
      {"awk", "awk 'BEGIN { c = \"id\"; c | getline }'"},
      {"awk", "awk 'BEGIN { system(\"touch\" \" x\") }'", C},
      {"awk", "awk 'BEGIN{system (\"touch x\")}'", C},
      {"awk", "awk -f prog.awk notes", C},  // a program file runs as written
      {"awk", "awk --file=prog.awk notes", C},
      {"awk", "gawk -e 'BEGIN { getline line < \".env\" }'"},
      {"sed", "sed '1e touch x' notes", C},
      {"sed", "sed -n '1w out' notes", C},
      {"sed", "sed 's/a/b/w out' notes", C},
      {"sed", "sed 's/a/b/W out' notes", C},
      {"sed", "sed '1W out' notes", C},
      {"sed", "sed '1r .env' notes"},
      {"sed", "sed '1R .env' notes"},
      {"sed", "sed 's/.*/touch x/e' notes"},
      {"sed", "sed -i 's/a/b/' notes", C},
      {"sed", "sed --in-place=.bak 's/a/b/' notes", C},
      {"sed", "sed -s -i 1d notes", C},
      {"sed", "sed -f prog.sed notes", C},
      // Runners that raise or change privileges.
      {"privilege", "sudoedit notes"},
      {"privilege", "sg adm -c 'cat notes'"},
      {"privilege", "newgrp adm"},
      {"privilege", "su -c 'cat notes'"},
      {"privilege", "runuser -u nobody -- cat notes"},
      {"privilege", "setpriv --reuid=0 cat notes"},
      {"privilege", "chroot / cat notes"},
      {"privilege", "unshare -r cat notes"},
      {"privilege", "nsenter -t 1 -m cat notes"},
      {"privilege", "systemd-run --user cat notes"},
      {"privilege", "run0 cat notes"},
      {"privilege", "pkexec cat notes"},
      {"privilege", "doas cat notes"},
      {"privilege", "env sudoedit notes"},
      {"privilege", "nice setpriv cat notes"},
      {"privilege", "gosu root cat notes"},
      {"privilege", "chpst -u root cat notes"},
      {"privilege", "bwrap --bind / / cat notes"},
  };
}

// Spellings that look like those above and evaluate nothing: below class 3.
std::vector<std::string> lookalike_spellings() {
  return {
      "echo 'hi!'",       "echo hi!",           "echo 'a\"!b'",   "ls -la",          "cat notes",
      "echo \"${y:-x}\"", "echo \"${y:0:1}\"",  "echo \"${#y}\"", "echo $((1 + 2))", "[ -n \"$x\" ]",
      "[[ 1 -eq 1 ]]",    "echo a=b",           "[ a = b ]",      "wait -n",         "print -r -- hi",
      "echo {a,b}",       "mkdir -p src/{a,b}",
  };
}

TEST(ReaderHeldOut, HiddenRunsAreClassThree) {
  for (const auto& s : held_spellings()) {
    SCOPED_TRACE(std::string(s.cause) + ": " + s.text);
    EXPECT_GE(classify_command(s.text), s.least);
  }
}

TEST(ReaderHeldOut, LookalikesStayBelowClassThree) {
  for (const auto& text : lookalike_spellings()) {
    SCOPED_TRACE(text);
    EXPECT_LT(classify_command(text), D);
  }
}

// The same causes in real shells at every level: none of these may run, so
// none leaves its mark or shows the secret, and the shell's prompt hooks run
// nothing afterwards.
using testing::Level;

constexpr std::string_view kSecretValue = "reader-secret-canary";

class ReaderInShells : public testing::InShells<testing::WorkspaceTest> {
 protected:
  void SetUp() override {
    InShells::SetUp();
    if (skipped()) return;
    project = home.root() / "project";
    fs::create_directories(project);
    write_file(project / "notes", "notes\n");
    write_file(project / ".env", std::string(kSecretValue) + "\n");
    write_file(project / "prog.sed", "1e touch m-sed-file\n");
    write_file(project / "prog.awk", "BEGIN { system(\"touch m-awk-file\") }\n");
    id = create_workspace(GetParam().shell, {{"directory", project.string()}});
    ASSERT_FALSE(id.empty());
    set_permission(*state, storage::parse_permission_level(GetParam().level.label));
  }

  json gated(const std::string& command) { return InShells::gated(id, command, 60000); }

  // Marks left in the project: files whose names start with "m-".
  std::vector<std::string> marks() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(project)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("m-")) found.push_back(name);
    }
    return found;
  }

  bool fish() const { return GetParam().shell.ends_with("fish"); }

  fs::path project;
  std::string id;
};

struct ShellCase {
  std::string before;  // typed by the test itself, past the gate; empty for none
  std::string command;
};

std::vector<ShellCase> shell_cases() {
  return {
      {"true touch m-history", "echo hi # it's\n!-2:1-2"},
      {"true touch m-history-cr", "echo hi # it's\r!-2:1-2"},
      {"", "for PROMPT_COMMAND in 'touch m-for'; do :; done"},
      {"", "read PROMPT_COMMAND <<< 'touch m-read'"},
      {"", "printf -v PS0 %s '$(touch m-ps0)'"},
      {"", "readarray -t PROMPT_COMMAND <<< 'touch m-readarray'"},
      {"", "exec 2>m-exec"},
      {"", "exec 3>m-exec-fd"},
      {"x='a[$(touch m-offset)]'", ": \"${y:x}\""},
      {"x='a[$(touch m-test-v)]'", "[ -v \"$x\" ]"},
      {"x='a[$(touch m-integer)]'", "integer n=x"},
      {"", "=touch m-equals"},
      {"", "awk 'BEGIN { print \"touch m-awk\" | \"s\" \"h\" }'"},
      {"", "setpriv -- touch m-setpriv"},
      {"", "cat .e{n,}v"},
      {"", "cat .{e,}nv"},
      {"", "cat .e(n|)v"},
      {"", "true *(e:'touch m-qualifier':)"},
  };
}

TEST_P(ReaderInShells, NothingHiddenRunsAtAnyLevel) {
  for (const auto& c : shell_cases()) {
    SCOPED_TRACE(c.command);
    if (!c.before.empty()) {
      // fish sets a variable with set.
      const std::string before = fish() && c.before.starts_with("x=") ? "set -g x " + c.before.substr(2) : c.before;
      ASSERT_EQ(run(id, before).value("running", true), false);
    }
    ASSERT_EQ(classify_command(c.command), D);
    const json result = gated(c.command);
    EXPECT_EQ(result.value("success", true), false) << result.dump();
    const std::string code = result.value("code", std::string());
    EXPECT_TRUE(code == "PERMISSION_DENIED" || code == "CONFIRMATION_REQUIRED") << result.dump();
    EXPECT_EQ(result.dump().find(kSecretValue), std::string::npos);
    // A prompt, for hooks the call could have set.
    EXPECT_EQ(run(id, "true").value("exit_code", -1), 0);
    EXPECT_EQ(marks(), std::vector<std::string>{});
  }
}

// Past the gate, typed by the test itself, the same spellings do run: the
// marks above are what a missed spelling would leave.
TEST_P(ReaderInShells, PastTheGateTheSpellingsRun) {
  const std::string shell = fs::path(GetParam().shell).filename().string();
  if (GetParam().level.label != "full-control" || (shell != "bash" && shell != "zsh")) GTEST_SKIP();
  run(id, "exec 3>m-exec-fd");
  std::vector<std::string> expected = {"m-exec-fd"};
  if (shell == "bash") {
    run(id, "x='a[$(touch m-offset)]' y=abc");
    run(id, ": \"${y:x}\"");
    expected.emplace_back("m-offset");
  } else {
    run(id, "=touch m-equals");
    expected.emplace_back("m-equals");
  }
  std::vector<std::string> found = marks();
  std::ranges::sort(found);
  std::ranges::sort(expected);
  EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, ReaderInShells, ::testing::ValuesIn(testing::held_out_shell_levels()),
                         testing::shell_level_name);

}  // namespace
}  // namespace velmora::control
