// Risk classification of shell command texts and tool calls. A single simple command is
// judged by its words; a text that chains, redirects or substitutes commands, or carries
// control characters (which the terminal's line editor acts on), is split into its simple
// commands and never ranks below Confirm.
#include "control/classify.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "control/catalogue.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

using common::json;

namespace {

constexpr std::array<std::string_view, 3> kPrivilegeWords = {"su", "sudo", "doas"};

constexpr std::array<std::string_view, 18> READ_ONLY_COMMANDS = {
    "ls",   "id",   "wc",   "pwd",  "cat",   "echo",  "date",  "head",     "tail",
    "true", "type", "uname", "false", "which", "printf", "whoami", "hostname", "printenv",
};

constexpr std::array<std::string_view, 10> BUILD_TEST_PREFIXES = {
    "npm test",    "npm run test", "npm run build", "npm run lint", "cargo test",
    "cargo build", "cargo clippy", "pytest",        "go test",      "dotnet test",
};

constexpr std::array<std::string_view, 3> kGitDestructive = {" push", " reset", " clean"};
constexpr std::array<std::string_view, 6> kGitChanging = {" commit", " checkout", " switch",
                                                          " merge",  " rebase",   " pull"};
constexpr std::array<std::string_view, 2> kContainerTools = {"docker ", "podman "};
constexpr std::array<std::string_view, 4> kContainerDestructive = {" rm", " rmi", "prune", "kill"};

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// Lenient UTF-8 decoding: a byte that does not start a valid sequence is taken alone.
CodePoint code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else {
    return {lead, 1};
  }
  if (at + length > text.size()) return {lead, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

std::string_view first_word(std::string_view trimmed) {
  std::size_t at = 0;
  while (at < trimmed.size()) {
    const CodePoint cp = code_point_at(trimmed, at);
    if (common::is_unicode_white_space(cp.value)) break;
    at += cp.length;
  }
  return trimmed.substr(0, at);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::ranges::find(words, word) != words.end();
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& fragments) {
  return std::ranges::any_of(fragments, [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return text.starts_with(p); });
}

// The class of one simple command, judged by its words alone.
RiskClass classify_simple(std::string_view command) {
  const std::string_view t = common::trim_view(command);
  if (t.empty()) return RiskClass::Read;
  if (terminal::is_dangerous_command(t)) return RiskClass::Destructive;
  if (is_one_of(first_word(t), kPrivilegeWords)) return RiskClass::Destructive;

  const std::string l = ascii_lower(t);
  if (l.starts_with("git ")) {
    if (contains_any(l, kGitDestructive)) return RiskClass::Destructive;
    if (contains_any(l, kGitChanging)) return RiskClass::Confirm;
    return RiskClass::Read;
  }
  if (starts_with_any(l, kContainerTools)) {
    return contains_any(l, kContainerDestructive) ? RiskClass::Destructive : RiskClass::Confirm;
  }
  if (is_one_of(first_word(l), READ_ONLY_COMMANDS)) return RiskClass::Read;
  if (starts_with_any(l, BUILD_TEST_PREFIXES)) return RiskClass::Safe;
  return RiskClass::Confirm;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Characters that make a text more than one simple command: control operators,
// redirections, substitutions and expansions.
bool is_compound(std::string_view text) {
  if (text.find_first_of(";&|<>`") != std::string_view::npos) return true;
  if (text.find("$(") != std::string_view::npos || text.find("${") != std::string_view::npos) return true;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = code_point_at(text, at);
    if (is_control(cp.value)) return true;
    at += cp.length;
  }
  return false;
}

enum class Quoting { Honoured, Ignored };

// Splits a text into the simple commands a shell would run, as far as a plain scanner can
// tell: at ; & | ( ) and backquotes outside quotes, at $( and backquotes inside double
// quotes, and at every control character whatever the quoting, since the line editor acts
// on those before the shell sees any quote. `balanced` tells whether every quote closed.
std::vector<std::string> split_simple_commands(std::string_view text, Quoting quoting, bool& balanced) {
  enum class State { Plain, Single, Double };
  struct Frame {
    State resume;
    bool backquote;
  };
  std::vector<std::string> commands(1);
  std::vector<Frame> frames;
  State state = State::Plain;
  const bool honour = quoting == Quoting::Honoured;

  auto split = [&] { commands.emplace_back(); };
  auto open_substitution = [&](bool backquote) {
    frames.push_back({state, backquote});
    state = State::Plain;
    split();
  };
  auto close_substitution = [&](bool backquote) {
    if (frames.empty() || frames.back().backquote != backquote) return false;
    state = frames.back().resume;
    frames.pop_back();
    split();
    return true;
  };

  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = code_point_at(text, at);
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    const char previous = at > 0 ? text[at - 1] : '\0';
    if (is_control(cp.value)) {
      state = State::Plain;
      frames.clear();
      split();
      at += cp.length;
      continue;
    }
    if (state == State::Single) {
      if (c == '\'') state = State::Plain;
      commands.back() += c;
      ++at;
      continue;
    }
    if (c == '\\' && honour && at + 1 < text.size() && !is_control(code_point_at(text, at + 1).value)) {
      commands.back().append(text.substr(at, 1 + code_point_at(text, at + 1).length));
      at += 1 + code_point_at(text, at + 1).length;
      continue;
    }
    if (c == '`') {
      if (!close_substitution(true)) open_substitution(true);
      ++at;
      continue;
    }
    if (c == '$' && next == '(') {
      commands.back() += c;
      open_substitution(false);
      at += 2;
      continue;
    }
    if (state == State::Double) {
      if (c == '"') state = State::Plain;
      commands.back() += c;
      ++at;
      continue;
    }
    // Plain text from here on.
    if (honour && c == '\'') {
      state = State::Single;
    } else if (honour && c == '"') {
      state = State::Double;
    } else if (c == ';' || c == '(' || c == ')') {
      if (c == '(') frames.push_back({State::Plain, false});
      if (c == ')' && close_substitution(false)) {
        ++at;
        continue;
      }
      split();
      ++at;
      continue;
    } else if (c == '|' && previous != '>') {  // ">|" is a redirection
      split();
      ++at;
      continue;
    } else if (c == '&' && previous != '>' && previous != '<' && next != '>') {  // ">&", "<&", "&>"
      split();
      ++at;
      continue;
    }
    commands.back().append(text.substr(at, cp.length));
    at += cp.length;
  }
  balanced = state == State::Plain && frames.empty();
  return commands;
}

// Words of the shell grammar that may stand before a simple command in a compound text.
constexpr std::array<std::string_view, 10> kLeadingReservedWords = {
    "!", "{", "if", "then", "else", "elif", "do", "while", "until", "time",
};

std::string_view without_reserved_words(std::string_view command) {
  std::string_view rest = common::trim_view(command);
  while (!rest.empty()) {
    const std::string_view word = first_word(rest);
    if (!is_one_of(word, kLeadingReservedWords)) break;
    rest = common::trim_view(rest.substr(word.size()));
  }
  return rest;
}

RiskClass highest_class(const std::vector<std::string>& commands) {
  RiskClass highest = RiskClass::Read;
  for (const auto& command : commands) {
    highest = std::max(highest, classify_simple(without_reserved_words(command)));
  }
  return highest;
}

// The text member a command tool sends to the shell: `first`, or `second` when the
// arguments lack `first`. Not a text, or missing: empty.
std::string_view command_member(const json& arguments, std::string_view first, std::string_view second) {
  if (!arguments.is_object()) return {};
  const std::string_view key = arguments.contains(first) ? first : second;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

}  // namespace

RiskClass classify_command(std::string_view command) {
  const std::string_view t = common::trim_view(command);
  if (!is_compound(t)) return classify_simple(t);

  // Rules such as the fork bomb span the operators, so the whole text is judged as well.
  RiskClass highest = terminal::is_dangerous_command(t) ? RiskClass::Destructive : RiskClass::Confirm;
  bool balanced = true;
  highest = std::max(highest, highest_class(split_simple_commands(t, Quoting::Honoured, balanced)));
  // An open quote may be closed by a later write, so its text may still run as commands.
  if (!balanced) {
    bool ignored = true;
    highest = std::max(highest, highest_class(split_simple_commands(t, Quoting::Ignored, ignored)));
  }
  return highest;
}

RiskClass call_risk_class(std::string_view tool, const json& arguments) {
  if (tool == "velmora_execute" || tool == "velmora_execute_background") {
    return classify_command(command_member(arguments, "command", "data"));
  }
  if (tool == "velmora_terminal_write") return classify_command(command_member(arguments, "data", "command"));
  if (tool == "velmora_dev_start" && arguments.is_object() && arguments.contains("command")) {
    return classify_command(command_member(arguments, "command", "command"));
  }
  return tool_risk_class(tool);
}

}  // namespace velmora::control
