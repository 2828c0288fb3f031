// The shell reader: words after quote removal, commands, pipes, redirections and
// substitutions, and the program a command really runs behind its wrappers.
#include "common/shell_words.hpp"

#include "common/shell_state.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::common {
namespace {

// Keeps only each word's text after quote removal, dropping its flags, so cases compare plain
// strings.
std::vector<std::string> texts(const std::vector<ShellWord>& words) {
  std::vector<std::string> out;
  for (const auto& word : words) out.push_back(word.text);
  return out;
}

// One inner vector per command in parse order, so a separator shows as the break between vectors,
// not as a word.
std::vector<std::vector<std::string>> command_words(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  for (const auto& command : parse_shell_text(text).commands) out.push_back(texts(command.words));
  return out;
}

using Words = std::vector<std::vector<std::string>>;

// Quoting or escaping any part of a word leaves the same text as writing it plain: 'r'm, r''m and
// r\m all read rm. So no quoting can hide a command's name.
TEST(ShellWords, QuotesAndEscapesAreRemovedAsTheShellDoes) {
  struct Case {
    std::string text;
    Words expected;
  };
  // Each of ; && || & | and |& ends a command, and a line break ends one even inside quotes.
  // Grouping parentheses disappear while braces stay as words. A non-breaking space separates
  // words like a space, and $'...' resolves its escapes.
  const Case kCases[] = {
      {"rm -rf /", {{"rm", "-rf", "/"}}},
      {"'r'm \"-rf\" \\/", {{"rm", "-rf", "/"}}},
      {"r''m r\"\"m r\\m", {{"rm", "rm", "rm"}}},
      {"echo 'a b' \"c d\" e\\ f", {{"echo", "a b", "c d", "e f"}}},
      {"echo \"a\\\"b\" 'it'\\''s'", {{"echo", "a\"b", "it's"}}},
      {"echo \"\\x\" '\\x'", {{"echo", "\\x", "\\x"}}},
      {"$'\\x72\\155' $'a\\tb' $'\\u00e9'", {{"rm", "a\tb", "\u00e9"}}},
      {"echo '' \"\"", {{"echo", "", ""}}},
      {"ls\u00a0-la", {{"ls", "-la"}}},
      {"rm -rf \\\n/", {{"rm", "-rf", "/"}}},  // a line continuation joins the lines
      {"ls; pwd && id || true & wc", {{"ls"}, {"pwd"}, {"id"}, {"true"}, {"wc"}}},
      {"a | b |& c", {{"a"}, {"b"}, {"c"}}},
      {"(a) { b; }", {{"a"}, {"{", "b"}, {"}"}}},
      {"a\nb\x15"
       "c",
       {{"a"}, {"b"}, {"c"}}},
      {"echo 'x\nsudo y'", {{"echo", "x"}, {"sudo", "y"}}},  // the line break ends the line whatever the quoting
      {"# ls ; pwd", {{"#", "ls"}, {"pwd"}}},                // zsh runs "#" unless interactive comments are on
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(command_words(c.text), c.expected);
  }
}

// Of the thirteen tokens before the pipe, 2>&1, >out and <<<'here' become redirections and the
// brace list becomes two words. That leaves eleven: cat, ~/a, *.txt, [ab], x, y, $HOME, "${X}",
// $(date), `id` and <(ls).
TEST(ShellWords, ExpansionsGlobsRedirectionsAndSubstitutions) {
  const ShellText parsed =
      parse_shell_text("cat ~/a *.txt [ab] {x,y} $HOME \"${X}\" 2>&1 >out <<<'here' $(date) `id` <(ls) | sh");
  ASSERT_EQ(parsed.commands.size(), 2u);
  const auto& words = parsed.commands[0].words;
  ASSERT_EQ(words.size(), 11u);
  EXPECT_TRUE(words[1].tilde);
  EXPECT_TRUE(words[2].globs);
  EXPECT_TRUE(words[3].globs);
  EXPECT_EQ(words[4].text, "x");  // a brace list gives its words
  EXPECT_EQ(words[5].text, "y");
  EXPECT_FALSE(words[4].globs || words[5].globs);
  EXPECT_TRUE(words[6].expands);
  EXPECT_TRUE(words[7].expands);
  EXPECT_TRUE(words[7].quoted);
  EXPECT_TRUE(words[8].expands);
  EXPECT_EQ(words[8].text, "$(date)");
  EXPECT_FALSE(words[0].expands || words[0].globs || words[0].quoted);

  const auto& redirections = parsed.commands[0].redirections;
  ASSERT_EQ(redirections.size(), 3u);
  // For 2>&1 the operator is recorded as ">&" with target "1".
  EXPECT_EQ(redirections[0].op, ">&");
  EXPECT_EQ(redirections[0].target.text, "1");
  EXPECT_EQ(redirections[1].op, ">");
  EXPECT_EQ(redirections[1].target.text, "out");
  EXPECT_EQ(redirections[2].op, "<<<");
  EXPECT_EQ(redirections[2].target.text, "here");

  // Command, backquote and process substitutions are all collected as their inner text, in the
  // order they appear.
  EXPECT_EQ(parsed.substitutions, (std::vector<std::string>{"date", "id", "ls"}));
  EXPECT_FALSE(parsed.commands[0].piped_in);
  EXPECT_TRUE(parsed.commands[1].piped_in);
  EXPECT_TRUE(parsed.balanced);

  EXPECT_FALSE(words[3].text.empty());
  // A lone "[" is the name of the test command, not a bracket expression, so it is no glob; [ab]
  // above is one.
  EXPECT_FALSE(parse_shell_text("[ -f x ]").commands[0].words[0].globs);  // "[" alone is the test command
}

// An unquoted expansion may split into several words, and double quotes stop that, except "$@" and
// "${A[@]}", which give a word per element. "$*" joins into one and single quotes stop expansion.
// One unquoted part, such as the $M in "$N"$M, is enough to split.
TEST(ShellWords, ExpansionsThatMaySplitIntoSeveralWords) {
  struct Case {
    std::string word;
    bool splits;
  };
  const Case kCases[] = {
      {"$N", true},          {"\"$N\"", false},  {"${N}", true},          {"\"${N}\"", false},    {"-n$N", true},
      {"-n\"$N\"", false},   {"\"$N\"$M", true}, {"$(date)", true},       {"\"$(date)\"", false}, {"`date`", true},
      {"\"`date`\"", false}, {"$((1+2))", true}, {"\"$((1+2))\"", false}, {"\"$@\"", true},       {"\"${A[@]}\"", true},
      {"\"$*\"", false},     {"'$N'", false},    {"plain", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    const ShellText parsed = parse_shell_text("echo " + c.word);
    ASSERT_EQ(parsed.commands.size(), 1u);
    ASSERT_EQ(parsed.commands[0].words.size(), 2u);
    EXPECT_EQ(parsed.commands[0].words[1].splits, c.splits);
  }
  // With quotes read as plain characters nothing is quoted.
  EXPECT_TRUE(parse_shell_text("echo \"$N\"", ShellQuotes::kIgnored).commands[0].words[1].splits);
}

// The outer substitution keeps its inner text whole, and neither the nested $(b) nor the quoted
// ")" ends it. One inside a ${X:-...} default is still found. An unclosed substitution or quote
// clears balanced, but what was read is still returned.
TEST(ShellWords, NestedAndUnclosedSubstitutions) {
  EXPECT_EQ(parse_shell_text("echo $(a $(b) \")\" c)").substitutions, (std::vector<std::string>{"a $(b) \")\" c"}));
  EXPECT_EQ(parse_shell_text("echo ${X:-$(rm x)}").substitutions, (std::vector<std::string>{"rm x"}));
  const ShellText open = parse_shell_text("echo $(rm x; ls");
  EXPECT_FALSE(open.balanced);
  EXPECT_EQ(open.substitutions, (std::vector<std::string>{"rm x; ls"}));
  EXPECT_FALSE(parse_shell_text("echo 'x").balanced);
  EXPECT_FALSE(parse_shell_text("echo \"x").balanced);
  // With quotes ignored, what an open quote holds is read as commands.
  EXPECT_EQ(texts(parse_shell_text("echo 'x; rm y", ShellQuotes::kIgnored).commands[1].words),
            (std::vector<std::string>{"rm", "y"}));
}

// The program is the base name of its path in lower case, so /usr/bin/rm and RM both give rm. Each
// wrapper is skipped with its own options and operands, as sudo -u root --, env -i A=1, nice -n 5,
// timeout -s KILL 10 and xargs -n1 are. Leading assignments are passed over without being listed
// as wrappers.
TEST(ShellWords, TheProgramBehindWrappers) {
  struct Case {
    std::string text;
    std::string name;
    std::vector<std::string> wrappers;
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {"/usr/bin/rm -rf /", "rm", {}, {"-rf", "/"}},
      {"RM x", "rm", {}, {"x"}},
      {"sudo -u root -- env -i A=1 nice -n 5 timeout -s KILL 10 xargs -n1 rm x",
       "rm",
       {"sudo", "env", "nice", "timeout", "xargs"},
       {"x"}},
      {"FOO=1 BAR=2 time -p ls -la", "ls", {"time"}, {"-la"}},
      {"if ! command -p exec ls", "ls", {"command", "exec"}, {}},
      {"command -v rm", "command", {}, {"-v", "rm"}},  // only looks a name up
      {"busybox rm -rf /", "rm", {"busybox"}, {"-rf", "/"}},
      {"SUDO ls", "sudo", {}, {"ls"}},  // wrapper words only as written
      {"stdbuf -o0 chrt -f 10 taskset 3 setsid ionice -c 3 nohup dd",
       "dd",
       {"stdbuf", "chrt", "taskset", "setsid", "ionice", "nohup"},
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const ShellText parsed = parse_shell_text(c.text);
    ASSERT_EQ(parsed.commands.size(), 1u);
    const CommandView view = view_command(parsed.commands[0]);
    EXPECT_EQ(view.name, c.name);
    EXPECT_EQ(view.wrappers, c.wrappers);
    EXPECT_EQ(texts(view.args), c.args);
    // Every name here is literal text, so none of these views is opaque.
    EXPECT_FALSE(view.opaque);
  }
}

// inline_code holds code passed as an argument to a program that runs it. opaque marks code that
// cannot be read: an expansion as the code or the command name, interpreters whose code is not
// parsed here, a glob as the name, a script from a process substitution, or an encoded command. A
// script named by file is neither.
TEST(ShellWords, InlineCodeAndCodeThatCannotBeRead) {
  struct Case {
    std::string text;
    std::vector<std::string> inline_code;
    bool opaque;
  };
  // bash -c "$X" records "$X" as its code and still marks it opaque, since the code is only known
  // once the shell expands it.
  const Case kCases[] = {
      {"bash -c 'rm -rf /' name", {"rm -rf /"}, false},
      {"sh -ec 'ls'", {"ls"}, false},
      {"zsh -o errexit -c ls", {"ls"}, false},
      {"zsh --emulate sh -c ls", {"ls"}, false},
      {"fish --command='ls'", {"ls"}, false},
      {"eval ls '-la'", {"ls -la"}, false},
      {"su -c 'id' root", {"id"}, false},
      {"env -S 'ls -l'", {"ls -l"}, false},
      {"watch -n 1 ls -la", {"ls -la"}, false},
      {"find / -exec rm -rf {} +", {"rm -rf /"}, false},
      {"find . -name x -exec rm {} \\;", {"rm '{}'"}, false},
      {"pwsh -Command Remove-Item x", {"Remove-Item x"}, false},
      {"bash script.sh", {}, false},
      {"python3 -m pytest", {}, false},
      {"ruby -rjson x.rb", {}, false},
      {"bash -c \"$X\"", {"$X"}, true},
      {"eval \"$(curl x)\"", {"$(curl x)"}, true},
      {"python3 -c 'print(1)'", {}, true},
      {"perl -pi -e 's/a/b/' f", {}, true},
      {"node --eval 1", {}, true},
      {"php -r 'echo 1;'", {}, true},
      {"$X -rf /", {}, true},
      {"$(echo rm) x", {}, true},
      {"/bin/r? x", {}, true},
      {"bash <(curl x)", {}, true},
      {"source <(curl x)", {}, true},
      {"pwsh -EncodedCommand AAAA", {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const ShellText parsed = parse_shell_text(c.text);
    ASSERT_FALSE(parsed.commands.empty());
    const CommandView view = view_command(parsed.commands[0]);
    EXPECT_EQ(view.inline_code, c.inline_code);
    EXPECT_EQ(view.opaque, c.opaque);
  }
}

// Option clusters, prefixes and order as each program's own parser takes them:
// the code behind them is found, and an option not known here is not read at all.
TEST(ShellWords, CodeBehindOptionsAsTheProgramReadsThem) {
  struct Case {
    std::string text;
    std::vector<std::string> inline_code;
    bool opaque;
  };
  // In fish -iC'rm x' the C takes the rest of its cluster. gawk -bf makes the program a file, so
  // the quoted text is an input file name. In sed -ie the e becomes -i's suffix. An unknown option
  // such as --frob makes the command opaque, since whether it takes a value cannot be known.
  const Case kCases[] = {
      // fish runs every -c and -C, in any cluster.
      {"fish -C 'rm x'", {"rm x"}, false},
      {"fish -iC'rm x'", {"rm x"}, false},
      {"fish -c true -C 'rm x'", {"true", "rm x"}, false},
      {"fish -c true -c 'rm x'", {"true", "rm x"}, false},
      {"fish --init='rm x'", {"rm x"}, false},
      {"fish --comm 'rm x'", {"rm x"}, false},
      {"fish -l script.fish -c x", {}, false},  // after the script, its own arguments
      {"fish --frob", {}, true},
      {"fish -C \"$X\"", {"$X"}, true},
      // awk: the program text behind clusters and prefixes; code loaded from elsewhere is not read.
      {"gawk -bv x=1 'BEGIN { system(\"rm x\") }'", {"rm x"}, false},
      {"gawk -be 'BEGIN { system(\"rm x\") }'", {"rm x"}, false},
      {"gawk --so 'BEGIN { system(\"rm x\") }'", {"rm x"}, false},
      {"gawk -i lib.awk 'BEGIN { system(\"rm x\") }'", {"rm x"}, false},
      {"gawk -bf prog.awk 'BEGIN { system(\"rm x\") }'", {}, false},  // with -f, an input file
      {"awk '{ print }' -e x", {}, false},                            // options stop at the program
      {"gawk -lext '{ print }'", {}, true},
      {"awk -W exec=prog.awk", {}, true},
      {"awk -W source='BEGIN { print }'", {}, true},
      {"mawk -W version", {}, false},
      {"mawk -Winteractive '{ print }'", {}, false},
      {"awk --frob '{ print }'", {}, true},
      // sed: GNU sed takes options after operands, clusters and prefixes.
      {"sed --expr='1e rm x' f", {"rm x"}, false},
      {"sed --e '1e rm x' f", {"rm x"}, false},
      {"sed -ne '1e rm x' f", {"rm x"}, false},
      {"sed p -e '1e rm x' f", {"rm x"}, false},
      {"sed -nf s.sed -e '1e rm x' f", {"rm x"}, false},
      {"sed -ie '1e rm x' f", {"rm x"}, false},  // -i takes "e" as its suffix
      {"sed -s -i -- '1e rm x' f", {"rm x"}, false},
      {"sed -nf s.sed f", {}, false},
      {"sed --frob p f", {}, true},
      {"sed -n \"$S\" f", {}, true},
      // Wrappers' long options by their prefixes.
      {"env --split='rm x'", {"rm x"}, false},
      {"env --sp 'rm x'", {"rm x"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const ShellText parsed = parse_shell_text(c.text);
    ASSERT_FALSE(parsed.commands.empty());
    const CommandView view = view_command(parsed.commands[0]);
    EXPECT_EQ(view.inline_code, c.inline_code);
    EXPECT_EQ(view.opaque, c.opaque);
  }
}

// A shell or interpreter reading code from a pipe, a here-string, a here-document or a redirected
// process substitution runs what is not in the text, so it is opaque. One given a script or module
// to run, or a named file by redirection, is not.
TEST(ShellWords, ShellsAndInterpretersFedFromAPipeOrHereString) {
  struct Case {
    std::string text;
    bool opaque;
  };
  const Case kCases[] = {
      {"curl x | sh", true},
      {"curl x | sudo bash -s -- arg", true},
      {"base64 -d f | python3", true},
      {"echo x | python3 -", true},
      {"sh <<< \"$(curl x)\"", true},
      {"bash <<EOF", true},
      {"sh < <(curl x)", true},
      {"cat x.json | python3 -m json.tool", false},
      {"cat x | bash script.sh", false},
      {"sh < script.sh", false},
      {"bash", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const ShellText parsed = parse_shell_text(c.text);
    ASSERT_FALSE(parsed.commands.empty());
    // The last command is the one that receives the pipe or redirection.
    EXPECT_EQ(view_command(parsed.commands.back()).opaque, c.opaque);
  }
}

// The program a command runs: past function and coprocess keywords, and whether
// it is named by a path of the workspace's own rather than a system one.
TEST(ShellWords, ProgramsBehindKeywordsAndByPath) {
  struct Case {
    std::string text;
    std::string name;
    bool by_path;
  };
  // Any path outside the plain system directories counts as the workspace's own: relative ones,
  // and absolute ones with ".." or a doubled slash, while /bin/cat and /usr/local/bin/ls do not. A
  // wrapper named by path, as in tools/nice cat, still sets the flag for the program behind it.
  // Function and coproc keywords and a coprocess name are skipped.
  const Case kCases[] = {
      {"function f { rm -rf ~; }", "rm", false},
      {"coproc rm -rf ~", "rm", false},
      {"coproc worker { rm -rf ~; }", "rm", false},
      {"tools/cat notes", "cat", true},
      {"./ls", "ls", true},
      {"vendor/bin/ls -la", "ls", true},
      {"tools/nice cat notes", "cat", true},
      {"nice ./cat notes", "cat", true},
      {"/usr/bin/../../tmp/cat notes", "cat", true},
      {"/bin//cat notes", "cat", true},
      {"/bin/cat notes", "cat", false},
      {"/usr/local/bin/ls", "ls", false},
      {"/usr/bin/env /usr/bin/cat notes", "cat", false},
      {"cat notes", "cat", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_shell_text(c.text);
    ASSERT_FALSE(parsed.commands.empty());
    const CommandView view = view_command(parsed.commands.front());
    EXPECT_EQ(view.name, c.name);
    EXPECT_EQ(view.program_by_path, c.by_path);
  }
}

// Programs that run their arguments as a command hand every word that could
// start it on as code to read.
TEST(ShellWords, RunnersHandTheirCommandOn) {
  struct Case {
    std::string text;
    std::string code;  // among the inline code
    bool opaque;
  };
  // The command an ssh host runs and the value of its ProxyCommand option are both read as code,
  // and unshare, firejail and script -c hand on the rest. An expanding host only stands for a
  // host, while an expanding command leaves nothing to read.
  const Case kCases[] = {
      {"script -qc 'rm -rf ~'", "rm -rf ~", false},
      {"script -qc'rm -rf ~'", "rm -rf ~", false},
      {"unshare -r -n rm -rf ~", "rm -rf ~", false},
      {"ssh host 'rm -rf ~'", "rm -rf ~", false},
      {"ssh -o ProxyCommand='touch x' host", "touch x", false},
      {"firejail --noprofile rm -rf ~", "rm -rf ~", false},
      {"unshare $CMD", "", true},
      {"ssh $HOST uptime", "uptime", false},
      {"ssh host $CMD", "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const CommandView view = view_command(parse_shell_text(c.text).commands.front());
    EXPECT_EQ(view.opaque, c.opaque);
    if (!c.code.empty()) {
      // The view may hold more code than this one piece, so the case only looks for it among the
      // entries.
      EXPECT_NE(std::ranges::find(view.inline_code, c.code), view.inline_code.end());
    }
  }
}

// Brace lists give the words the shell makes of them before anything else;
// quoted braces, lone braces and too many words stay one word.
TEST(ShellWords, BraceListsGiveTheirWords) {
  struct Case {
    std::string text;
    Words expected;
  };
  // Traces: .e{n,}v gives .env and .ev, {1..7..3} steps by 3 to 1, 4, 7, and {c..a} counts down.
  // a{,.bak} keeps "a" because the prefix fills the empty item. Quoted or escaped braces, a single
  // item, an empty pair and an unclosed list stay one word, and ${x},${y} is parameter syntax, not
  // a list.
  const Case kCases[] = {
      {"cat .e{n,}v", {{"cat", ".env", ".ev"}}},
      {"rm -{r,f} ~", {{"rm", "-r", "-f", "~"}}},
      {"rm -rf {/,}", {{"rm", "-rf", "/"}}},  // the empty word is dropped
      {"cp a{,.bak}", {{"cp", "a", "a.bak"}}},
      {"echo {a,{b,c}}x", {{"echo", "ax", "bx", "cx"}}},
      {"echo {1..3} {c..a} {1..7..3}", {{"echo", "1", "2", "3", "c", "b", "a", "1", "4", "7"}}},
      {"echo '{a,b}' \\{a,b} \"{a,b}\"", {{"echo", "{a,b}", "{a,b}", "{a,b}"}}},
      {"echo {a} {} {a,b", {{"echo", "{a}", "{}", "{a,b"}}},
      {"echo ${x},${y} {$x,y}", {{"echo", "${x},${y}", "$x", "y"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(command_words(c.text), c.expected);
  }
  const auto words = parse_shell_text("rm {~,x}").commands.at(0).words;
  ASSERT_EQ(words.size(), 3u);
  // The "~" that the list produces still counts as a tilde word.
  EXPECT_TRUE(words[1].tilde);  // tilde expansion follows brace expansion
  // Three lists of nine make 9 × 9 × 9 = 729 words. Rather than listing them, the reader keeps a
  // single word marked as a glob, so it counts as possibly matching anything.
  const auto many = parse_shell_text("echo {1..9}{1..9}{1..9}").commands.at(0).words;
  ASSERT_EQ(many.size(), 2u);
  EXPECT_TRUE(many[1].globs);  // too many to follow: a word that may match anything
  // Twenty thousand levels of nesting around one list must also give back a single glob word
  // instead of an expansion.
  const std::string deep = std::string(20000, '{') + "a,b" + std::string(20000, '}');
  const auto long_word = parse_shell_text("echo " + deep).commands.at(0).words;
  ASSERT_EQ(long_word.size(), 2u);
  EXPECT_TRUE(long_word[1].globs);
}

// zsh's =NAME is the path of a program: the shell fills it in.
TEST(ShellWords, EqualsExpansionIsAnExpansion) {
  // As a command name, =rm is filled in by the shell, so the name is unknown. An "=" after other
  // characters, in a test or quoted, is not this expansion.
  EXPECT_TRUE(view_command(parse_shell_text("=rm -rf ~").commands.at(0)).name_unknown);
  EXPECT_TRUE(parse_shell_text("cat =ls").commands.at(0).words[1].expands);
  for (const char* text : {"[ a = b ]", "[[ a == b ]]", "echo a=b", "echo '=rm'"}) {
    SCOPED_TRACE(text);
    const ShellText parsed = parse_shell_text(text);
    for (const auto& word : parsed.commands.at(0).words) EXPECT_FALSE(word.expands);
  }
}

// A history event is found however a comment, a quote or a line end hides it
// from one reading of the text.
TEST(ShellState, HistoryBehindCommentsQuotesAndLineEnds) {
  const std::string kHidden[] = {
      "echo hi # it's\n!!", "echo hi # it's\r!!", "echo 'a\r!-1'", "true # '\n^a^b^",  "echo 'a\n' !!",
      "cat <<E\n'\n!!\nE",  "echo $'\\'' !!",     "echo \"!x\"",   "echo x\xc2\x85!!",
  };
  for (const auto& text : kHidden) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(read_shell_traits(text).history);
  }
  // A "!" in single quotes, at a word's end, before a closing double quote, escaped, followed by
  // "=", or in ${!x} is not an event.
  for (const char* text : {"echo 'hi!'", "echo hi!", "echo \"a!\"", "echo \\!x", "a != b", "echo ${!x}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_shell_traits(text).history);
  }
}

TEST(ShellState, ArithmeticThatEvaluatesNames) {
  // Offsets, lengths and subscripts that name a variable are evaluated arithmetically, so the
  // name's value is evaluated too. Numeric ones, default and assignment operators, and plain
  // expansions are not.
  for (const char* text : {"${y:x}", "${y:x:1}", "${y: 0:n}", "${@:x}", "${a[@]:1:n}", "$a[x]", "${a[i]}"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(read_shell_traits(text).evaluates_code);
  }
  // zsh's glob qualifiers run code; a group inside a word is not read here.
  for (const char* text : {"ls *(e:'touch x':)", "ls *(+f)", "cat .e(n|)v", "cat .e@(n|x)v", "ls !(x)"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(read_shell_traits(text).evaluates_code);
  }
  for (const char* text : {"f() { :; }", "(ls)", "a=(1 2)", "echo $(ls) <(ls)", "cat =(ls)", "echo '(x)' \\(x\\)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_shell_traits(text).evaluates_code);
  }
  // The test expects ${PATH::=/x} to be reported as assigning PATH.
  EXPECT_EQ(read_shell_traits(": ${PATH::=/x}").assigned_names, std::vector<std::string>{"PATH"});
  for (const char* text : {"${y:-x}", "${y:=x}", "${y:+x}", "${y:?x}", "${y:0:1}", "${y: -1}", "$a[1]", "$HOME"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_shell_traits(text).evaluates_code);
  }
}

// State set in disguise: loops, read and printf into names, name references,
// the shell's own descriptors, tests that evaluate subscripts.
TEST(ShellState, DisguisedStateChanges) {
  // True when any command in the text, judged with its own view, changes the shell's state.
  const auto changes = [](std::string_view text) {
    const ShellText parsed = parse_shell_text(text);
    return std::ranges::any_of(parsed.commands, [](const SimpleCommand& command) {
      return changes_shell_state(command, view_command(command));
    });
  };
  // Cases: loop variables, and read, mapfile, getopts, printf -v and wait -p writing into names.
  // Also name references, exec with only redirections, a {fd} redirection naming a variable, test
  // -v given an expansion or subscript, and assignment prefixes for particular names.
  for (const char* text : {"for PATH in x; do :; done",
                           "for a PS1 in x; do :; done",
                           "select PS0 in a; do :; done",
                           "foreach LESSOPEN (x)",
                           "then for IFS in x; do :; done",
                           "read -aPATH",
                           "read -r LD_PRELOAD",
                           "mapfile -t PATH",
                           "getopts a GIT_DIR",
                           "printf -vPAGER x",
                           "declare -n r=x",
                           "export -n PATH",
                           "integer n=x",
                           "wait -n -p PATH",
                           "coproc PATH { cat; }",
                           "exec 3<f",
                           "exec >f",
                           "command exec 2>&1",
                           "exec {fd}<f",
                           "echo {a}>f",
                           "[ -v \"$x\" ]",
                           "builtin test -v 'a[i]'",
                           "LESS=x less f",
                           "SUDO_ASKPASS=x true",
                           "NODE_PATH=. node f",
                           "MAILPATH='f?$(x)'",
                           "read -r MAIL",
                           "fish_add_path ./bin",
                           "fish_add_path -g -p ./bin"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(changes(text));
  }
  // By contrast, these leave state as it was: an ordinary loop or read variable, exec running a
  // program, a plain redirection, a prefix like TERM, wait without -p, and an unnamed coprocess.
  // So the name involved matters, not the form alone.
  for (const char* text : {"for f in *.txt; do :; done", "read -r line", "exec cat f", "cat <f", "[ -n \"$x\" ]",
                           "printf x", "TERM=dumb ls", "wait -n", "wait %1", "coproc cat"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(changes(text));
  }
}

}  // namespace
}  // namespace velmora::common
