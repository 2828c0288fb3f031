// Shell state and text evaluated as code, read without running anything. The
// lists are data: a newcomer adds a builtin or a variable in one row.
#include "common/shell_state.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "common/options.hpp"
#include "common/text.hpp"

namespace velmora::common {
namespace {

bool is_name_char(char c) { return c == '_' || is_ascii_letter(c) || is_ascii_digit(c); }

bool has_name(std::string_view body) {
  return std::ranges::any_of(body, [](char c) { return c == '_' || is_ascii_letter(c); });
}

// "12", "-1", "@", "*": subscripts that name an element without evaluating anything.
bool plain_subscript(std::string_view s) {
  s = trim_view(s);
  if (s == "@" || s == "*") return true;
  if (s.starts_with('-')) s.remove_prefix(1);
  return !s.empty() && std::ranges::all_of(s, is_ascii_digit);
}

// The body of a bracketed text opened at `open` (just after the opening
// characters), nested `open_char`/`close_char` counted; npos when unclosed.
std::size_t matching_close(std::string_view text, std::size_t at, char open_char, char close_char) {
  std::size_t depth = 1;
  for (; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
      continue;
    }
    if (text[at] == open_char) ++depth;
    if (text[at] == close_char && --depth == 0) return at;
  }
  return std::string_view::npos;
}

// ${...} from just after "${": how it evaluates its value.
void read_braces(std::string_view text, std::size_t at, ShellTextTraits& traits) {
  const std::size_t end = matching_close(text, at, '{', '}');
  const std::string_view body = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
  std::size_t k = 0;
  // zsh flags: (e) substitutes again, (%) expands prompts, (P) indirects.
  if (body.starts_with('(')) {
    const std::size_t close = body.find(')');
    const std::string_view flags = body.substr(1, close == body.npos ? body.npos : close - 1);
    if (flags.find_first_of("eP%") != std::string_view::npos) traits.evaluates_code = true;
    k = close == body.npos ? body.size() : close + 1;
  }
  const bool indirect = k < body.size() && body[k] == '!';
  if (indirect || (k < body.size() && body[k] == '#')) ++k;
  const std::size_t name_start = k;
  while (k < body.size() && is_name_char(body[k])) ++k;
  const std::string_view name = body.substr(name_start, k - name_start);
  // ${@:...}, ${*:...}, ${1:...}: special parameters take offsets too.
  if (k == name_start && k < body.size() && std::string_view("@*#?$!-").find(body[k]) != std::string_view::npos) ++k;
  std::string_view rest = body.substr(k);
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (!plain_subscript(rest.substr(1, close == rest.npos ? rest.npos : close - 1))) traits.evaluates_code = true;
    rest = close == rest.npos ? std::string_view() : rest.substr(close + 1);
  }
  // ${x:offset} and ${x:offset:length} evaluate both as arithmetic; ${x:-...},
  // ${x:=...}, ${x:?...} and ${x:+...} are defaults, not offsets.
  if (rest.starts_with(':') && (rest.size() < 2 || std::string_view("-=?+").find(rest[1]) == std::string_view::npos) &&
      has_name(rest.substr(1))) {
    traits.evaluates_code = true;
  }
  // ${!prefix*}, ${!prefix@}, ${!name[@]} list names; any other ${!x} evaluates x's value as a name.
  if (indirect && !(rest == "*" || rest == "@" || (rest.empty() && body.ends_with("[@]")) || body.ends_with("[*]"))) {
    traits.evaluates_code = true;
  }
  if (rest.starts_with("@P")) traits.evaluates_code = true;
  if (!name.empty() && (rest.starts_with('=') || rest.starts_with(":=") || rest.starts_with("::="))) {
    traits.assigned_names.emplace_back(name);  // zsh's ::= assigns whatever the value was
  }
}

// The body of arithmetic opened just before `at`: any name in it is evaluated,
// and a value of a name is evaluated again as arithmetic.
void read_arithmetic(std::string_view text, std::size_t at, char close, ShellTextTraits& traits) {
  const std::size_t end = close == ']' ? matching_close(text, at, '[', ']') : matching_close(text, at, '(', ')');
  const std::string_view body = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
  if (has_name(body)) traits.evaluates_code = true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters that may stand right before "(" without it opening a function
// definition: substitutions, array values, extended globs.
bool opens_something_else(char before) { return std::string_view("$<>=@!+*?").find(before) != std::string_view::npos; }

// Bytes that end a line at the terminal whatever the quoting (tab aside): the
// length of the one at `at`, or 0.
std::size_t line_end_length(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if ((c < 0x20 && c != '\t') || c == 0x7F) return 1;
  const auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0; };
  if (c == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;                       // C1 controls
  if (c == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) return 3;  // line and paragraph separators
  return 0;
}

bool starts_word(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  return std::string_view(" \t;&|()<>").find(text[at - 1]) != std::string_view::npos ||
         line_end_length(text, at - 1) > 0;
}

// One reading of the text. The shells disagree with each other, and with
// themselves between their interactive and other modes, on whether "#" starts a
// comment (zsh without interactive comments) and whether a quote left open at
// a line end still holds on the next line (the line editor submits each line
// on its own): each choice is one reading, and the caller takes all of them.
void scan_traits(std::string_view text, bool comments, bool carry_quotes, ShellTextTraits& traits) {
  enum class Quote { kNone, kSingle, kAnsi, kDouble } quote = Quote::kNone;
  bool line_start = true;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (const std::size_t end = line_end_length(text, at); end > 0) {
      line_start = true;
      if (quote == Quote::kAnsi || !carry_quotes) quote = Quote::kNone;
      at += end - 1;
      continue;
    }
    if (line_start && !is_blank(c) && quote == Quote::kNone && c == '^') traits.history = true;
    if (!is_blank(c)) line_start = false;
    if (quote == Quote::kSingle) {
      if (c == '\'') quote = Quote::kNone;
      continue;
    }
    if (comments && quote == Quote::kNone && c == '#' && starts_word(text, at)) {
      while (at + 1 < text.size() && line_end_length(text, at + 1) == 0) ++at;
      continue;
    }
    if (c == '!') {
      const char before = at > 0 ? text[at - 1] : '\0';
      const bool inert = next == '\0' || is_blank(next) || next == '=' || next == '(' ||
                         (quote == Quote::kDouble && next == '"') || before == '$' ||
                         (before == '{' && at > 1 && text[at - 2] == '$');
      // Inside $'...' too: older bash ends the quote for history at an escaped one.
      if (!inert) traits.history = true;
      continue;
    }
    if (quote == Quote::kAnsi) {
      if (c == '\\') {
        ++at;
      } else if (c == '\'') {
        quote = Quote::kNone;
      }
      continue;
    }
    if (c == '\\') {
      ++at;
      continue;
    }
    if (quote == Quote::kNone && c == '\'') {
      quote = Quote::kSingle;
      continue;
    }
    if (c == '"') {
      quote = quote == Quote::kDouble ? Quote::kNone : Quote::kDouble;
      continue;
    }
    if (c == '$' && next == '\'' && quote == Quote::kNone) {
      quote = Quote::kAnsi;
      ++at;
      continue;
    }
    if (c == '$' && next == '{') {
      read_braces(text, at + 2, traits);
      continue;
    }
    if (c == '$' && next == '[') {
      read_arithmetic(text, at + 2, ']', traits);
      continue;
    }
    if (c == '$' && is_name_char(next) && !is_ascii_digit(next)) {
      // zsh subscripts a name without braces: $a[i] evaluates i.
      std::size_t end = at + 1;
      while (end < text.size() && is_name_char(text[end])) ++end;
      if (end < text.size() && text[end] == '[') {
        const std::size_t close = matching_close(text, end + 1, '[', ']');
        const std::string_view subscript =
            text.substr(end + 1, close == std::string_view::npos ? text.npos : close - end - 1);
        if (!plain_subscript(subscript)) traits.evaluates_code = true;
      }
      continue;
    }
    if (c == '(' && next == '(') {
      read_arithmetic(text, at + 2, ')', traits);
      ++at;
      continue;
    }
    if (c == '(' && quote == Quote::kNone && at > 0 && !is_blank(text[at - 1]) &&
        std::string_view("$<>=|&;(").find(text[at - 1]) == std::string_view::npos &&
        line_end_length(text, at - 1) == 0) {
      // A group inside a word: zsh's glob qualifiers and flags (*(e:code:),
      // *(+function)) run code; alternation and extended globs match names
      // nobody listed here.
      const std::size_t inner = text.find_first_not_of(" \t", at + 1);
      if (inner != std::string_view::npos && text[inner] != ')') traits.evaluates_code = true;
    }
    if (c == '(' && quote == Quote::kNone) {
      const std::size_t close = text.find_first_not_of(" \t", at + 1);
      if (close != std::string_view::npos && text[close] == ')') {
        const char before = at > 0 ? text[at - 1] : '\0';
        if (!opens_something_else(before)) traits.function_definition = true;
      }
    }
  }
}

}  // namespace

ShellTextTraits read_shell_traits(std::string_view text) {
  ShellTextTraits traits;
  for (const bool comments : {false, true}) {
    for (const bool carry : {false, true}) scan_traits(text, comments, carry, traits);
  }
  std::ranges::sort(traits.assigned_names);
  const auto [first, last] = std::ranges::unique(traits.assigned_names);
  traits.assigned_names.erase(first, last);
  return traits;
}

namespace {

constexpr std::string_view kStateVariables[] = {
    // Where programs and functions are found.
    "PATH",
    "path",
    "CDPATH",
    "cdpath",
    "FPATH",
    "fpath",
    "EXECIGNORE",
    "GLOBIGNORE",
    "HOME",
    // Prompts and the code run around each command.
    "PS0",
    "PS1",
    "PS2",
    "PS3",
    "PS4",
    "PROMPT",
    "prompt",
    "RPROMPT",
    "RPS1",
    "RPS2",
    "PROMPT2",
    "PROMPT3",
    "PROMPT4",
    "PROMPT_COMMAND",
    "precmd_functions",
    "preexec_functions",
    "chpwd_functions",
    "periodic_functions",
    "zshaddhistory_functions",
    "zshexit_functions",
    "PERIOD",
    // How the shell splits, reads and starts.
    "IFS",
    "ENV",
    "BASH_ENV",
    "SHELLOPTS",
    "BASHOPTS",
    "histchars",
    "HISTCHARS",
    "NULLCMD",
    "READNULLCMD",
    "ZDOTDIR",
    "INPUTRC",
    "SHELL",
    "TMOUT",
    "POSIXLY_CORRECT",
    "PWD",
    "OLDPWD",
    "PROMPT_EOL_MARK",
    "SPROMPT",
    "RPROMPT2",
    // Mail paths carry messages the shell expands, $(...) too, before a later prompt.
    "MAIL",
    "MAILPATH",
    "mailpath",
    "MAILCHECK",
    // Code other programs load or run.
    "VISUAL",
    "BROWSER",
    "SSH_ASKPASS",
    "SUDO_ASKPASS",
    "JAVA_TOOL_OPTIONS",
    "_JAVA_OPTIONS",
    "JDK_JAVA_OPTIONS",
    "DOTNET_STARTUP_HOOKS",
    "GCONV_PATH",
    "OPENSSL_CONF",
    "XDG_CONFIG_HOME",
    "XDG_CONFIG_DIRS",
    "CURL_HOME",
    "WGETRC",
    "GOFLAGS",
    "RUSTC_WRAPPER",
    "KUBECONFIG",
    "MAKEFLAGS",
    "TERMINAL",
};
// LESS carries options, "+!command" among them; LESSOPEN, LESSKEY and the rest name programs or key files.
// PYTHON*, PERL5*, RUBY*, NODE_* load modules and options; npm's settings name the shell its scripts run in.
constexpr std::string_view kStateVariablePrefixes[] = {"LD_",   "GIT_",  "DYLD_",       "BASH_FUNC_",
                                                       "fish_", "LESS",  "PYTHON",      "PERL5",
                                                       "RUBY",  "NODE_", "npm_config_", "NPM_CONFIG_"};
constexpr std::string_view kStateVariableParts[] = {"PAGER", "EDITOR"};

// Builtins that change how later text is read or run whenever they are given
// anything to do; some of them only list when called bare.
struct StateBuiltin {
  std::string_view name;
  bool bare_lists;  // with no argument it only prints
};

constexpr StateBuiltin kStateBuiltins[] = {
    {"alias", true},    {"unalias", false},      {"hash", true},           {"unhash", false},   {"enable", true},
    {"disable", false}, {"bind", true},          {"bindkey", true},        {"trap", true},      {"set", true},
    {"shopt", true},    {"setopt", true},        {"unsetopt", false},      {"emulate", true},   {"source", false},
    {".", false},       {"eval", false},         {"let", false},           {"fc", false},       {"autoload", false},
    {"zmodload", true}, {"zle", true},           {"zstyle", true},         {"compdef", false},  {"sched", true},
    {"vared", false},   {"add-zsh-hook", false}, {"unfunction", false},    {"functions", true}, {"complete", true},
    {"compopt", false}, {"abbr", true},          {"funcsave", false},      {"funced", false},   {"emit", false},
    {"history", true},  {"commandline", true},   {"fish_add_path", false},
};

const StateBuiltin* find_state_builtin(std::string_view name) {
  for (const auto& row : kStateBuiltins) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// zsh's print -z puts its text on the next prompt's line, -s and -S into the
// history: text the shell reads later. -u, -C, -v, -f, -x and -X take a value.
bool print_queues_input(const CommandView& view) {
  if (view.name != "print") return false;
  for (std::size_t k = 0; k < view.args.size(); ++k) {
    const ShellWord& arg = view.args[k];
    const std::string& w = arg.text;
    if (w.size() < 2 || w == "--" || (w[0] != '-' && w[0] != '+')) return false;
    if (arg.expands) return true;  // options nobody can read here
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i] == 'z' || w[i] == 's' || w[i] == 'S') return true;
      if (std::string_view("uCvfxX").find(w[i]) == std::string_view::npos) continue;
      if (i + 1 == w.size()) ++k;
      break;
    }
  }
  return false;
}

// NAME, NAME=..., NAME+=..., NAME[...]=...: the variable a word names.
std::string_view variable_of(std::string_view word) {
  std::size_t end = 0;
  while (end < word.size() && is_name_char(word[end])) ++end;
  return word.substr(0, end);
}

bool names_state(const ShellWord& word) {
  const std::string_view name = variable_of(word.text);
  // A name nobody can read here, or a subscript, which is evaluated as arithmetic: a[$(...)].
  if (name.empty()) return word.expands || word.text.starts_with('[');
  const std::string_view rest = std::string_view(word.text).substr(name.size());
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (!plain_subscript(rest.substr(1, close == rest.npos ? rest.npos : close - 1))) return true;
  }
  return is_shell_state_variable(name);
}

// Builtins whose operands are variable names, some with a value after "=".
constexpr std::string_view kVariableBuiltins[] = {
    "export", "declare", "typeset",   "local",   "readonly", "integer", "float", "unset",
    "read",   "mapfile", "readarray", "getopts", "printf",   "print",   "wait",
};
// Options of them that make later assignments run code: integer attributes
// evaluate arithmetic, name references write another variable, mapfile -C runs a callback.
constexpr std::string_view kEvaluatingOptions = "inC";

bool variable_builtin_changes(const CommandView& view) {
  const auto& args = view.args;
  if (view.name == "printf" || view.name == "print") {
    // Only printf -v NAME assigns; zsh's print -v too.
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      const std::string& w = args[k].text;
      if (!w.starts_with('-') || w == "--") return false;
      const std::size_t v = w.find('v');
      if (v == std::string::npos) continue;
      // -v NAME or -vNAME
      if (v + 1 < w.size()) return names_state(ShellWord{w.substr(v + 1), false, args[k].expands, false, false});
      return names_state(args[k + 1]);
    }
    return false;
  }
  // zsh's integer and float evaluate every value given as arithmetic.
  if ((view.name == "integer" || view.name == "float") && !args.empty()) return true;
  const bool declares = view.name != "read" && view.name != "getopts" && view.name != "unset" && view.name != "wait";
  bool options_done = false;
  for (const auto& arg : args) {
    const std::string& w = arg.text;
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.size() > 1 && (w.starts_with('-') || w.starts_with('+'))) {
      if (arg.expands) return true;  // options nobody can read here
      if (declares && w.find_first_of(kEvaluatingOptions, 1) != std::string::npos) return true;
      // read -aNAME: the array's name attached to its option.
      if (view.name == "read") {
        const std::size_t a = w.find_first_of("aA", 1);
        if (a != std::string::npos && a + 1 < w.size() &&
            names_state(ShellWord{w.substr(a + 1), false, false, false, false, false})) {
          return true;
        }
      }
      continue;
    }
    if (names_state(arg)) return true;
  }
  return false;
}

// Words that may stand before a test in the same simple command.
bool leads_a_test(const ShellWord& word) {
  static constexpr std::string_view kLeading[] = {"builtin", "command", "!",  "if", "then", "elif",      "else",
                                                  "while",   "until",   "do", "{",  "time", "nocorrect", "noglob"};
  return !word.quoted && std::ranges::find(kLeading, word.text) != std::end(kLeading);
}

// [[ a -eq b ]] evaluates both sides as arithmetic; -v NAME[...] evaluates the
// subscript, and a name the shell fills in may hold one.
bool test_evaluates(const SimpleCommand& command) {
  static constexpr std::array<std::string_view, 6> kArithmetic = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
  const auto& all = command.words;
  std::size_t start = 0;
  while (start < all.size() && leads_a_test(all[start])) ++start;
  const auto words = std::span(all).subspan(start);
  if (words.empty() || words[0].quoted) return false;
  const std::string_view first = words[0].text;
  const bool double_bracket = first == "[[";
  if (!double_bracket && first != "[" && first != "test") return false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k].text;
    if (w == "-v" && k + 1 < words.size() &&
        (words[k + 1].text.find('[') != std::string::npos || words[k + 1].expands)) {
      return true;
    }
    if (!double_bracket || std::ranges::find(kArithmetic, std::string_view(w)) == kArithmetic.end()) continue;
    const auto plain = [](const ShellWord& side) {
      std::string_view s = side.text;
      if (s.starts_with('-')) s.remove_prefix(1);
      return !side.expands && !s.empty() && std::ranges::all_of(s, is_ascii_digit);
    };
    if (k == 1 || k + 1 >= words.size() || !plain(words[k - 1]) || !plain(words[k + 1])) return true;
  }
  return false;
}

}  // namespace

bool is_shell_state_variable(std::string_view name) {
  if (name.empty()) return false;
  if (std::ranges::find(kStateVariables, name) != std::end(kStateVariables)) return true;
  if (std::ranges::any_of(kStateVariablePrefixes, [&](std::string_view p) { return name.starts_with(p); })) {
    return true;
  }
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::ranges::any_of(kStateVariableParts,
                             [&](std::string_view part) { return upper.find(part) != std::string::npos; });
}

// for NAME in, select NAME in, zsh's for A B (...) and foreach: each name is assigned.
bool loop_assigns_state(const SimpleCommand& command) {
  const auto& words = command.words;
  std::size_t k = 0;
  while (k < words.size() && leads_a_test(words[k])) ++k;
  if (k >= words.size() || words[k].quoted) return false;
  const std::string& keyword = words[k].text;
  // coproc NAME { ...; } sets the array NAME to the coprocess's descriptors.
  if (keyword == "coproc") return k + 1 < words.size() && names_state(words[k + 1]);
  if (keyword != "for" && keyword != "select" && keyword != "foreach") return false;
  for (++k; k < words.size() && words[k].text != "in" && words[k].text != "do"; ++k) {
    if (names_state(words[k])) return true;
  }
  return false;
}

// exec with redirections and no program redirects the shell's own descriptors
// for every later command; {NAME}>FILE keeps a descriptor open and sets NAME.
bool redirects_the_shell(const SimpleCommand& command, const CommandView& view) {
  if (command.redirections.empty()) return false;
  const bool bare_exec = view.name.empty() && std::ranges::find(view.wrappers, "exec") != view.wrappers.end();
  if (bare_exec) return true;
  return std::ranges::any_of(command.words, [](const ShellWord& word) {
    const std::string_view w = word.text;
    return !word.quoted && w.size() > 2 && w.front() == '{' && w.back() == '}' &&
           std::ranges::all_of(w.substr(1, w.size() - 2), is_name_char);
  });
}

bool changes_shell_state(const SimpleCommand& command, const CommandView& view) {
  if (test_evaluates(command) || loop_assigns_state(command) || redirects_the_shell(command, view)) return true;
  if (!command.words.empty() && !command.words[0].quoted && command.words[0].text == "function") return true;
  if (std::ranges::any_of(view.assignments, names_state)) return true;
  if (std::ranges::find(kVariableBuiltins, view.name) != std::end(kVariableBuiltins) &&
      variable_builtin_changes(view)) {
    return true;
  }
  // builtin and command run a builtin by its name: the one named decides.
  if (view.name == "builtin" || view.name == "command") return false;
  if (const StateBuiltin* row = find_state_builtin(view.name)) return !(row->bare_lists && view.args.empty());
  return print_queues_input(view);
}

namespace {

// The words of cd, pushd or popd after their options; none when an option is
// not one of theirs or rotates the stack (+N, -N).
std::optional<std::vector<ShellWord>> directory_operands(const CommandView& view, bool& physical, bool& no_move) {
  std::vector<ShellWord> operands;
  bool options_done = false;
  for (const auto& arg : view.args) {
    const std::string& w = arg.text;
    if (options_done || w == "-" || !w.starts_with('-') || arg.expands) {
      if (!options_done && w.starts_with('+') && w.size() > 1) return std::nullopt;
      operands.push_back(arg);
      options_done = true;  // bash and zsh take options only in front
      continue;
    }
    if (w == "--") {
      options_done = true;
      continue;
    }
    if (w.find_first_not_of("0123456789", 1) == std::string::npos) return std::nullopt;  // -N: a stack entry
    for (std::size_t k = 1; k < w.size(); ++k) {
      switch (w[k]) {
        case 'P':
          physical = true;
          break;
        case 'L':
          physical = false;
          break;
        case 'n':
          no_move = true;  // pushd -n, popd -n: the stack alone changes
          break;
        case 'e':
        case '@':
        case 'q':
        case 's':
          break;
        default:
          return std::nullopt;
      }
    }
  }
  return operands;
}

// A command word the shell may take as a directory to go to.
bool looks_like_directory(const ShellWord& word) {
  const std::string_view w = word.text;
  if (word.expands || word.globs) return false;
  return w == ".." || w == "." || w.ends_with('/') || w.starts_with("./") || w.starts_with("../") ||
         w.starts_with('/') || (word.tilde && (w == "~" || w.starts_with("~/")));
}

}  // namespace

DirectoryChange directory_change(const SimpleCommand& command, const CommandView& view) {
  using Kind = DirectoryChange::Kind;
  DirectoryChange change;
  if (view.name.empty()) return change;
  if (view.args.empty() && view.wrappers.empty() && !command.words.empty() &&
      looks_like_directory(command.words.back())) {
    const ShellWord& word = command.words.back();
    change.only_directory = true;
    if (word.tilde) {
      change.kind = Kind::kHome;
      change.target = word.text.size() > 1 ? word.text.substr(2) : std::string();
    } else {
      change.kind = Kind::kTo;
      change.target = word.text;
    }
    return change;
  }
  // fish walks its directory history; where it leads is not known here.
  if (view.name == "prevd" || view.name == "nextd" || view.name == "cdh") {
    change.kind = Kind::kUnknown;
    return change;
  }
  const bool cd = view.name == "cd" || view.name == "chdir";
  const bool pushd = view.name == "pushd";
  const bool popd = view.name == "popd";
  if (!cd && !pushd && !popd) return change;
  change.kind = Kind::kUnknown;
  bool no_move = false;
  const auto operands = directory_operands(view, change.physical, no_move);
  if (!operands) return change;
  if (no_move) {
    change.kind = Kind::kStays;
    return change;
  }
  if (popd) {
    if (operands->empty()) change.kind = Kind::kPop;
    return change;
  }
  change.pushes = pushd;
  if (operands->empty()) {
    // pushd alone swaps the top two entries of a stack not seen here.
    if (cd) change.kind = Kind::kHome;
    return change;
  }
  // Two operands: zsh replaces one part of the directory's name with another.
  if (operands->size() != 1) return change;
  const ShellWord& target = operands->front();
  if (target.globs || target.text.empty() || target.text == "-") return change;
  if (is_home_word(target) || (target.tilde && (target.text == "~" || target.text.starts_with("~/")))) {
    change.kind = Kind::kHome;
    const std::size_t slash = target.text.find('/');
    change.target = slash == std::string::npos ? std::string() : target.text.substr(slash + 1);
    return change;
  }
  if (target.expands || target.tilde) return change;  // ~user, ~+, ~-
  change.kind = Kind::kTo;
  change.target = target.text;
  return change;
}

}  // namespace velmora::common
