// What a command text does to the shell that runs it besides starting programs:
// state that changes how the shell reads or runs later text (aliases,
// functions, hooks, options, variables the shell or programs run), and text the
// shell evaluates as code (history events, prompt and arithmetic expansion).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/shell_words.hpp"

namespace velmora::common {

// Read from the raw text, before any parsing, the way an interactive bash or
// zsh sees it.
struct ShellTextTraits {
  // A "!" history expansion takes (outside single quotes, not escaped, not
  // followed by a blank, "=" or "("), or a line that begins with "^" (quick substitution).
  bool history = false;
  // NAME () or () outside quotes: a function definition.
  bool function_definition = false;
  // Arithmetic on names ($((x)), ((x)), $[x]), prompt expansion (${x@P}, zsh's
  // (e) (%) (P) flags), indirection (${!x}), a subscript other than a number:
  // each evaluates a value as code.
  bool evaluates_code = false;
  // Names assigned inside an expansion: ${NAME=...}, ${NAME:=...}.
  std::vector<std::string> assigned_names;
};

[[nodiscard]] ShellTextTraits read_shell_traits(std::string_view text);

// A variable the shell or the programs it starts read as code or as where to
// find code: PATH, the prompts and their hooks, IFS, ENV, LD_*, GIT_*, pagers, editors...
[[nodiscard]] bool is_shell_state_variable(std::string_view name);

// The command changes how the shell will read or run later text: it defines an
// alias, a function, a hook, a key binding or a trap; sets shell options; loads
// code (source, eval, autoload); evaluates arithmetic on names; or assigns,
// in any form, a variable of `is_shell_state_variable`.
[[nodiscard]] bool changes_shell_state(const SimpleCommand& command, const CommandView& view);

// Where a command moves the shell for the commands after it in the same line:
// cd, chdir, pushd and popd, and a directory given as the command word (fish,
// and bash or zsh with autocd).
struct DirectoryChange {
  enum class Kind {
    kStays,    // not a move
    kTo,       // to `target`, relative to where the shell stands unless absolute
    kHome,     // to the home
    kPop,      // popd: back to the directory a pushd of the line left
    kUnknown,  // somewhere not known here: a value the shell fills in, cd -, a stack entry
  };
  Kind kind = Kind::kStays;
  std::string target;
  bool physical = false;        // -P: links resolved before ".."
  bool pushes = false;          // pushd: the place left is kept on the stack
  bool only_directory = false;  // a command word: a move only when it names a directory
};

[[nodiscard]] DirectoryChange directory_change(const SimpleCommand& command, const CommandView& view);

}  // namespace velmora::common
