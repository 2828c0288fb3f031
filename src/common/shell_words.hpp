// Reads command text the way a POSIX shell (bash, zsh) would before running it:
// simple commands with their words after quote removal, redirections, pipes and
// substitutions, and each command's real program behind wrappers such as sudo,
// env or nice. Both risk classifiers read commands through this one view.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace velmora::common {

struct ShellWord {
  std::string text;      // after quote and backslash removal, $'...' escapes decoded
  bool quoted = false;   // some part of it was quoted or escaped
  bool expands = false;  // a parameter expansion or substitution the shell fills in
  bool splits = false;   // one that may become several words: outside double quotes, or "$@"
  bool globs = false;    // an unquoted * ? [ or brace list
  bool tilde = false;    // begins with an unquoted ~
};

struct ShellRedirection {
  std::string op;  // "<", ">", ">>", ">|", "<>", "<<", "<<-", "<<<", ">&", "<&", "&>", "&>>"
  ShellWord target;
};

struct SimpleCommand {
  std::vector<ShellWord> words;
  std::vector<ShellRedirection> redirections;
  bool piped_in = false;  // standard input comes from the command before it in a pipeline
};

// Where a command runs: the directory its relative paths start from, and the
// home that "~" and $HOME name.
struct CommandContext {
  std::string directory;
  std::string home;
  // Where the line began when a cd in it moved `directory`: the workspace,
  // which a destroyer may not remove nor anything containing it. Empty: `directory`.
  std::string workspace;
};

// $HOME and no directory: where a line runs is not known, so relative paths
// are judged as written.
[[nodiscard]] CommandContext home_command_context();

struct ShellText {
  std::vector<SimpleCommand> commands;
  std::vector<std::string> substitutions;  // what $( ), ` `, <( ) and >( ) run
  bool balanced = true;                    // every quote and substitution closed
};

enum class ShellQuotes {
  kHonoured,
  kIgnored,  // quotes and backslashes as plain characters: what a later write could close
};

// Control characters other than tab end a command whatever the quoting: the
// terminal's line editor acts on them before the shell sees any quote.
[[nodiscard]] ShellText parse_shell_text(std::string_view text, ShellQuotes quotes = ShellQuotes::kHonoured);

// One simple command as it will run: leading reserved words and assignments set
// aside, known wrappers (sudo, env, nice, time, exec, nohup, timeout, xargs,
// command, builtin...) unwrapped, the command word without quotes or path prefix.
struct CommandView {
  std::vector<ShellWord> assignments;        // NAME=VALUE words before the command
  std::vector<std::string> wrappers;         // wrapper names unwrapped, outermost first
  std::vector<std::string> wrapper_options;  // the option words given to them
  std::string program;                       // the command word without its path prefix, as written
  std::string name;                          // `program` in lower case; empty when none
  std::vector<ShellWord> args;               // the words after the command word
  bool name_unknown = false;                 // the command word is an expansion, substitution or glob
  // The command word or a wrapper names its program by a path outside the system
  // program directories (tools/cat, ./env): a program of the workspace's own.
  bool program_by_path = false;
  // Command texts this command hands to a shell: "bash -c", "eval", "su -c",
  // "env -S", "watch", "find -exec"...
  std::vector<std::string> inline_code;
  // Runs code that cannot be read here: an interpreter's inline code, a shell or
  // interpreter fed from a pipe, here-string or substitution, inline code that the
  // outer shell fills in.
  bool opaque = false;
  // A program of unknown kind may run its arguments: the command that starts at
  // each argument naming a destroyer or a program that runs others, and each
  // argument that reads as a shell snippet. Empty for programs known to run none.
  std::vector<std::string> argument_code;
};

[[nodiscard]] CommandView view_command(const SimpleCommand& command);

// True for NAME=VALUE with a shell variable name.
[[nodiscard]] bool is_assignment_word(std::string_view word);

// An absolute path straight inside a system program directory: /bin/cat, /usr/local/bin/ls.
[[nodiscard]] bool is_system_program_path(std::string_view word);

// "/bin/rm" -> "rm"; "\\rm" is already "rm" after quote removal.
[[nodiscard]] std::string_view program_basename(std::string_view word);

// Shells that take a command text after -c, and interpreters that run inline
// code or code read from standard input.
[[nodiscard]] bool is_shell_program(std::string_view name);
[[nodiscard]] bool is_interpreter_program(std::string_view name);

// Programs whose run destroys data, processes or the machine (rm, dd, kill,
// mkfs...): one list for both classifiers.
[[nodiscard]] bool is_destroyer_name(std::string_view name);

// Programs that run another program or code given to them: shells,
// interpreters, wrappers, runners, privilege tools, eval and source.
[[nodiscard]] bool runs_other_programs(std::string_view name);

// Programs that run code with raised privileges: sudo, doas, run0, pkexec...
[[nodiscard]] bool is_privilege_program(std::string_view name);

// Where git's verb stands among its arguments, past git's own options (-C DIR,
// -c NAME=VALUE, --git-dir DIR, --no-pager...); args.size() when there is none.
[[nodiscard]] std::size_t git_verb_index(std::span<const ShellWord> args);

// 'text' in single quotes, each ' written as '\''.
[[nodiscard]] std::string shell_quote(std::string_view text);

}  // namespace velmora::common
