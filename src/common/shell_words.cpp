// A shell reader for judging commands: enough of the POSIX and bash grammar to
// know which programs a text runs and with which words, never running anything.
#include "common/shell_words.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>

#include "common/options.hpp"
#include "common/text.hpp"

namespace velmora::common {
namespace {

// Ends a command whatever the quoting: the line editor acts on these first.
bool is_line_control(const LenientCodePoint& cp) {
  const char32_t c = cp.value;
  if (c == '\t') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool is_name_start(char c) { return c == '_' || is_ascii_letter(c); }
bool is_name_char(char c) { return is_name_start(c) || is_ascii_digit(c); }

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A word's text with, for each byte, whether it is unquoted: the "{", "}"
// and "," brace expansion acts on, and a "~" that tilde expansion reads after it.
struct BraceText {
  std::string text;
  std::vector<bool> syntax;
};

// More words than this from one word, or a word longer than this, are not
// followed here: each list is read in one pass over the word.
constexpr std::size_t kMaxBraceWords = 256;
constexpr std::size_t kMaxBraceText = 4096;

// {1..3}, {a..c}, {1..9..2}: the words of a sequence expression; none when the
// body is not one.
std::optional<std::vector<std::string>> brace_sequence(std::string_view body) {
  const std::size_t dots = body.find("..");
  if (dots == std::string_view::npos) return std::nullopt;
  const std::string_view from = body.substr(0, dots);
  std::string_view to = body.substr(dots + 2);
  long step = 1;
  if (const std::size_t more = to.find(".."); more != std::string_view::npos) {
    const std::string step_text(to.substr(more + 2));
    if (step_text.empty() || step_text.size() > 9) return std::nullopt;
    char* end = nullptr;
    step = std::labs(std::strtol(step_text.c_str(), &end, 10));
    if (*end != '\0' || step == 0) return std::nullopt;
    to = to.substr(0, more);
  }
  const auto number = [](std::string_view t) -> std::optional<long> {
    if (t.empty() || t.size() > 9) return std::nullopt;
    const std::string copy(t);
    char* end = nullptr;
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (*end != '\0') return std::nullopt;
    return value;
  };
  std::vector<std::string> words;
  const auto count_ok = [&](long a, long b) {
    return std::labs(b - a) / step + 1 <= static_cast<long>(kMaxBraceWords);
  };
  if (const auto a = number(from), b = number(to); a && b) {
    if (!count_ok(*a, *b)) return std::nullopt;
    for (long v = *a; *a <= *b ? v <= *b : v >= *b; v += *a <= *b ? step : -step) words.push_back(std::to_string(v));
    return words;
  }
  if (from.size() == 1 && to.size() == 1 && is_ascii_letter(from[0]) && is_ascii_letter(to[0])) {
    const long a = from[0], b = to[0];
    for (long v = a; a <= b ? v <= b : v >= b; v += a <= b ? step : -step) words.emplace_back(1, static_cast<char>(v));
    return words;
  }
  return std::nullopt;
}

// Brace expansion as bash, zsh and fish do it before any other expansion:
// "a{b,c}d" gives "abd" and "acd", lists nest, sequences count. Appends to
// `out`; false when the words would be too many.
bool expand_braces(const BraceText& word, std::vector<BraceText>& out) {
  const auto& t = word.text;
  const auto& syntax = word.syntax;
  for (std::size_t open = 0; open < t.size(); ++open) {
    if (t[open] != '{' || !syntax[open]) continue;
    std::size_t depth = 1;
    std::vector<std::size_t> commas;
    std::size_t close = open + 1;
    for (; close < t.size(); ++close) {
      if (!syntax[close]) continue;
      if (t[close] == '{') ++depth;
      if (t[close] == '}' && --depth == 0) break;
      if (t[close] == ',' && depth == 1) commas.push_back(close);
    }
    if (close >= t.size()) break;  // unclosed: no later brace closes either
    const auto piece = [&](std::size_t from, std::size_t to) {
      return BraceText{t.substr(from, to - from), std::vector<bool>(syntax.begin() + static_cast<std::ptrdiff_t>(from),
                                                                    syntax.begin() + static_cast<std::ptrdiff_t>(to))};
    };
    const BraceText pre = piece(0, open);
    const BraceText post = piece(close + 1, t.size());
    std::vector<BraceText> alternatives;
    if (!commas.empty()) {
      std::size_t from = open + 1;
      commas.push_back(close);
      for (const std::size_t comma : commas) {
        alternatives.push_back(piece(from, comma));
        from = comma + 1;
      }
    } else {
      const auto sequence = brace_sequence(std::string_view(t).substr(open + 1, close - open - 1));
      if (!sequence) continue;  // not a list: the braces stay as written
      for (const auto& value : *sequence) alternatives.push_back({value, std::vector<bool>(value.size(), false)});
    }
    for (const auto& alternative : alternatives) {
      BraceText joined = pre;
      joined.text += alternative.text;
      joined.syntax.insert(joined.syntax.end(), alternative.syntax.begin(), alternative.syntax.end());
      joined.text += post.text;
      joined.syntax.insert(joined.syntax.end(), post.syntax.begin(), post.syntax.end());
      if (!expand_braces(joined, out)) return false;
    }
    return true;
  }
  if (out.size() >= kMaxBraceWords) return false;
  out.push_back(word);
  return true;
}

class Parser {
 public:
  Parser(std::string_view text, ShellQuotes quotes, int depth = 0)
      : m_text(text), m_honour(quotes == ShellQuotes::kHonoured), m_depth(depth) {}

  ShellText run() {
    while (m_at < m_text.size()) step();
    if (m_quote != '\0') m_out.balanced = false;
    end_command(false);
    return std::move(m_out);
  }

 private:
  [[nodiscard]] char peek(std::size_t ahead = 1) const {
    return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0';
  }
  [[nodiscard]] LenientCodePoint code_point(std::size_t at) const { return decode_utf8_lenient(m_text, at); }

  void start_word() { m_in_word = true; }
  void append(std::string_view bytes) {
    start_word();
    m_word.text.append(bytes);
  }

  void end_word() {
    if (m_in_word) {
      if (m_redirection) {
        if (m_brace_list) m_word.globs = true;
        m_command.redirections.push_back({std::move(*m_redirection), std::move(m_word)});
        m_redirection.reset();
      } else if (m_brace_list) {
        push_brace_words();
      } else {
        m_command.words.push_back(std::move(m_word));
      }
    }
    m_word = ShellWord{};
    m_in_word = false;
    m_brace_depth = 0;
    m_brace_list = false;
    m_bracket_open = false;
    m_brace_syntax.clear();
  }

  // The words a brace list gives, each judged as the shell will see it; too
  // many, and the word stays one that may match anything.
  void push_brace_words() {
    BraceText whole{m_word.text, std::vector<bool>(m_word.text.size(), false)};
    for (const std::size_t at : m_brace_syntax) whole.syntax[at] = true;
    std::vector<BraceText> expanded;
    if (m_word.text.size() > kMaxBraceText || !expand_braces(whole, expanded)) {
      m_word.globs = true;
      m_command.words.push_back(std::move(m_word));
      return;
    }
    for (auto& piece : expanded) {
      // An unquoted empty word is dropped, as the shell drops it.
      if (piece.text.empty() && !m_word.quoted) continue;
      ShellWord word = m_word;
      word.tilde = m_word.tilde || (piece.text.starts_with('~') && !piece.syntax.empty() && piece.syntax[0]);
      word.text = std::move(piece.text);
      m_command.words.push_back(std::move(word));
    }
  }

  void end_command(bool pipe_next) {
    end_word();
    if (m_redirection) {
      m_command.redirections.push_back({std::move(*m_redirection), ShellWord{}});
      m_redirection.reset();
    }
    if (!m_command.words.empty() || !m_command.redirections.empty()) {
      m_command.piped_in = m_next_piped;
      m_out.commands.push_back(std::move(m_command));
    }
    m_command = SimpleCommand{};
    m_next_piped = pipe_next;
  }

  // The text of a substitution that opens just before `from`, up to its closing
  // `close` (nested parentheses and quotes skipped); m_at ends after it.
  std::string capture(std::size_t from, char close) {
    std::size_t depth = 1;
    std::size_t at = from;
    char quote = '\0';
    while (at < m_text.size()) {
      const char c = m_text[at];
      if (quote != '\0') {
        if (c == '\\' && quote == '"' && m_honour) {
          at += 2;
          continue;
        }
        if (c == quote) quote = '\0';
        ++at;
        continue;
      }
      if (c == '\\' && close != '`' && m_honour) {
        at += 2;
        continue;
      }
      if (close == '`') {
        if (c == '\\') {
          at += 2;
          continue;
        }
        if (c == '`') break;
        ++at;
        continue;
      }
      if (m_honour && (c == '\'' || c == '"')) {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
      ++at;
    }
    at = std::min(at, m_text.size());
    std::string inner(m_text.substr(from, at - from));
    if (at >= m_text.size()) {
      m_out.balanced = false;
      m_at = m_text.size();
    } else {
      m_at = at + 1;
    }
    return inner;
  }

  void substitution(std::size_t body, char close, std::string_view opener) {
    std::string inner = capture(body, close);
    start_word();
    expanded(false);
    m_word.text += opener;
    m_word.text += inner;
    m_word.text += close;
    m_out.substitutions.push_back(std::move(inner));
  }

  // What the shell fills in: outside double quotes bash and sh split it into
  // words and expand globs in it; "$@" splits even inside them.
  void expanded(bool splits_quoted) {
    m_word.expands = true;
    if (m_quote != '"' || splits_quoted) m_word.splits = true;
  }

  // $((...)): arithmetic, not a command; command substitutions inside it still run.
  void arithmetic() {
    m_at += 3;
    std::string inner = capture(m_at, ')');
    if (m_at < m_text.size() && m_text[m_at] == ')') {
      ++m_at;
    } else {
      m_out.balanced = false;
    }
    start_word();
    expanded(false);
    m_word.text += "$((";
    m_word.text += inner;
    m_word.text += "))";
    if (m_depth >= kMaxBraceDepth) {
      // Too deep to follow here: the caller reads the body as a text of its own.
      m_out.substitutions.push_back(std::move(inner));
      return;
    }
    ShellText nested = Parser(inner, m_honour ? ShellQuotes::kHonoured : ShellQuotes::kIgnored, m_depth + 1).run();
    for (auto& text : nested.substitutions) m_out.substitutions.push_back(std::move(text));
    if (!nested.balanced) m_out.balanced = false;
  }

  // ${...}: the body is kept as written; substitutions inside it still run.
  void parameter_braces() {
    std::size_t depth = 1;
    std::size_t at = m_at + 2;
    while (at < m_text.size() && depth > 0) {
      if (m_text[at] == '{') ++depth;
      if (m_text[at] == '}') --depth;
      ++at;
    }
    if (depth > 0) m_out.balanced = false;
    const std::string_view whole = m_text.substr(m_at, at - m_at);
    if (m_depth >= kMaxBraceDepth) {
      // Too deep to follow here: the caller reads the body as a text of its own.
      m_out.substitutions.emplace_back(whole.substr(2));
    } else {
      ShellText inner =
          Parser(whole.substr(2), m_honour ? ShellQuotes::kHonoured : ShellQuotes::kIgnored, m_depth + 1).run();
      for (auto& s : inner.substitutions) m_out.substitutions.push_back(std::move(s));
      if (!inner.balanced) m_out.balanced = false;
    }
    append(whole);
    expanded(whole.find('@') != std::string_view::npos);  // "${a[@]}", "${@}": one word each
    m_at = at;
  }

  // $'...': bash and zsh decode C escapes inside.
  void ansi_c_quote() {
    start_word();
    m_word.quoted = true;
    std::size_t at = m_at + 2;
    while (at < m_text.size() && m_text[at] != '\'') {
      const auto cp = code_point(at);
      if (is_line_control(cp)) break;
      if (m_text[at] != '\\' || at + 1 >= m_text.size()) {
        m_word.text.append(m_text.substr(at, cp.length));
        at += cp.length;
        continue;
      }
      const char e = m_text[at + 1];
      at += 2;
      auto number = [&](int base, std::size_t max_digits) {
        char32_t value = 0;
        std::size_t digits = 0;
        while (digits < max_digits && at < m_text.size()) {
          const int d = hex_digit(m_text[at]);
          if (d < 0 || d >= base) break;
          value = value * static_cast<char32_t>(base) + static_cast<char32_t>(d);
          ++at, ++digits;
        }
        return value;
      };
      switch (e) {
        case 'n':
          m_word.text += '\n';
          break;
        case 't':
          m_word.text += '\t';
          break;
        case 'r':
          m_word.text += '\r';
          break;
        case 'a':
          m_word.text += '\a';
          break;
        case 'b':
          m_word.text += '\b';
          break;
        case 'f':
          m_word.text += '\f';
          break;
        case 'v':
          m_word.text += '\v';
          break;
        case 'e':
        case 'E':
          m_word.text += '\x1b';
          break;
        case 'x':
          m_word.text += static_cast<char>(number(16, 2));
          break;
        case 'u':
          append_code_point(m_word.text, number(16, 4));
          break;
        case 'U':
          append_code_point(m_word.text, number(16, 8));
          break;
        case 'c':
          if (at < m_text.size()) m_word.text += static_cast<char>(m_text[at++] & 0x1F);
          break;
        default:
          if (e >= '0' && e <= '7') {
            --at;
            m_word.text += static_cast<char>(number(8, 3));
          } else {
            m_word.text += e;  // \\ \' \" \? and unknown escapes
          }
      }
    }
    if (at >= m_text.size() || m_text[at] != '\'') m_out.balanced = false;
    m_at = std::min(at + 1, m_text.size());
  }

  // A $ outside single quotes.
  void dollar() {
    const char next = peek();
    if (next == '(' && m_at + 2 < m_text.size() && m_text[m_at + 2] == '(') {
      arithmetic();
    } else if (next == '(') {
      m_at += 2;
      substitution(m_at, ')', "$(");
    } else if (next == '{') {
      parameter_braces();
    } else if (next == '\'' && m_honour && m_quote == '\0') {
      ansi_c_quote();
    } else if (next == '"' && m_honour && m_quote == '\0') {
      ++m_at;  // $"..." is a double-quoted text
    } else if (is_name_start(next)) {
      std::size_t end = m_at + 1;
      while (end < m_text.size() && is_name_char(m_text[end])) ++end;
      append(m_text.substr(m_at, end - m_at));
      expanded(false);
      m_at = end;
    } else if (next != '\0' && std::string_view("@*#?$!-0123456789").find(next) != std::string_view::npos) {
      append(m_text.substr(m_at, 2));
      expanded(next == '@');  // "$@": one word per argument
      m_at += 2;
    } else {
      append("$");
      ++m_at;
    }
  }

  void redirection() {
    // A word of digits written against the operator is its descriptor.
    if (m_in_word && !m_word.quoted && !m_word.text.empty() &&
        std::all_of(m_word.text.begin(), m_word.text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      m_word = ShellWord{};
      m_in_word = false;
    }
    end_word();
    static constexpr std::array<std::string_view, 12> kOperators = {"&>>", "<<<", "<<-", "&>", ">>", ">|",
                                                                    ">&",  "<<",  "<>",  "<&", ">",  "<"};
    const std::string_view rest = m_text.substr(m_at);
    for (const auto op : kOperators) {
      if (!rest.starts_with(op)) continue;
      if (m_redirection) m_command.redirections.push_back({std::move(*m_redirection), ShellWord{}});
      m_redirection = std::string(op);
      m_at += op.size();
      return;
    }
  }

  void step() {
    const auto cp = code_point(m_at);
    const char c = m_text[m_at];
    if (is_line_control(cp)) {
      // A line break inside quotes or a substitution still submits the line so far.
      if (m_quote != '\0') m_out.balanced = false;
      m_quote = '\0';
      end_command(false);
      m_at += cp.length;
      return;
    }
    if (m_honour && c == '\\') {
      backslash();
      return;
    }
    if (m_quote == '\'') {
      if (c == '\'') {
        m_quote = '\0';
      } else {
        append(m_text.substr(m_at, cp.length));
      }
      m_at += cp.length;
      return;
    }
    if (c == '`') {
      substitution(m_at + 1, '`', "`");
      return;
    }
    if (c == '$') {
      dollar();
      return;
    }
    if (m_quote == '"') {
      if (c == '"') {
        m_quote = '\0';
      } else {
        append(m_text.substr(m_at, cp.length));
      }
      m_at += cp.length;
      return;
    }
    plain(c, cp);
  }

  void backslash() {
    if (m_at + 1 >= m_text.size() || m_quote == '\'') {
      append("\\");
      ++m_at;
      return;
    }
    const auto next = code_point(m_at + 1);
    const char n = m_text[m_at + 1];
    if (n == '\n' || n == '\r') {  // line continuation: the shell joins the lines
      m_at += 2;
      if (n == '\r' && peek(0) == '\n') ++m_at;
      return;
    }
    if (is_line_control(next)) {
      append("\\");
      ++m_at;
      return;
    }
    if (m_quote == '"' && std::string_view("$`\"\\").find(n) == std::string_view::npos) {
      append("\\");
      ++m_at;
      return;
    }
    m_word.quoted = true;
    append(m_text.substr(m_at + 1, next.length));
    m_at += 1 + next.length;
  }

  void plain(char c, const LenientCodePoint& cp) {
    const char next = peek();
    if (c == ' ' || c == '\t' || is_unicode_white_space(cp.value)) {
      end_word();
      m_at += cp.length;
      return;
    }
    if (m_honour && (c == '\'' || c == '"')) {
      start_word();
      m_word.quoted = true;
      m_quote = c;
      ++m_at;
      return;
    }
    if ((c == '<' || c == '>') && next == '(') {
      m_at += 2;
      substitution(m_at, ')', c == '<' ? "<(" : ">(");
      return;
    }
    if (c == '<' || c == '>' || (c == '&' && next == '>')) {
      redirection();
      return;
    }
    if (c == '&' || c == '|' || c == ';') {
      const bool pipe = c == '|' && next != '|';
      end_command(pipe);
      m_at += (next == c || (c == '|' && next == '&') || (c == ';' && next == '&')) ? 2 : 1;
      return;
    }
    if (c == '(' || c == ')') {
      end_command(false);
      ++m_at;
      return;
    }
    if (c == '*' || c == '?') m_word.globs = true;
    if (c == '[') m_bracket_open = true;
    if (c == ']' && m_bracket_open) m_word.globs = true;
    if (c == '~' && !m_in_word) m_word.tilde = true;
    // zsh's =NAME is the path of the program NAME: a word the shell fills in.
    if (c == '=' && !m_in_word && (is_name_char(next) || next == '-' || next == '.')) m_word.expands = true;
    if (c == '{') ++m_brace_depth;
    if (c == '}' && m_brace_depth > 0) --m_brace_depth;
    if (m_brace_depth > 0 && (c == ',' || (c == '.' && next == '.'))) m_brace_list = true;
    if (c == '{' || c == '}' || c == ',' || c == '~') m_brace_syntax.push_back(m_word.text.size());
    append(m_text.substr(m_at, cp.length));
    m_at += cp.length;
  }

  static constexpr int kMaxBraceDepth = 8;

  std::string_view m_text;
  bool m_honour;
  int m_depth;
  std::size_t m_at = 0;
  ShellText m_out;
  SimpleCommand m_command;
  ShellWord m_word;
  bool m_in_word = false;
  char m_quote = '\0';
  std::optional<std::string> m_redirection;  // an operator waiting for its target word
  bool m_next_piped = false;
  std::size_t m_brace_depth = 0;
  bool m_brace_list = false;
  bool m_bracket_open = false;              // a "[" that a later "]" makes a glob
  std::vector<std::size_t> m_brace_syntax;  // where the word has unquoted braces, commas and tildes
};

// --- Commands behind wrappers ---------------------------------------------

struct WrapperRow {
  std::string_view name;
  std::string_view short_with_argument;  // option letters that take the next word
  std::array<std::string_view, 6> long_with_argument;
  std::size_t operands;    // words between the options and the command (timeout's duration)
  bool takes_assignments;  // NAME=VALUE words may follow the options
};

// Options that take an argument are listed so that the argument is not taken for
// the command; other options are skipped as flags.
constexpr WrapperRow kWrappers[] = {
    {"sudo", "ugCDhprtTU", {"--user", "--group", "--close-from", "--chdir", "--host", "--prompt"}, 0, true},
    {"doas", "uC", {}, 0, false},
    {"pkexec", "", {"--user"}, 0, false},
    {"env", "uCS", {"--unset", "--chdir", "--split-string"}, 0, true},
    {"nice", "n", {"--adjustment"}, 0, false},
    {"time", "fo", {"--format", "--output"}, 0, false},
    {"exec", "a", {}, 0, false},
    {"nohup", "", {}, 0, false},
    {"timeout", "sk", {"--signal", "--kill-after"}, 1, false},
    {"xargs",
     "adEILnPs",
     {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars", "--process-slot-var"},
     0,
     false},
    {"command", "", {}, 0, false},
    {"builtin", "", {}, 0, false},
    {"stdbuf", "ioe", {"--input", "--output", "--error"}, 0, false},
    {"ionice", "cnp", {"--class", "--classdata", "--pid"}, 0, false},
    {"chrt", "TPD", {"--sched-runtime", "--sched-period", "--sched-deadline"}, 1, false},
    {"taskset", "", {}, 1, false},
    {"setsid", "", {}, 0, false},
    {"nocorrect", "", {}, 0, false},
    {"noglob", "", {}, 0, false},
    {"unbuffer", "", {}, 0, false},
    {"caffeinate", "tw", {}, 0, false},
    {"flock", "wE", {"--timeout", "--conflict-exit-code"}, 1, false},
    {"chroot", "", {"--userspec", "--groups"}, 1, false},
    {"strace", "abeEIopPsSuUX", {}, 0, false},
    {"busybox", "", {}, 0, false},
    {"toybox", "", {}, 0, false},
};

constexpr std::array<std::string_view, 16> kReservedWords = {
    "!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "esac", "[[", "]]", "select",
};

// Programs that run their arguments, or a text among them, as a command of
// their own: in a sandbox or namespace, as another user, on another host, in a
// terminal multiplexer. Their option tables are many and change, so every word
// that could start the command is read as if it did.
constexpr std::string_view kCommandRunners[] = {
    "script",
    "run0",
    "eatmydata",
    "faketime",
    "systemd-inhibit",
    "hyperfine",
    "nsjail",
    "minijail0",
    "sudo-rs",
    "unshare",
    "nsenter",
    "systemd-run",
    "chpst",
    "firejail",
    "bwrap",
    "ssh",
    "setpriv",
    "sg",
    "cgexec",
    "prlimit",
    "numactl",
    "proot",
    "fakeroot",
    "fakechroot",
    "xvfb-run",
    "dbus-run-session",
    "dbus-launch",
    "flatpak-spawn",
    "schroot",
    "lxc-attach",
    "ltrace",
    "valgrind",
    "gdb",
    "catchsegv",
    "torsocks",
    "proxychains",
    "proxychains4",
    "tsocks",
    "sshpass",
    "mosh",
    "tmux",
    "screen",
    "expect",
    "rlwrap",
    "entr",
    "parallel",
    "sem",
    "machinectl",
    "systemd-nspawn",
    "toolbox",
    "distrobox-enter",
    "nix-shell",
    "aa-exec",
    "sandbox-exec",
    "rsh",
    "dtach",
    "abduco",
    "nq",
    "tsp",
    "daemonize",
    "start-stop-daemon",
    "xterm",
    "konsole",
    "gnome-terminal",
    "kitty",
    "alacritty",
    "setarch",
    "capsh",
    "run-one",
    "lckdo",
};

// Words a runner is given beyond which it is not read word by word.
constexpr std::size_t kMaxRunnerWords = 32;

const WrapperRow* find_wrapper(std::string_view program) {
  for (const auto& row : kWrappers) {
    if (row.name == program) return &row;
  }
  return nullptr;
}

std::string join_texts(std::span<const ShellWord> words) {
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word.text;
  }
  return joined;
}

bool any_expands(std::span<const ShellWord> words) {
  return std::ranges::any_of(words, [](const ShellWord& w) { return w.expands; });
}

// A word written back so that a second reading gives the same word.
std::string requote(const ShellWord& word) {
  static constexpr std::string_view kSafe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:=+,@%-";
  const std::string_view text = word.text;
  const std::string_view body = word.tilde ? text.substr(1) : text;
  if (!text.empty() && (word.tilde || text.front() != '~') && body.find_first_not_of(kSafe) == std::string_view::npos) {
    return std::string(text);
  }
  return shell_quote(text);
}

bool stdin_feeds(const SimpleCommand& command) {
  if (command.piped_in) return true;
  return std::ranges::any_of(command.redirections, [](const ShellRedirection& r) {
    return r.op == "<<" || r.op == "<<-" || r.op == "<<<" ||
           (r.op == "<" && (r.target.expands || r.target.text == "/dev/stdin"));
  });
}

// fish takes every -c and -C (--init-command) it is given, wherever the cluster
// puts them, and runs them all; its options stop at the first operand, the script.
const OptionSpec& fish_options() {
  static const OptionSpec kSpec = {
      .short_flags = "hPilNnv",
      .short_with_value = "cCpdfDo",
      .long_flags = {"--help", "--private", "--interactive", "--login", "--no-config", "--no-execute", "--version",
                     "--print-rusage-self", "--print-debug-categories"},
      .long_with_value = {"--command", "--init-command", "--profile", "--profile-startup", "--debug", "--features",
                          "--debug-output", "--debug-stack-frames"},
      .permute = false,
  };
  return kSpec;
}

void read_fish(CommandView& view, const SimpleCommand& command) {
  const auto& args = view.args;
  const auto read = read_options(fish_options(), args);
  if (!read) {
    view.opaque = true;  // an option not known here may carry code
    return;
  }
  bool inline_code = false;
  for (const auto& option : read->options) {
    if (option.name != "-c" && option.name != "--command" && option.name != "-C" && option.name != "--init-command") {
      continue;
    }
    if (args[option.word].expands) view.opaque = true;
    view.inline_code.push_back(*option.value);
    inline_code = inline_code || option.name == "-c" || option.name == "--command";
  }
  if (inline_code) return;
  const bool no_script = read->operands.empty() || args[read->operands.front()].text == "/dev/stdin";
  if (!no_script && args[read->operands.front()].splits) view.opaque = true;  // fish <(curl ...)
  if (no_script && stdin_feeds(command)) view.opaque = true;
}

// bash -c TEXT, sh -c, zsh -c, fish -c / --command, pwsh -Command, cmd /c.
void read_shell(CommandView& view, const SimpleCommand& command) {
  const auto& args = view.args;
  const bool windows = view.name == "cmd" || view.name == "cmd.exe";
  const bool powershell = view.name.starts_with("pwsh") || view.name.starts_with("powershell");
  if (windows || powershell) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string lower = ascii_lower(args[i].text);
      if (lower.starts_with("-e") && powershell && lower != "-executionpolicy") {
        view.opaque = true;  // -EncodedCommand
        return;
      }
      if (lower == "/c" || lower == "/k" || lower == "-c" || lower == "-command") {
        const auto rest = std::span(args).subspan(i + 1);
        if (any_expands(rest)) view.opaque = true;
        view.inline_code.push_back(join_texts(rest));
        return;
      }
    }
    return;
  }
  if (view.name == "fish") {
    read_fish(view, command);
    return;
  }
  bool inline_flag = false;
  bool from_stdin = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (w == "--" || w == "-") {
      ++i;
      break;
    }
    if (w.starts_with("--")) {
      if (w == "--command" || w == "--init-command") {
        inline_flag = true;
        continue;
      }
      if (w.starts_with("--command=") || w.starts_with("--init-command=")) {
        const std::string code = w.substr(w.find('=') + 1);
        if (args[i].expands) view.opaque = true;
        view.inline_code.push_back(code);
        continue;
      }
      if (w == "--rcfile" || w == "--init-file" || w == "--emulate") ++i;  // zsh --emulate sh
      continue;
    }
    if (!(w.starts_with('-') || w.starts_with('+'))) break;
    if (w.find('c') != std::string::npos) inline_flag = true;
    if (w.find('s') != std::string::npos) from_stdin = true;
    if (w.find('o') != std::string::npos || w.find('O') != std::string::npos) ++i;  // -o option-name
  }
  if (inline_flag) {
    if (i >= args.size()) return;
    if (args[i].expands) view.opaque = true;
    view.inline_code.push_back(args[i].text);
    return;
  }
  const bool no_script = i >= args.size() || args[i].text == "/dev/stdin";
  if (i < args.size() && args[i].expands && !args[i].quoted) view.opaque = true;  // bash <(curl ...)
  if ((from_stdin || no_script) && stdin_feeds(command)) view.opaque = true;
}

struct InterpreterRow {
  std::string_view name;
  std::string_view inline_flags;  // short options whose value is program text
  std::string_view module_flags;  // short options naming a module to run as the program
};

constexpr InterpreterRow kInterpreters[] = {
    {"python", "c", "m"}, {"pypy", "c", "m"},     {"perl", "eE", ""},   {"ruby", "e", ""},    {"node", "ep", ""},
    {"nodejs", "ep", ""}, {"bun", "ep", ""},      {"deno", "", ""},     {"php", "rBRFE", ""}, {"lua", "e", ""},
    {"luajit", "e", ""},  {"osascript", "e", ""}, {"rscript", "e", ""}, {"tclsh", "", ""},    {"wish", "", ""},
    {"julia", "eE", ""},  {"groovy", "e", ""},    {"elixir", "e", ""},  {"racket", "e", ""},  {"guile", "c", ""},
    {"dc", "e", ""},      {"gnuplot", "e", ""},   {"r", "e", ""},       {"jshell", "", ""},
};

// Version suffixes: python3, python3.12, perl5.36, lua5.4.
std::string_view interpreter_base(std::string_view name) {
  const std::size_t end = name.find_last_not_of("0123456789.");
  return end == std::string_view::npos ? name : name.substr(0, end + 1);
}

const InterpreterRow* find_interpreter(std::string_view name) {
  const std::string_view base = interpreter_base(name);
  for (const auto& row : kInterpreters) {
    if (row.name == base) return &row;
  }
  return nullptr;
}

// python -c, perl -e, ruby -e, node -e: code in another language, not read here;
// a program read from a pipe or a download is not read either.
void read_interpreter(CommandView& view, const SimpleCommand& command) {
  static constexpr std::array<std::string_view, 5> kInlineLong = {"--eval", "--print", "--command", "--execute",
                                                                  "eval"};
  const InterpreterRow* row = find_interpreter(view.name);
  bool script = false;
  for (const auto& word : view.args) {
    const std::string& w = word.text;
    if (w == "-") break;
    const std::string_view name = std::string_view(w).substr(0, w.find('='));
    if (std::ranges::find(kInlineLong, name) != kInlineLong.end()) {
      view.opaque = true;  // node --eval, deno eval
      return;
    }
    if (!w.starts_with('-')) {
      if (word.expands && !word.quoted) view.opaque = true;  // python3 <(curl ...)
      script = w != "/dev/stdin";
      break;
    }
    if (w.starts_with("--")) continue;
    if (w.find_first_of(row->inline_flags) != std::string::npos) {
      view.opaque = true;
      return;
    }
    if (!row->module_flags.empty() && w.find_first_of(row->module_flags) != std::string::npos) {
      script = true;
      break;
    }
  }
  if (!script && stdin_feeds(command)) view.opaque = true;
}

// Expression words of find that select nothing away: with only these in front,
// an action applies to every path under the starting points.
bool find_keeps_everything(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kWords = {
      "-depth", "-xdev", "-mount", "-noleaf", "-ignore_readdir_race", "-mindepth", "-maxdepth", "-d", "-follow"};
  return std::ranges::find(kWords, word) != kWords.end() ||
         word.find_first_not_of("0123456789") == std::string_view::npos;
}

// find PATH... EXPRESSION: the commands of -exec, -execdir, -ok and -okdir. While
// nothing in front of them filters, {} stands for every path found, the starting
// points among them.
void read_find(CommandView& view) {
  const auto& args = view.args;
  std::vector<std::string> starts;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (w.starts_with('-') || w == "(" || w == "!" || w == ",") break;
    starts.push_back(requote(args[i]));
  }
  if (starts.empty()) starts.emplace_back(".");
  bool filtered = false;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") {
      filtered = filtered || !find_keeps_everything(w);
      continue;
    }
    std::string code;
    for (++i; i < args.size() && args[i].text != ";" && args[i].text != "+"; ++i) {
      if (!code.empty()) code += ' ';
      if (args[i].text.find("{}") == std::string::npos || filtered) {
        code += requote(args[i]);
        continue;
      }
      for (std::size_t s = 0; s < starts.size(); ++s) {
        if (s > 0) code += ' ';
        code += starts[s];
      }
    }
    view.inline_code.push_back(std::move(code));
  }
}

}  // namespace

ShellText parse_shell_text(std::string_view text, ShellQuotes quotes) { return Parser(text, quotes).run(); }

bool is_assignment_word(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  std::string_view name = word.substr(0, equals);
  if (name.ends_with('+')) name.remove_suffix(1);  // NAME+=VALUE appends
  return !name.empty() && is_name_start(name[0]) && std::ranges::all_of(name, is_name_char);
}

CommandContext home_command_context() {
  CommandContext context;
  if (const char* home = std::getenv("HOME")) context.home = home;
  return context;
}

bool is_system_program_path(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kDirectories = {"/bin",
                                                                   "/usr/bin",
                                                                   "/usr/local/bin",
                                                                   "/sbin",
                                                                   "/usr/sbin",
                                                                   "/usr/local/sbin",
                                                                   "/opt/homebrew/bin",
                                                                   "/snap/bin",
                                                                   "/run/current-system/sw/bin"};
  if (!word.starts_with('/')) return false;
  const std::size_t slash = word.find_last_of('/');
  const std::string_view name = word.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  // Written without empty, "." or ".." parts, so the directory is the one named.
  const std::string_view directory = word.substr(0, slash);
  if (directory.find("//") != std::string_view::npos || directory.find("/.") != std::string_view::npos) return false;
  return std::ranges::find(kDirectories, directory) != kDirectories.end();
}

std::string_view program_basename(std::string_view word) {
  const std::size_t slash = word.find_last_of('/');
  if (slash == std::string_view::npos || slash + 1 == word.size()) return word;
  return word.substr(slash + 1);
}

bool is_shell_program(std::string_view name) {
  static constexpr std::array<std::string_view, 17> kShells = {
      "sh",  "bash", "dash",  "zsh",  "ksh",      "mksh",       "fish",           "csh", "tcsh",
      "ash", "yash", "rbash", "pwsh", "pwsh.exe", "powershell", "powershell.exe", "cmd",
  };
  return std::ranges::find(kShells, name) != kShells.end() || name == "cmd.exe";
}

bool is_interpreter_program(std::string_view name) { return find_interpreter(name) != nullptr; }

namespace {

// Each word that could start the runner's command, and the text after each
// option letter (script -qc'TEXT'), read as a command text: both as the words
// are (what exec would run) and joined as a remote or -c shell reads them.
// The index of the host word of a remote shell (ssh -p 22 HOST COMMAND...),
// which names a machine, not a command; past the end when there is none.
std::size_t remote_host_word(const CommandView& view) {
  static constexpr std::array<std::string_view, 3> kRemoteShells = {"ssh", "mosh", "rsh"};
  if (std::ranges::find(kRemoteShells, view.name) == kRemoteShells.end()) return view.args.size();
  static constexpr std::string_view kWithValue = "BbcDEeFIiJLlmOoPpQRSWw";
  const auto& args = view.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (w == "--") return i + 1;
    if (!w.starts_with('-') || w.size() < 2) return i;
    if (!w.starts_with("--") && kWithValue.find(w.back()) != std::string_view::npos) ++i;
  }
  return args.size();
}

void read_runner(CommandView& view) {
  const auto& args = view.args;
  const std::size_t host = remote_host_word(view);
  bool expands = false;
  for (std::size_t k = 0; k < args.size(); ++k) expands = expands || (k != host && args[k].expands);
  if (args.size() > kMaxRunnerWords || expands) {
    view.opaque = true;
    return;
  }
  const auto add = [&](std::string code) {
    if (std::ranges::find(view.inline_code, code) == view.inline_code.end())
      view.inline_code.push_back(std::move(code));
  };
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k].text;
    // ssh -o ProxyCommand=TEXT, --command=TEXT
    if (const std::size_t equals = w.find('='); equals != std::string::npos) add(w.substr(equals + 1));
    if (w.starts_with('-')) {
      for (std::size_t at = 1; at < std::min<std::size_t>(w.size(), 8); ++at) {
        if (w[at] != '-') add(w.substr(at));
      }
      continue;
    }
    // A remote shell's option values come before its host; its command after.
    // ssh -o takes "Keyword value" as well as "Keyword=value": ProxyCommand CMD.
    if (k <= host && host < args.size()) {
      const std::size_t blank = w.find_first_of(" \t");
      if (blank != std::string::npos) add(std::string(trim_view(std::string_view(w).substr(blank))));
      continue;
    }
    const auto rest = std::span(args).subspan(k);
    add(join_texts(rest));
    std::string quoted;
    for (const auto& word : rest) quoted += (quoted.empty() ? "" : " ") + requote(word);
    add(std::move(quoted));
  }
}

// --- Inline programs of awk and sed -----------------------------------------

// An awk string literal from just after its opening quote; `at` ends after the
// closing quote. Escapes are kept but for \" and \\, enough to read a command.
std::string awk_string(std::string_view text, std::size_t& at) {
  std::string value;
  while (at < text.size() && text[at] != '"') {
    if (text[at] == '\\' && at + 1 < text.size()) {
      const char e = text[at + 1];
      value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      at += 2;
      continue;
    }
    value += text[at++];
  }
  ++at;
  return value;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\\')) ++at;
  return at;
}

// awk runs commands through system(), "cmd" | getline, print | "cmd" and
// gawk's |& coprocess, and loads code with @load. Literal commands are followed;
// a command built at run time cannot be read.
void read_awk_program(CommandView& view, std::string_view program) {
  bool operand = false;  // the last token ends an expression, so "/" divides
  std::optional<std::string> last_string;
  const auto is_ident = [](char c) { return c == '_' || is_ascii_letter(c) || is_ascii_digit(c); };
  for (std::size_t at = 0; at < program.size();) {
    const char c = program[at];
    if (c == '#') {
      while (at < program.size() && program[at] != '\n') ++at;
      continue;
    }
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    if (c == '"') {
      ++at;
      last_string = awk_string(program, at);
      operand = true;
      continue;
    }
    const bool was_string = last_string.has_value();
    std::optional<std::string> string_before;
    string_before.swap(last_string);
    if (c == '/' && !operand) {
      for (++at; at < program.size() && program[at] != '/' && program[at] != '\n'; ++at) {
        if (program[at] == '\\') ++at;
      }
      ++at;
      operand = true;
      continue;
    }
    if (c == '_' || is_ascii_letter(c) || c == '@') {
      const std::size_t start = at;
      for (++at; at < program.size() && is_ident(program[at]); ++at) {
      }
      const std::string_view word = program.substr(start, at - start);
      if (word == "@load" || word == "@include") view.opaque = true;
      if (word == "getline") {
        // getline [VAR] < FILE reads a file the program names: not read here.
        std::size_t k = skip_blanks(program, at);
        while (k < program.size() && (is_ident(program[k]) || program[k] == '$')) ++k;
        k = skip_blanks(program, k);
        if (k < program.size() && program[k] == '<') view.opaque = true;
      }
      if (word == "system") {
        std::size_t k = skip_blanks(program, at);
        if (k < program.size() && program[k] == '(') k = skip_blanks(program, k + 1);
        if (k < program.size() && program[k] == '"') {
          ++k;
          std::string command = awk_string(program, k);
          k = skip_blanks(program, k);
          if (k < program.size() && program[k] == ')') {
            view.inline_code.push_back(std::move(command));
            continue;
          }
        }
        view.opaque = true;
      }
      operand = true;
      continue;
    }
    if (c == '|' && at + 1 < program.size() && program[at + 1] == '|') {
      at += 2;
      operand = false;
      continue;
    }
    if (c == '|') {
      at += at + 1 < program.size() && program[at + 1] == '&' ? 2 : 1;
      const std::size_t k = skip_blanks(program, at);
      if (program.substr(k).starts_with("getline")) {
        // "cmd" | getline: the command is what came before.
        if (was_string && string_before) {
          view.inline_code.push_back(*string_before);
        } else {
          view.opaque = true;
        }
        operand = false;
        continue;
      }
      // print | "cmd": the command is a literal only when nothing joins onto it.
      std::size_t end = k;
      if (end < program.size() && program[end] == '"') {
        ++end;
        std::string command = awk_string(program, end);
        end = skip_blanks(program, end);
        if (end >= program.size() || std::string_view(";}\n)").find(program[end]) != std::string_view::npos) {
          // The command reads what awk prints: a shell there runs it, and
          // every command of a list or group may read it.
          if (command.find_first_of(";&|(){}`$\n") != std::string::npos) view.opaque = true;
          view.inline_code.push_back("true | " + command);
          at = end;
          operand = true;
          continue;
        }
      }
      view.opaque = true;
      operand = false;
      continue;
    }
    operand = is_ascii_digit(c) || c == ')' || c == ']' || c == '$';
    ++at;
  }
}

// gawk's options (mawk's and busybox's are among them). The program text comes
// from -e, from a file with -f or -E, or else from the first operand; options
// stop at the first operand.
const OptionSpec& awk_options() {
  static const OptionSpec kSpec = {
      .short_flags = "bcCghIkMnNOPrsStVY",
      .short_with_value = "efvFEilW",
      .short_optional = "dDLop",
      .long_flags = {"--characters-as-bytes", "--traditional", "--copyright", "--gen-pot", "--help", "--trace", "--csv",
                     "--bignum", "--use-lc-numeric", "--non-decimal-data", "--optimize", "--posix", "--re-interval",
                     "--no-optimize", "--sandbox", "--lint-old", "--version"},
      .long_with_value = {"--assign", "--field-separator", "--file", "--source", "--exec", "--include", "--load"},
      .long_optional = {"--dump-variables", "--debug", "--lint", "--pretty-print", "--profile"},
      .permute = false,
  };
  return kSpec;
}

// mawk's and gawk's -W settings that load no code: -W version, -W interactive.
bool is_plain_awk_setting(std::string_view value) {
  static constexpr std::string_view kPlain[] = {"version",     "usage",   "help",   "interactive",
                                                "posix_space", "sprintf", "random", "dump"};
  const std::string_view name = value.substr(0, value.find('='));
  return std::ranges::find(kPlain, name) != std::end(kPlain);
}

void read_awk(CommandView& view) {
  const auto& args = view.args;
  const auto read = read_options(awk_options(), args);
  if (!read) {
    view.opaque = true;  // an option not known here may name code
    return;
  }
  bool program_given = false;
  const auto program = [&](const ShellWord& word, std::string_view text) {
    program_given = true;
    if (word.expands) view.opaque = true;
    read_awk_program(view, text);
  };
  for (const auto& option : read->options) {
    const std::string_view name = option.name;
    if (name == "-e" || name == "--source") program(args[option.word], *option.value);
    // A program file runs as written: not read here, and not a read.
    if (name == "-f" || name == "--file" || name == "-E" || name == "--exec") program_given = true;
    // A shared library's code, or -W naming a long option that loads code (-W exec=FILE, -W source=TEXT).
    if (name == "-l" || name == "--load" || (name == "-W" && !is_plain_awk_setting(*option.value))) {
      view.opaque = true;
    }
  }
  if (!program_given && !read->operands.empty())
    program(args[read->operands.front()], args[read->operands.front()].text);
}

// One GNU sed script: e runs a command (or the pattern space), s///e runs the
// pattern space, r and R read a file the script names. A command not known
// here is not read.
void read_sed_script(CommandView& view, std::string_view script) {
  std::size_t at = 0;
  const auto rest_of_line = [&]() {
    const std::size_t end = std::min(script.find('\n', at), script.size());
    const std::string_view line = script.substr(at, end - at);
    at = end;
    return trim_view(line);
  };
  const auto delimited = [&](char delimiter) {
    while (at < script.size() && script[at] != delimiter && script[at] != '\n') {
      if (script[at] == '\\') ++at;
      ++at;
    }
    ++at;
  };
  const auto to_separator = [&]() {
    while (at < script.size() && script[at] != ';' && script[at] != '\n' && script[at] != '}') ++at;
  };
  const auto address = [&]() {
    if (at < script.size() && (is_ascii_digit(script[at]) || script[at] == '+' || script[at] == '~')) {
      ++at;
      while (at < script.size() && (is_ascii_digit(script[at]) || script[at] == '~')) ++at;
    } else if (at < script.size() && script[at] == '$') {
      ++at;
    } else if (at < script.size() && (script[at] == '/' || script[at] == '\\')) {
      const char delimiter = script[at] == '\\' && at + 1 < script.size() ? script[++at] : '/';
      ++at;
      delimited(delimiter);
      while (at < script.size() && (script[at] == 'I' || script[at] == 'M')) ++at;
    }
  };
  while (at < script.size()) {
    const char c = script[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '}') {
      ++at;
      continue;
    }
    if (c == '#') {
      rest_of_line();
      continue;
    }
    address();
    at = skip_blanks(script, at);
    if (at < script.size() && script[at] == ',') {
      at = skip_blanks(script, at + 1);
      address();
    }
    while (at < script.size() && (script[at] == '!' || script[at] == ' ' || script[at] == '\t')) ++at;
    if (at >= script.size()) return;
    const char command = script[at++];
    switch (command) {
      case '{':
      case '}':
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F':
        break;
      case 'l':
      case 'q':
      case 'Q':
      case 'L':
      case ':':
      case 'b':
      case 't':
      case 'T':
      case 'v':
        to_separator();
        break;
      case 'a':
      case 'i':
      case 'c':
        while (at < script.size()) {
          const std::size_t end = std::min(script.find('\n', at), script.size());
          const bool continued = end > at && script[end - 1] == '\\';
          at = end + 1;
          if (!continued) break;
        }
        break;
      case 'w':
      case 'W':
        rest_of_line();
        break;
      case 'e': {
        const std::string_view text = rest_of_line();
        if (text.empty()) {
          view.opaque = true;  // runs the pattern space
        } else {
          view.inline_code.emplace_back(text);
        }
        break;
      }
      case 's':
      case 'y': {
        if (at >= script.size()) return;
        const char delimiter = script[at++];
        if (delimiter == '\n' || delimiter == '\\') {
          view.opaque = true;
          return;
        }
        delimited(delimiter);
        delimited(delimiter);
        while (command == 's' && at < script.size() &&
               std::string_view(";\n} \t#").find(script[at]) == std::string_view::npos) {
          const char flag = script[at++];
          if (flag == 'e') view.opaque = true;
          if (flag == 'w') {
            rest_of_line();
            break;
          }
          if (std::string_view("gpiImM0123456789").find(flag) == std::string_view::npos) view.opaque = true;
        }
        break;
      }
      default:
        view.opaque = true;  // r, R (a file the script reads) and anything not known here
        return;
    }
  }
}

// GNU sed's options; like other GNU programs it takes them after operands too.
// The script comes from -e and -f, or else from the first operand.
const OptionSpec& sed_options() {
  static const OptionSpec kSpec = {
      .short_flags = "bnrsuzE",
      .short_with_value = "efl",
      .short_optional = "i",
      .long_flags = {"--quiet", "--silent", "--debug", "--posix", "--regexp-extended", "--separate", "--sandbox",
                     "--unbuffered", "--null-data", "--zero-terminated", "--follow-symlinks", "--binary", "--help",
                     "--version"},
      .long_with_value = {"--expression", "--file", "--line-length"},
      .long_optional = {"--in-place"},
  };
  return kSpec;
}

void read_sed(CommandView& view) {
  const auto& args = view.args;
  const auto read = read_options(sed_options(), args);
  if (!read) {
    view.opaque = true;  // an option not known here may carry a script
    return;
  }
  bool script_given = false;
  const auto script = [&](const ShellWord& word, std::string_view text) {
    script_given = true;
    if (word.expands) view.opaque = true;
    read_sed_script(view, text);
  };
  for (const auto& option : read->options) {
    if (option.name == "-e" || option.name == "--expression") script(args[option.word], *option.value);
    if (option.name == "-f" || option.name == "--file") script_given = true;  // a script file: run, not read here
  }
  if (!script_given && !read->operands.empty()) script(args[read->operands.front()], args[read->operands.front()].text);
}

// --- Editors and pagers: options that take a command ---------------------------

// vim's family runs ex commands from -c, --cmd and +CMD, and script files from
// -S, -u and -s; an ex command can run the shell, so any of them is opaque.
constexpr std::string_view kVimFamily[] = {
    "vim",      "vi",   "nvim",  "ex",   "view",  "vimdiff",   "nvimdiff", "gvim",    "gview",    "gex",
    "gvimdiff", "rvim", "rview", "evim", "eview", "vim.basic", "vim.tiny", "vim.nox", "vim.gtk3", "vim.gtk"};
// Short options of vim that neither take a value nor run anything: modes,
// read-only, restricted, binary, diff, window counts (-o2) and the like.
constexpr std::string_view kVimPlainLetters = "eERZmMbClLNnrydgfvAHFoOpXh0123456789";
constexpr std::string_view kVimExPlainLetters = "eERZmMbClLNnrydgfvAHFoOpXh0123456789s";
constexpr std::string_view kVimPlainLong[] = {"--clean",   "--noplugin", "--not-a-term", "--ttyfail", "--headless",
                                              "--literal", "--nofork",   "--version",    "--help",    "--embed"};

// emacs runs Lisp from --eval, -l, -f, --script and the like, which can run the shell.
constexpr std::string_view kEmacsFamily[] = {"emacs", "emacs-nox", "emacs-gtk", "emacsclient", "xemacs"};
constexpr std::string_view kEmacsPlain[] = {"-nw",
                                            "--no-window-system",
                                            "-q",
                                            "--no-init-file",
                                            "-Q",
                                            "--quick",
                                            "--batch",
                                            "-batch",
                                            "--no-site-file",
                                            "--no-splash",
                                            "--no-desktop",
                                            "--version",
                                            "--help",
                                            "-t",
                                            "--tty",
                                            "-c",
                                            "--create-frame",
                                            "-n",
                                            "--no-wait"};

// Variables whose value a program reads as its own commands or options, or as
// where to load them from: VIMINIT holds ex commands, LESS holds +CMD.
constexpr std::string_view kVimCodeVariables[] = {"VIMINIT",    "EXINIT",          "GVIMINIT", "VIM",
                                                  "VIMRUNTIME", "XDG_CONFIG_HOME", "HOME"};
constexpr std::string_view kEmacsCodeVariables[] = {"EMACSLOADPATH", "EMACSDATA", "EMACSPATH", "HOME"};
constexpr std::string_view kManCodeVariables[] = {"MANOPT", "BROWSER", "MANPATH"};
constexpr std::string_view kLessCodeVariables[] = {"LESSKEY",        "LESSKEYIN",        "LESSKEY_CONTENT",
                                                   "LESSKEY_SYSTEM", "LESSKEYIN_SYSTEM", "LESSEDIT",
                                                   "VISUAL",         "EDITOR",           "HOME"};

bool assigns_any(const CommandView& view, std::span<const std::string_view> names) {
  return std::ranges::any_of(view.assignments, [&](const ShellWord& word) {
    const std::string_view name = std::string_view(word.text).substr(0, word.text.find('='));
    return std::ranges::find(names, name) != names.end();
  });
}

// LESS holds options as if typed first: +CMD and -k are judged as on the line.
bool less_options_run(const CommandView& view) {
  return std::ranges::any_of(view.assignments, [](const ShellWord& word) {
    if (!word.text.starts_with("LESS=")) return false;
    return word.expands || word.text.find_first_of("+k|!", 5) != std::string::npos;
  });
}

bool all_of_chars(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

// +N and +/pattern place the cursor; any other +CMD is a command. vim reads
// +/pattern as an ex address, which a command may follow (+/x/!cmd), so its
// pattern is only letters, digits and a few marks.
bool plain_plus(std::string_view w, bool any_pattern) {
  if (all_of_chars(w.substr(1), "0123456789")) return true;
  if (w[1] != '/' && w[1] != '?') return false;
  const std::string_view pattern = w.substr(2);
  if (any_pattern) return pattern.find_first_of("\n\r") == std::string_view::npos;
  return std::ranges::all_of(pattern, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ' ';
  });
}

bool ex_input_fed(const SimpleCommand& command) {
  return command.piped_in || std::ranges::any_of(command.redirections, [](const ShellRedirection& r) {
           return r.op.starts_with('<') && r.op != "<&" && r.op != "<>";
         });
}

void read_vim(CommandView& view, const SimpleCommand& command) {
  if (assigns_any(view, kVimCodeVariables)) view.opaque = true;
  bool ex_mode = view.name == "ex" || view.name == "gex";
  bool options_done = false;
  for (const auto& arg : view.args) {
    const std::string& w = arg.text;
    if (arg.expands) {
      view.opaque = true;  // a value the shell fills in may be an option or +CMD
    } else if (!options_done && w == "--") {
      options_done = true;
    } else if (w.size() > 1 && w.starts_with('+') && (options_done || !plain_plus(w, false))) {
      view.opaque = true;  // vim takes +CMD even after "--"
    } else if (options_done || w.size() < 2 || !w.starts_with('-')) {
      continue;
    } else if (w.starts_with("--")) {
      if (std::ranges::find(kVimPlainLong, w) == std::end(kVimPlainLong)) view.opaque = true;
    } else {
      ex_mode = ex_mode || w.find_first_of("eE") != std::string::npos;
      // -s is silent in ex mode and reads keys from a script file otherwise.
      const std::string_view plain = ex_mode ? kVimExPlainLetters : kVimPlainLetters;
      if (!all_of_chars(std::string_view(w).substr(1), plain)) view.opaque = true;
      // nvim -l runs a Lua script where vim's -l is Lisp mode.
      if (view.name.starts_with("nvim") && w.find('l') != std::string::npos) view.opaque = true;
    }
  }
  // In ex mode the commands come from standard input when it is not the terminal.
  if (ex_mode && ex_input_fed(command)) view.opaque = true;
}

void read_emacs(CommandView& view) {
  if (assigns_any(view, kEmacsCodeVariables)) view.opaque = true;
  for (const auto& arg : view.args) {
    const std::string& w = arg.text;
    if (arg.expands) view.opaque = true;  // a value the shell fills in may be an option
    if (w == "--") break;
    if (w.size() > 1 && w.starts_with('+')) {
      if (!all_of_chars(std::string_view(w).substr(1), "0123456789:")) view.opaque = true;
      continue;
    }
    if (w.size() < 2 || !w.starts_with('-')) continue;
    if (std::ranges::find(kEmacsPlain, w) == std::end(kEmacsPlain)) view.opaque = true;
  }
}

// man runs its pager (-P, --pager) and browser (-H, --html=) as shell commands,
// and a configuration file (-C) may define either.
void read_man(CommandView& view) {
  static constexpr std::string_view kWithValue = "CLmMSsePrEpR";
  if (assigns_any(view, kManCodeVariables)) view.opaque = true;
  const auto& args = view.args;
  const auto run = [&](const ShellWord& word, std::string_view code) {
    if (word.expands) view.opaque = true;
    view.inline_code.emplace_back(code);
  };
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k].text;
    if (args[k].expands) view.opaque = true;  // a value the shell fills in may be an option
    if (w == "--") break;
    if (w.size() < 2 || !w.starts_with('-')) continue;
    if (w.starts_with("--")) {
      const std::size_t equals = w.find('=');
      const std::string_view name = std::string_view(w).substr(0, equals);
      const auto is = [&](std::string_view option) { return name.size() > 3 && option.starts_with(name); };
      if (is("--pager") || is("--html") || is("--config-file")) {
        if (is("--config-file")) view.opaque = true;
        if (equals != std::string::npos) {
          run(args[k], std::string_view(w).substr(equals + 1));
        } else if (!is("--html") && k + 1 < args.size()) {
          run(args[k + 1], args[k + 1].text);
          ++k;
        }
      }
      continue;
    }
    for (std::size_t i = 1; i < w.size(); ++i) {
      const char c = w[i];
      const std::string_view rest = std::string_view(w).substr(i + 1);
      if (c == 'H' || c == 'T' || c == 'X') {  // values only attached
        if (c == 'H' && !rest.empty()) run(args[k], rest);
        break;
      }
      if (kWithValue.find(c) == std::string_view::npos) continue;
      if (c == 'C') view.opaque = true;
      if (!rest.empty()) {
        if (c == 'P') run(args[k], rest);
      } else if (k + 1 < args.size()) {
        if (c == 'P') run(args[k + 1], args[k + 1].text);
        ++k;
      }
      break;
    }
  }
}

// less runs its +CMD words as keys typed at start: "!" and "|" reach the shell,
// "v" an editor, "s" saves a file. A lesskey file may set LESSOPEN.
void read_less(CommandView& view) {
  if (assigns_any(view, kLessCodeVariables) || less_options_run(view)) view.opaque = true;
  for (const auto& arg : view.args) {
    const std::string& w = arg.text;
    if (arg.expands) view.opaque = true;  // a value the shell fills in may be +CMD
    if (w == "--") break;
    if (w.size() > 1 && w.starts_with('+') && !w.starts_with("++")) {
      if (!(plain_plus(w, true) || all_of_chars(std::string_view(w).substr(1), "0123456789gGF"))) {
        view.opaque = true;
      }
    } else if (w.starts_with("--les") || w.starts_with("++") ||
               (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('k') != std::string::npos)) {
      view.opaque = true;
    }
  }
}

// --- Programs of unknown kind -------------------------------------------------

constexpr std::string_view kDestroyers[] = {
    "rm",       "rmdir",   "unlink",     "shred",     "srm",        "wipe",      "dd",        "wipefs",
    "truncate", "kill",    "pkill",      "killall",   "killall5",   "halt",      "reboot",    "shutdown",
    "poweroff", "init",    "telinit",    "chmod",     "chown",      "chgrp",     "find",      "mkswap",
    "mke2fs",   "mkdosfs", "mkntfs",     "mkexfatfs", "blkdiscard", "sgdisk",    "sfdisk",    "fdisk",
    "gdisk",    "cfdisk",  "parted",     "lvremove",  "vgremove",   "pvremove",  "zpool",     "zfs",
    "nvme",     "hdparm",  "cryptsetup", "mdadm",     "badblocks",  "sg_format", "systemctl", "loginctl",
};

// Deleting tools from package registries and desktops: always recursive, or to
// a trash. Plain "trash" is left out: as a word among others it is too common.
constexpr std::string_view kDeletingTools[] = {"rimraf", "del-cli", "trash-put"};

// Programs that take words as data and never run one.
constexpr std::string_view kArgumentInert[] = {
    "echo",      "printf",   "cat",        "head",    "tail",   "less",    "more",      "ls",        "wc",
    "grep",      "egrep",    "fgrep",      "rg",      "ag",     "ack",     "sort",      "uniq",      "cut",
    "tr",        "diff",     "cmp",        "comm",    "man",    "apropos", "whatis",    "info",      "tldr",
    "mkdir",     "touch",    "stat",       "file",    "du",     "df",      "tree",      "basename",  "dirname",
    "realpath",  "readlink", "pwd",        "date",    "cal",    "sleep",   "seq",       "which",     "whereis",
    "type",      "jq",       "yq",         "base64",  "md5sum", "sha1sum", "sha256sum", "sha512sum", "cksum",
    "od",        "hexdump",  "xxd",        "strings", "column", "nl",      "fold",      "fmt",       "paste",
    "join",      "tee",      "cp",         "mv",      "ln",     "true",    "false",     "test",      "[",
    "[[",        "cd",       "pushd",      "popd",    "id",     "whoami",  "uname",     "hostname",  "printenv",
    "kill",      "pkill",    "pgrep",      "killall", "pidof",  "ps",      "git",       "apt",       "apt-get",
    "apt-cache", "dnf",      "yum",        "pacman",  "brew",   "dpkg",    "rpm",       "snap",      "pip",
    "pip3",      "gem",      "journalctl", "command", "whence", "where",
};

// Programs that raise privileges or enter another user, group, root or namespace.
constexpr std::string_view kPrivilegePrograms[] = {
    "sudo",        "doas",  "su",         "run0",           "pkexec",    "runuser",    "sudo-rs",
    "sudoedit",    "sg",    "newgrp",     "setpriv",        "chroot",    "unshare",    "nsenter",
    "systemd-run", "capsh", "machinectl", "systemd-nspawn", "gosu",      "su-exec",    "ksu",
    "chpst",       "bwrap", "firejail",   "nsjail",         "minijail0", "lxc-attach", "start-stop-daemon",
};

// Arguments of one program of unknown kind read as possible commands, at most this many.
constexpr std::size_t kMaxArgumentCode = 64;

// A word that reads as shell code: a substitution in it, or commands chained,
// redirected or naming a program that runs others or destroys.
bool is_shell_snippet(const ShellWord& word) {
  // A value the shell fills in is data; what it runs is read where the shell runs it.
  if (word.expands) return false;
  if (word.text.find_first_of(" \t\n;|&<>`") == std::string::npos && word.text.find("$(") == std::string::npos) {
    return false;
  }
  const ShellText parsed = parse_shell_text(word.text);
  if (!parsed.substitutions.empty()) return true;
  bool named = false;
  bool joined = parsed.commands.size() > 1;
  for (const auto& command : parsed.commands) {
    const CommandView view = view_command(command);
    // A glob or expansion as the command word (a URL with "?") names nothing known.
    if (view.name_unknown) continue;
    if (view.opaque || runs_other_programs(view.name) || is_destroyer_name(view.name)) return true;
    for (const auto& wrapper : view.wrappers) {
      if (runs_other_programs(wrapper)) return true;
    }
    named = named || !view.name.empty();
    joined = joined || !command.redirections.empty();
  }
  return named && joined;
}

void read_unknown_program(CommandView& view) {
  // Destroyers take paths, not commands; reading theirs would also read each
  // text that starts at a destroyer again inside itself.
  if (std::ranges::find(kArgumentInert, view.name) != std::end(kArgumentInert) || is_destroyer_name(view.name)) {
    return;
  }
  const auto& args = view.args;
  for (std::size_t k = 0; k < args.size() && view.argument_code.size() < kMaxArgumentCode; ++k) {
    const std::string& w = args[k].text;
    std::string_view named = w;
    // --exec=rm, --shell=bash
    if (w.starts_with('-') && w.find('=') != std::string::npos) named = std::string_view(w).substr(w.find('=') + 1);
    const std::string_view program = program_basename(named);
    if (is_destroyer_name(program)) {
      std::string code(named);
      for (std::size_t r = k + 1; r < args.size(); ++r) code += " " + requote(args[r]);
      view.argument_code.push_back(std::move(code));
    } else if (is_shell_snippet(args[k])) {
      view.argument_code.push_back(w);
    } else if (named.size() != w.size() && is_shell_snippet(ShellWord{std::string(named)})) {
      view.argument_code.emplace_back(named);  // --rsync-path='rm -rf ~'
    }
  }
}

// --- Programs with a command language of their own ------------------------------

// A file a program opens by a name inside its own command text (sqlite3's
// ".read FILE"): judged as the read it is, so the secret and device rules see it.
void reads_file(CommandView& view, std::string_view path) { view.inline_code.push_back("cat -- " + shell_quote(path)); }

// A file a program overwrites by a name inside its own command text.
void writes_file(CommandView& view, std::string_view path) {
  view.inline_code.push_back("true > " + shell_quote(path));
}

// Text a program hands to the shell; a value the outer shell fills in cannot be read.
void runs_shell_text(CommandView& view, const ShellWord& word, std::string_view code) {
  if (word.expands) view.opaque = true;
  view.inline_code.emplace_back(code);
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view skip_c_spaces(std::string_view text) {
  while (!text.empty() && is_c_space(text.front())) text.remove_prefix(1);
  return text;
}

// sqlite3's dot-command words: blanks split them, '...' keeps its text, "..."
// decodes backslash escapes.
std::vector<std::string> sqlite_dot_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t h = 0;
  while (h < line.size()) {
    while (h < line.size() && is_c_space(line[h])) ++h;
    if (h >= line.size()) break;
    std::string word;
    if (line[h] == '\'' || line[h] == '"') {
      const char delimiter = line[h++];
      while (h < line.size() && line[h] != delimiter) {
        if (line[h] == '\\' && delimiter == '"' && h + 1 < line.size()) {
          const char e = line[++h];
          word += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
          ++h;
          continue;
        }
        word += line[h++];
      }
      if (h < line.size()) ++h;
    } else {
      while (h < line.size() && !is_c_space(line[h])) word += line[h++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

enum class DotKind { kPlain, kShell, kReads, kWrites, kOpaque };

struct DotCommand {
  std::string_view name;
  DotKind kind;
};

// sqlite3's dot-commands by what their arguments do. sqlite3 takes any prefix
// of a name, so a word stands for every command it begins.
constexpr DotCommand kSqliteDotCommands[] = {
    {"archive", DotKind::kOpaque},   {"auth", DotKind::kPlain},      {"backup", DotKind::kWrites},
    {"bail", DotKind::kPlain},       {"binary", DotKind::kPlain},    {"cd", DotKind::kOpaque},
    {"changes", DotKind::kPlain},    {"check", DotKind::kPlain},     {"clone", DotKind::kWrites},
    {"connection", DotKind::kPlain}, {"crlf", DotKind::kPlain},      {"databases", DotKind::kPlain},
    {"dbconfig", DotKind::kPlain},   {"dbinfo", DotKind::kPlain},    {"dbtotxt", DotKind::kPlain},
    {"dump", DotKind::kPlain},       {"echo", DotKind::kPlain},      {"eqp", DotKind::kPlain},
    {"excel", DotKind::kOpaque},     {"exit", DotKind::kPlain},      {"expert", DotKind::kPlain},
    {"explain", DotKind::kPlain},    {"filectrl", DotKind::kOpaque}, {"fullschema", DotKind::kPlain},
    {"headers", DotKind::kPlain},    {"help", DotKind::kPlain},      {"import", DotKind::kReads},
    {"imposter", DotKind::kOpaque},  {"indexes", DotKind::kPlain},   {"indices", DotKind::kPlain},
    {"intck", DotKind::kPlain},      {"iotrace", DotKind::kWrites},  {"limit", DotKind::kPlain},
    {"lint", DotKind::kPlain},       {"load", DotKind::kOpaque},     {"log", DotKind::kWrites},
    {"mode", DotKind::kPlain},       {"nonce", DotKind::kOpaque},    {"nullvalue", DotKind::kPlain},
    {"once", DotKind::kWrites},      {"open", DotKind::kReads},      {"output", DotKind::kWrites},
    {"parameter", DotKind::kOpaque}, {"print", DotKind::kPlain},     {"progress", DotKind::kPlain},
    {"prompt", DotKind::kPlain},     {"quit", DotKind::kPlain},      {"read", DotKind::kReads},
    {"recover", DotKind::kPlain},    {"restore", DotKind::kReads},   {"save", DotKind::kWrites},
    {"scanstats", DotKind::kPlain},  {"schema", DotKind::kPlain},    {"selftest", DotKind::kOpaque},
    {"separator", DotKind::kPlain},  {"session", DotKind::kOpaque},  {"sha3sum", DotKind::kPlain},
    {"shell", DotKind::kShell},      {"show", DotKind::kPlain},      {"stats", DotKind::kPlain},
    {"system", DotKind::kShell},     {"tables", DotKind::kPlain},    {"testcase", DotKind::kOpaque},
    {"testctrl", DotKind::kOpaque},  {"timeout", DotKind::kPlain},   {"timer", DotKind::kPlain},
    {"trace", DotKind::kWrites},     {"unmodule", DotKind::kPlain},  {"version", DotKind::kPlain},
    {"vfsinfo", DotKind::kPlain},    {"vfslist", DotKind::kPlain},   {"vfsname", DotKind::kPlain},
    {"width", DotKind::kPlain},      {"www", DotKind::kOpaque},
};

// One dot-command: ".shell CMD" and ".system CMD" run CMD with the shell, the
// words joined as sqlite3 joins them; "|CMD" in place of a file is a command;
// a file read or written is judged as that read or write.
void read_sqlite_dot(CommandView& view, const ShellWord& word, std::string_view text) {
  if (word.expands) view.opaque = true;
  const std::vector<std::string> words = sqlite_dot_words(text.substr(1));
  if (words.empty()) return;
  const std::string& name = words[0];
  bool shell = false, reads = false, writes = false, known = false;
  for (const auto& row : kSqliteDotCommands) {
    if (name.empty() || !row.name.starts_with(name)) continue;
    known = true;
    shell = shell || row.kind == DotKind::kShell;
    reads = reads || row.kind == DotKind::kReads;
    writes = writes || row.kind == DotKind::kWrites;
    if (row.kind == DotKind::kOpaque) view.opaque = true;
  }
  if (!known) {
    view.opaque = true;  // a command not known here
    return;
  }
  if (shell) {
    std::string code;
    for (std::size_t k = 1; k < words.size(); ++k) {
      if (!code.empty()) code += ' ';
      code += words[k].find(' ') == std::string::npos ? words[k] : "\"" + words[k] + "\"";
    }
    view.inline_code.push_back(std::move(code));
  }
  if (!reads && !writes) return;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "-e" || w == "-x") view.opaque = true;  // opens an editor or a spreadsheet program
    if (w.size() > 1 && w.starts_with('-')) continue;
    if (w.starts_with('|')) {
      // The command takes the words after it too.
      std::string code = w.substr(1);
      for (std::size_t r = k + 1; r < words.size(); ++r) code += " " + words[r];
      view.inline_code.push_back(std::move(code));
      break;
    }
    if (reads) reads_file(view, w);
    if (writes) writes_file(view, w);
  }
}

// A command sqlite3 is given: a dot-command, or SQL. The shell's SQL reads and
// writes files, opens an editor and loads extensions: code not read here.
void read_sqlite_command(CommandView& view, const ShellWord& word) {
  const std::string_view text = word.text;
  if (text.starts_with('.')) {
    read_sqlite_dot(view, word, text);
  } else if (!skip_c_spaces(text).empty() || word.expands) {
    view.opaque = true;
  }
}

// sqlite3 [OPTIONS] [DB [COMMAND...]]: options anywhere, -cmd COMMAND and
// -init FILE among them.
void read_sqlite(CommandView& view, const SimpleCommand& command) {
  static constexpr std::string_view kOneValue[] = {"cmd",    "init",      "separator",   "nullvalue", "newline",
                                                   "heap",   "mmap",      "vfs",         "maxsize",   "nonce",
                                                   "escape", "sorterref", "threadcount", "key",       "hexkey"};
  static constexpr std::string_view kTwoValues[] = {"lookaside", "pagecache"};
  const auto& args = view.args;
  bool database = false;
  bool commands = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const ShellWord& arg = args[k];
    std::string_view w = arg.text;
    if (arg.expands && !database) {
      view.opaque = true;  // may be an option, the database or a command
      continue;
    }
    if (w.size() > 1 && w.starts_with('-')) {
      w.remove_prefix(w.starts_with("--") ? 2 : 1);
      if (w == "A") {
        view.opaque = true;  // the rest is an archive command that writes files
        return;
      }
      const bool one = std::ranges::find(kOneValue, w) != std::end(kOneValue);
      const bool two = std::ranges::find(kTwoValues, w) != std::end(kTwoValues);
      if (one && k + 1 < args.size()) {
        ++k;
        if (w == "cmd") {
          commands = true;
          read_sqlite_command(view, args[k]);
        } else if (w == "init") {
          if (args[k].expands) view.opaque = true;
          reads_file(view, args[k].text);
        }
      }
      if (two) k += 2;
      continue;
    }
    if (!database) {
      database = true;
      continue;
    }
    commands = true;
    read_sqlite_command(view, arg);
  }
  // Without commands it reads them from standard input.
  if (!commands && stdin_feeds(command)) view.opaque = true;
}

// psql's backslash commands: \! runs the rest of the line in the shell; the
// ones that only show the catalogue or set the display pass; any other (\o
// |cmd, \copy ... program, \i FILE, \e, \setenv...) and SQL are code not read here.
void read_psql_text(CommandView& view, const ShellWord& word) {
  if (word.expands) view.opaque = true;
  std::string_view text = skip_c_spaces(word.text);
  if (text.empty()) return;
  if (!text.starts_with('\\')) {
    view.opaque = true;  // SQL
    return;
  }
  while (!text.empty()) {
    text = skip_c_spaces(text);
    if (text.empty()) break;
    if (!text.starts_with('\\')) {
      view.opaque = true;
      return;
    }
    if (text.starts_with("\\\\")) {
      text.remove_prefix(2);
      continue;
    }
    if (text.starts_with("\\!")) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      view.inline_code.emplace_back(text.substr(2, end - 2));
      text.remove_prefix(end);
      continue;
    }
    std::size_t end = 1;
    while (end < text.size() && !is_c_space(text[end]) && text[end] != '\\') ++end;
    const std::string_view name = text.substr(1, end - 1);
    static constexpr std::string_view kPlain[] = {"l", "l+",   "list", "list+", "x",    "timing",   "conninfo",
                                                  "q", "quit", "?",    "h",     "help", "encoding", "echo"};
    const bool describes = name.starts_with('d') &&
                           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzADEFLSOPT+") == std::string_view::npos;
    if (!describes && std::ranges::find(kPlain, name) == std::end(kPlain)) {
      view.opaque = true;
      return;
    }
    // The arguments run to the next backslash; a `command` among them runs in the shell.
    std::size_t next = end;
    while (next < text.size() && text[next] != '\\' && text[next] != '\n') ++next;
    if (text.substr(end, next - end).find('`') != std::string_view::npos) view.opaque = true;
    text.remove_prefix(next);
  }
}

const OptionSpec& psql_options() {
  static const OptionSpec kSpec = {
      .short_flags = "aAbeEHlnqsStVwWxXz012?",
      .short_with_value = "cdfFhLoPpRTUv",
      .long_flags = {"--echo-all",
                     "--no-align",
                     "--echo-errors",
                     "--echo-queries",
                     "--echo-hidden",
                     "--html",
                     "--list",
                     "--no-readline",
                     "--quiet",
                     "--single-step",
                     "--single-line",
                     "--tuples-only",
                     "--version",
                     "--no-password",
                     "--password",
                     "--expanded",
                     "--no-psqlrc",
                     "--field-separator-zero",
                     "--record-separator-zero",
                     "--single-transaction",
                     "--csv"},
      .long_with_value = {"--command", "--dbname", "--file", "--field-separator", "--host", "--log-file", "--output",
                          "--pset", "--port", "--record-separator", "--table-attr", "--username", "--set",
                          "--variable"},
      .long_optional = {"--help"},
  };
  return kSpec;
}

// A file psql writes, or "|cmd" to pipe into.
void psql_output(CommandView& view, const ShellWord& word, std::string_view value) {
  if (value.starts_with('|')) {
    runs_shell_text(view, word, value.substr(1));
  } else {
    writes_file(view, value);
  }
}

void read_psql(CommandView& view, const SimpleCommand& command) {
  const auto& args = view.args;
  const auto read = read_options(psql_options(), args);
  if (!read) {
    view.opaque = true;  // an option not known here may carry a command
    return;
  }
  bool commands = false;
  for (const auto& option : read->options) {
    const std::string_view name = option.name;
    const ShellWord& word = args[option.word];
    const std::string_view value = option.value ? std::string_view(*option.value) : std::string_view();
    if (name == "-c" || name == "--command") {
      commands = true;
      read_psql_text(view, ShellWord{std::string(value), word.quoted, word.expands});
    } else if (name == "-f" || name == "--file") {
      commands = true;
      if (word.expands) view.opaque = true;
      if (value == "-") {
        if (stdin_feeds(command)) view.opaque = true;
      } else {
        reads_file(view, value);
      }
    } else if (name == "-o" || name == "--output" || name == "-L" || name == "--log-file") {
      psql_output(view, word, value);
    } else if (name == "-v" || name == "--set" || name == "--variable") {
      // A prompt runs `command` in the shell each time it is shown.
      if (word.expands || ascii_lower(value).starts_with("prompt")) view.opaque = true;
    }
  }
  if (!commands && stdin_feeds(command)) view.opaque = true;
}

// mysql's own commands: system (\!) runs the rest of the line in the shell;
// status, help and quit pass; SQL and the others (source, pager, tee, edit...)
// are code not read here.
void read_mysql_text(CommandView& view, const ShellWord& word) {
  if (word.expands) view.opaque = true;
  std::string_view text = word.text;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = trim_view(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    while (line.ends_with(';')) line = trim_view(line.substr(0, line.size() - 1));
    if (line.empty()) continue;
    const std::string first = ascii_lower(line.substr(0, line.find_first_of(" \t")));
    if (first == "system" || first.starts_with("\\!")) {
      line.remove_prefix(first == "system" ? 6 : 2);
      view.inline_code.emplace_back(line);
      continue;
    }
    static constexpr std::string_view kPlain[] = {"status", "\\s", "help", "\\h", "?", "\\?", "quit", "exit", "\\q"};
    if (std::ranges::find(kPlain, first) == std::end(kPlain) || first != line) view.opaque = true;
  }
}

// mysql and mariadb read options as MySQL's getopt does: any unambiguous
// prefix, "_" for "-", a "loose-" in front. -e runs commands; --pager runs a
// program; --init-command is SQL; --tee writes a file.
void read_mysql(CommandView& view, const SimpleCommand& command) {
  const auto& args = view.args;
  bool commands = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const ShellWord& arg = args[k];
    const std::string& w = arg.text;
    if (arg.expands && w.starts_with('$')) view.opaque = true;  // may spell an option
    if (w == "--") break;
    if (w.starts_with("--")) {
      const std::size_t equals = w.find('=');
      std::string name = ascii_lower(w.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
      std::ranges::replace(name, '_', '-');
      if (name.starts_with("loose-")) name.erase(0, 6);
      if (name.size() < 2) continue;
      const auto is = [&](std::string_view option) { return option.starts_with(name); };
      const bool takes = is("execute") || is("pager") || is("init-command") || is("init-command-add") || is("tee") ||
                         is("defaults-file") || is("defaults-extra-file");
      if (!takes) continue;
      ShellWord value = arg;
      if (equals != std::string::npos) {
        value.text = w.substr(equals + 1);
      } else if (is("execute") || is("init-command") || is("defaults-file") || is("defaults-extra-file")) {
        if (k + 1 >= args.size()) continue;
        value = args[++k];
      } else {
        continue;  // --pager and --tee take a value only after "="
      }
      if (is("execute")) {
        commands = true;
        read_mysql_text(view, value);
      }
      if (is("pager")) runs_shell_text(view, value, value.text);
      if (is("init-command") || is("init-command-add")) view.opaque = true;
      if (is("tee")) writes_file(view, value.text);
      // An option file may set a pager or init command.
      if (is("defaults-file") || is("defaults-extra-file")) reads_file(view, value.text);
      continue;
    }
    if (w.size() < 2 || !w.starts_with('-')) continue;
    for (std::size_t c = 1; c < w.size(); ++c) {
      if (w[c] == 'p' || w[c] == '#') break;  // only an attached value
      if (std::string_view("eDhPSuO").find(w[c]) == std::string_view::npos) continue;
      ShellWord value = arg;
      if (c + 1 < w.size()) {
        value.text = w.substr(c + 1);
      } else if (k + 1 < args.size()) {
        value = args[++k];
      }
      if (w[c] == 'e') {
        commands = true;
        read_mysql_text(view, value);
      }
      break;
    }
  }
  if (!commands && stdin_feeds(command)) view.opaque = true;
}

// lftp's commands: "!" runs the rest in the shell; a few that only look or
// move pass; any other, and any pipe or redirection, is code not read here.
void read_lftp_text(CommandView& view, const ShellWord& word) {
  if (word.expands) view.opaque = true;
  std::string_view text = word.text;
  while (!text.empty()) {
    text = skip_c_spaces(text);
    if (text.empty()) break;
    if (text.starts_with('!')) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      view.inline_code.emplace_back(text.substr(1, end - 1));
      text.remove_prefix(end);
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(";&\n"), text.size());
    const std::string_view one = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::string first = ascii_lower(one.substr(0, one.find_first_of(" \t")));
    static constexpr std::string_view kPlain[] = {"open", "ls",   "cls",  "nlist", "pwd", "lpwd", "cd",   "bye",
                                                  "exit", "quit", "help", "echo",  "du",  "find", "user", "debug"};
    if (std::ranges::find(kPlain, first) == std::end(kPlain) || one.find_first_of("|<>`") != std::string_view::npos) {
      view.opaque = true;
    }
  }
}

void read_lftp(CommandView& view, const SimpleCommand& command) {
  const auto& args = view.args;
  bool commands = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k].text;
    if (w == "--") break;
    if (w == "-c" || w == "-e") {
      if (k + 1 < args.size()) read_lftp_text(view, args[++k]);
      commands = commands || w == "-c";
    } else if (w == "-f" || w == "--rcfile") {
      if (k + 1 < args.size()) {
        commands = commands || w == "-f";
        if (args[k + 1].expands) view.opaque = true;
        reads_file(view, args[++k].text);
      }
    } else if (w == "-u" || w == "-p" || w == "-s") {
      ++k;
    } else if (w.starts_with('-') && w.size() > 1 && !w.starts_with("--")) {
      view.opaque = true;  // a cluster or attached value not known here
    }
  }
  if (!commands && stdin_feeds(command)) view.opaque = true;
}

// socat's addresses: EXEC:PROGRAM, SYSTEM:SHELL-TEXT and SHELL:SHELL-TEXT, in
// any case, either side of a "!!" pair. Options after a comma end the command
// unless quoted, so the text is judged both cut there and whole.
void read_socat(CommandView& view) {
  for (const auto& arg : view.args) {
    std::string_view rest = arg.text;
    while (!rest.empty()) {
      const std::size_t pair = rest.find("!!");
      const std::string_view address = rest.substr(0, pair);
      rest = pair == std::string_view::npos ? std::string_view() : rest.substr(pair + 2);
      const std::size_t colon = address.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string keyword = ascii_lower(address.substr(0, colon));
      if (keyword != "exec" && keyword != "system" && keyword != "shell") continue;
      if (arg.expands) view.opaque = true;
      const std::string_view code = address.substr(colon + 1);
      std::string unquoted;
      for (const char c : code) {
        if (c != '"' && c != '\'' && c != '\\') unquoted += c;
      }
      view.inline_code.emplace_back(code.substr(0, code.find(',')));
      view.inline_code.emplace_back(code);
      view.inline_code.push_back(unquoted.substr(0, unquoted.find(',')));
      view.inline_code.push_back(std::move(unquoted));
    }
  }
}

// True when `word` ("--to-c") is an accepted spelling of `option`: the name
// itself or a prefix getopt_long could take for it.
bool long_spelling_of(std::string_view word, std::string_view option) {
  const std::string_view name = word.substr(0, word.find('='));
  return name.size() >= 3 && option.starts_with(name);
}

// GNU tar's options whose value is a program it runs: -I, -F and their long
// names, --to-command, --rsh-command, --rmt-command and a checkpoint action
// exec=COMMAND; in dash clusters, in the old bundled form and as accepted
// prefixes. TAR_OPTIONS holds options as if given first.
void read_tar(CommandView& view) {
  if (assigns_any(view, std::array<std::string_view, 1>{"TAR_OPTIONS"})) view.opaque = true;
  static constexpr std::string_view kWithValue = "bCfFgHIKLNTVX";
  static constexpr std::string_view kProgramLong[] = {"--to-command",  "--use-compress-program", "--rsh-command",
                                                      "--rmt-command", "--info-script",          "--new-volume-script"};
  const auto& args = view.args;
  const auto program = [&](const ShellWord& word, std::string_view value) { runs_shell_text(view, word, value); };
  for (std::size_t k = 0; k < args.size(); ++k) {
    const ShellWord& arg = args[k];
    const std::string& w = arg.text;
    if (w == "--") break;
    if (w.starts_with("--")) {
      const std::size_t equals = w.find('=');
      const bool checkpoint = long_spelling_of(w, "--checkpoint-action");
      const bool runs = std::ranges::any_of(kProgramLong, [&](std::string_view o) { return long_spelling_of(w, o); });
      if (!checkpoint && !runs) continue;
      ShellWord value = arg;
      if (equals != std::string::npos) {
        value.text = w.substr(equals + 1);
      } else if (k + 1 < args.size()) {
        value = args[++k];
      }
      if (runs) program(value, value.text);
      if (checkpoint && ascii_lower(value.text).starts_with("exec")) {
        const std::size_t eq = value.text.find('=');
        program(value, eq == std::string::npos ? std::string_view() : std::string_view(value.text).substr(eq + 1));
      }
      continue;
    }
    const bool bundled = k == 0 && !w.starts_with('-') && !w.empty();
    if (!bundled && (w.size() < 2 || !w.starts_with('-'))) continue;
    // -cIprog takes the rest of the word; the old form "cfI" takes the next words in turn.
    std::size_t next = k + 1;
    for (std::size_t c = bundled ? 0 : 1; c < w.size(); ++c) {
      if (kWithValue.find(w[c]) == std::string_view::npos) continue;
      const ShellWord* value = nullptr;
      ShellWord attached = arg;
      if (!bundled && c + 1 < w.size()) {
        attached.text = w.substr(c + 1);
        value = &attached;
      } else if (next < args.size()) {
        value = &args[next++];
      }
      if (value != nullptr && (w[c] == 'I' || w[c] == 'F')) program(*value, value->text);
      if (!bundled) break;
    }
    k = next - 1;
  }
  read_unknown_program(view);
}

// sort --compress-program=PROG runs PROG once it spills to temporary files.
void read_sort(CommandView& view) {
  const auto& args = view.args;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k].text;
    if (w == "--") break;
    if (!w.starts_with("--") || !long_spelling_of(w, "--compress-program")) continue;
    if (w.find('=') != std::string::npos) {
      runs_shell_text(view, args[k], std::string_view(w).substr(w.find('=') + 1));
    } else if (k + 1 < args.size()) {
      ++k;
      runs_shell_text(view, args[k], args[k].text);
    }
  }
}

// start-stop-daemon runs --startas (or else --exec) with the words after "--",
// in --chdir, as --chuid's user.
void read_start_stop_daemon(CommandView& view) {
  const auto& args = view.args;
  std::optional<ShellWord> exec, startas, directory;
  std::size_t k = 0;
  const auto value_of = [&](std::string_view shorts, std::string_view long_name) -> std::optional<ShellWord> {
    const std::string& w = args[k].text;
    if (w.starts_with("--")) {
      if (!long_spelling_of(w, long_name)) return std::nullopt;
      if (w.find('=') != std::string::npos) return ShellWord{w.substr(w.find('=') + 1), false, args[k].expands};
    } else if (w.size() != 2 || shorts.find(w[1]) == std::string_view::npos) {
      if (w.size() > 2 && shorts.find(w[1]) != std::string_view::npos) {
        return ShellWord{w.substr(2), false, args[k].expands};
      }
      return std::nullopt;
    }
    if (k + 1 >= args.size()) return std::nullopt;
    return args[++k];
  };
  for (; k < args.size(); ++k) {
    const std::string& w = args[k].text;
    if (w == "--") {
      ++k;
      break;
    }
    // Options of their own that begin the names of others: an exact name wins.
    if (!w.starts_with('-') || w == "--start" || w == "--stop" || w == "--status") continue;
    if (auto v = value_of("x", "--exec")) {
      exec = v;
    } else if (auto s = value_of("a", "--startas")) {
      startas = s;
    } else if (auto d = value_of("d", "--chdir")) {
      directory = d;
    }
  }
  const std::optional<ShellWord>& program = startas ? startas : exec;
  if (!program) return;
  std::string code;
  if (directory) code = "cd " + requote(*directory) + " && ";
  code += requote(*program);
  bool expands = program->expands || (directory && directory->expands);
  for (; k < args.size(); ++k) {
    code += " " + requote(args[k]);
    expands = expands || args[k].expands;
  }
  if (expands) view.opaque = true;
  view.inline_code.push_back(std::move(code));
}

// cmake -E VERB ARGS: the verbs that remove, copy over, move or link are the
// file commands they stand for; env, time and chdir run a command.
void read_cmake(CommandView& view) {
  const auto& args = view.args;
  if (args.size() >= 2 && args[0].text == "-E") {
    const std::string& verb = args[1].text;
    std::string rest;
    for (std::size_t k = 2; k < args.size(); ++k) rest += " " + requote(args[k]);
    static constexpr std::pair<std::string_view, std::string_view> kVerbs[] = {
        {"remove_directory", "rm -rf --"},
        {"remove", "rm -f"},
        {"rm", "rm"},
        {"copy", "cp -rf"},
        {"copy_if_different", "cp -rf"},
        {"copy_directory", "cp -rf"},
        {"copy_directory_if_different", "cp -rf"},
        {"rename", "mv -f"},
        {"create_symlink", "ln -sf"},
        {"create_hardlink", "ln -f"},
        {"touch", "touch"},
        {"touch_nocreate", "touch"},
        {"make_directory", "mkdir -p"},
        {"tar", "tar"},
        {"env", "env"},
        {"time", ""},
    };
    if (any_expands(std::span(args).subspan(1))) view.opaque = true;
    for (const auto& [name, command] : kVerbs) {
      if (verb == name) view.inline_code.push_back(std::string(command) + rest);
    }
    if (verb == "chdir" && args.size() >= 3) {
      std::string code = "cd " + requote(args[2]) + " &&";
      for (std::size_t k = 3; k < args.size(); ++k) code += " " + requote(args[k]);
      view.inline_code.push_back(std::move(code));
    }
  }
  read_unknown_program(view);
}

// ftp and sftp run "!" lines from their command input: standard input or sftp's -b FILE.
void read_ftp(CommandView& view, const SimpleCommand& command) {
  bool batch = false;
  for (std::size_t k = 0; k < view.args.size(); ++k) {
    const std::string& w = view.args[k].text;
    if (view.name != "sftp" || !w.starts_with("-b")) continue;
    const ShellWord* value = nullptr;
    ShellWord attached = view.args[k];
    if (w.size() > 2) {
      attached.text = w.substr(2);
      value = &attached;
    } else if (k + 1 < view.args.size()) {
      value = &view.args[++k];
    }
    if (value == nullptr) continue;
    if (value->expands) view.opaque = true;
    if (value->text == "-") continue;
    batch = true;
    reads_file(view, value->text);
  }
  if (!batch && stdin_feeds(command)) view.opaque = true;
  read_unknown_program(view);
}

// gdb's -ex commands: "!", "shell" and "pipe" run the shell; python and guile
// run code not read here.
void read_gdb(CommandView& view) {
  const auto& args = view.args;
  for (std::size_t k = 0; k < args.size(); ++k) {
    std::string_view w = args[k].text;
    if (w.starts_with("--")) w.remove_prefix(1);
    const std::size_t equals = w.find('=');
    const std::string_view name = w.substr(0, equals);
    if (name != "-ex" && name != "-iex" && name != "-eval-command" && name != "-init-eval-command") continue;
    ShellWord value = args[k];
    if (equals != std::string_view::npos) {
      value.text = std::string(w.substr(equals + 1));
    } else if (k + 1 < args.size()) {
      value = args[++k];
    } else {
      continue;
    }
    const std::string_view text = skip_c_spaces(value.text);
    const std::string first = ascii_lower(text.substr(0, text.find_first_of(" \t")));
    if (text.starts_with('!') || text.starts_with('|')) {
      runs_shell_text(view, value, text.substr(1));
    } else if (first.size() >= 2 && (std::string_view("shell").starts_with(first) || first == "pipe")) {
      runs_shell_text(view, value, text.substr(first.size()));
    } else if (first.starts_with("py") || first.starts_with("gu") || first == "pi" || first == "gr" ||
               first.starts_with("so") || first.starts_with("def")) {
      view.opaque = true;
    }
  }
  // gdb's options are whole words, never clusters with a command attached, so
  // its plain switches are not read for one; after --args come the program and
  // its arguments.
  static constexpr std::string_view kGdbSwitches[] = {"batch",
                                                      "batch-silent",
                                                      "nx",
                                                      "n",
                                                      "nh",
                                                      "q",
                                                      "quiet",
                                                      "silent",
                                                      "tui",
                                                      "write",
                                                      "readnow",
                                                      "readnever",
                                                      "version",
                                                      "help",
                                                      "configuration",
                                                      "statistics",
                                                      "return-child-result"};
  std::vector<ShellWord> kept;
  bool program_args = false;
  for (const auto& arg : args) {
    std::string_view w = arg.text;
    if (!program_args && !arg.quoted && w.starts_with('-')) {
      w.remove_prefix(w.starts_with("--") ? 2 : 1);
      if (w == "args") program_args = true;
      if (std::ranges::find(kGdbSwitches, w) != std::end(kGdbSwitches)) continue;
    }
    kept.push_back(arg);
  }
  view.args.swap(kept);
  read_runner(view);
  view.args.swap(kept);
}

// "function NAME", "coproc [NAME]" and reserved words in front of the command:
// a function body and a coprocess run the command that follows.
std::size_t skip_leading_keywords(const std::vector<ShellWord>& words) {
  std::size_t i = 0;
  while (i < words.size() && !words[i].quoted) {
    const std::string& w = words[i].text;
    if (std::ranges::find(kReservedWords, w) != kReservedWords.end()) {
      ++i;
    } else if (w == "function") {
      i += 2;
    } else if (w == "coproc") {
      ++i;
      if (i + 1 < words.size() && (words[i + 1].text == "{" || words[i + 1].text == "(")) ++i;
    } else {
      break;
    }
  }
  return std::min(i, words.size());
}

// flock's -c TEXT (--command, a cluster ending in c, or a prefix of the long
// name) runs the text with sh -c; some versions take it before the lock file.
std::optional<ShellWord> flock_command(const std::vector<ShellWord>& words, std::size_t i) {
  const std::string& w = words[i].text;
  const auto next = [&]() -> std::optional<ShellWord> {
    if (i + 1 >= words.size()) return ShellWord{};
    return words[i + 1];
  };
  if (w.starts_with("--")) {
    const std::size_t equals = w.find('=');
    const std::string_view name = std::string_view(w).substr(0, equals);
    if (name.size() < 5 || !std::string_view("--command").starts_with(name)) return std::nullopt;
    if (equals == std::string::npos) return next();
    ShellWord attached = words[i];
    attached.text = w.substr(equals + 1);
    return attached;
  }
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (w[k] == 'w' || w[k] == 'E') return std::nullopt;  // the rest is their value
    if (w[k] != 'c') continue;
    if (k + 1 == w.size()) return next();
    ShellWord attached = words[i];
    attached.text = w.substr(k + 1);
    return attached;
  }
  return std::nullopt;
}

CommandView read_command(const SimpleCommand& command) {
  CommandView view;
  const auto& words = command.words;
  std::size_t i = skip_leading_keywords(words);
  for (;;) {
    while (i < words.size() && is_assignment_word(words[i].text)) view.assignments.push_back(words[i++]);
    if (i >= words.size()) return view;
    const ShellWord& word = words[i];
    if (word.expands || word.globs) {
      view.name_unknown = true;
      view.program = word.text;
      view.name = ascii_lower(word.text);
      view.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      view.opaque = true;
      return view;
    }
    const std::string_view program = program_basename(word.text);
    const WrapperRow* row = find_wrapper(program);
    const bool lists_only =
        program == "command" && i + 1 < words.size() && (words[i + 1].text == "-v" || words[i + 1].text == "-V");
    if (row == nullptr || lists_only) break;
    if (word.text.find('/') != std::string::npos && !is_system_program_path(word.text)) view.program_by_path = true;
    view.wrappers.emplace_back(program);
    ++i;
    // Options of the wrapper.
    while (i < words.size()) {
      const std::string& w = words[i].text;
      if (w == "--") {
        ++i;
        break;
      }
      if (w == "-" && row->name == "env") {
        ++i;
        continue;
      }
      if (!w.starts_with('-') || w == "-") break;
      view.wrapper_options.push_back(w);
      if (row->name == "flock") {
        if (auto code = flock_command(words, i)) {
          view.inline_code.push_back(std::move(code->text));
          if (code->expands) view.opaque = true;
          return view;
        }
      }
      if (w.starts_with("--")) {
        const std::string_view name = std::string_view(w).substr(0, w.find('='));
        // getopt_long takes an unambiguous prefix: --adj for --adjustment, --split for --split-string.
        const auto* listed = std::ranges::find_if(row->long_with_argument, [&](std::string_view option) {
          return !option.empty() && name.size() > 2 && option.starts_with(name);
        });
        const bool takes = listed != row->long_with_argument.end();
        if (takes && *listed == "--split-string") {
          const std::string code = w.find('=') != std::string::npos ? w.substr(w.find('=') + 1)
                                   : i + 1 < words.size()           ? words[i + 1].text
                                                                    : std::string();
          view.inline_code.push_back(code);
        }
        i += takes && w.find('=') == std::string::npos ? 2 : 1;
        continue;
      }
      std::size_t extra = 0;
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (row->short_with_argument.find(w[k]) == std::string_view::npos) continue;
        const bool attached = k + 1 < w.size();
        if (row->name == "env" && w[k] == 'S') {
          view.inline_code.push_back(attached ? w.substr(k + 1) : (i + 1 < words.size() ? words[i + 1].text : ""));
        }
        extra = attached ? 0 : 1;
        break;
      }
      i += 1 + extra;
    }
    i = std::min(i + row->operands, words.size());
    // flock FILE -c TEXT runs the text with sh -c.
    if (row->name == "flock" && i + 1 < words.size() && (words[i].text == "-c" || words[i].text == "--command")) {
      if (words[i + 1].expands) view.opaque = true;
      view.inline_code.push_back(words[i + 1].text);
      return view;
    }
    if (row->takes_assignments) {
      while (i < words.size() && is_assignment_word(words[i].text)) view.assignments.push_back(words[i++]);
    }
  }
  const ShellWord& word = words[i];
  if (word.text.find('/') != std::string::npos && !is_system_program_path(word.text)) view.program_by_path = true;
  view.program = std::string(program_basename(word.text));
  view.name = ascii_lower(view.program);
  view.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());

  if (is_shell_program(view.name)) {
    read_shell(view, command);
  } else if (is_interpreter_program(view.name)) {
    read_interpreter(view, command);
  } else if (view.name == "eval") {
    if (any_expands(view.args)) view.opaque = true;
    view.inline_code.push_back(join_texts(view.args));
  } else if (view.name == "watch") {
    std::size_t k = 0;
    while (k < view.args.size() && view.args[k].text.starts_with('-')) {
      const std::string& w = view.args[k].text;
      k += (w == "-n" || w == "--interval" || w == "-q" || w == "--equexit") ? 2 : 1;
    }
    const auto rest = std::span(view.args).subspan(std::min(k, view.args.size()));
    if (any_expands(rest)) view.opaque = true;
    view.inline_code.push_back(join_texts(rest));
  } else if (view.name == "su" || view.name == "runuser") {
    for (std::size_t k = 0; k < view.args.size(); ++k) {
      const std::string& w = view.args[k].text;
      // runuser -u USER [--] COMMAND...: the rest is the command.
      if (view.name == "runuser" && (w == "-u" || w == "--user") && k + 1 < view.args.size()) {
        std::size_t rest = k + 2;
        if (rest < view.args.size() && view.args[rest].text == "--") ++rest;
        const auto command_words = std::span(view.args).subspan(std::min(rest, view.args.size()));
        std::string code;
        for (const auto& word : command_words) code += (code.empty() ? "" : " ") + requote(word);
        view.inline_code.push_back(std::move(code));
        break;
      }
      if ((w == "-c" || w == "--command") && k + 1 < view.args.size()) {
        if (view.args[k + 1].expands) view.opaque = true;
        view.inline_code.push_back(view.args[k + 1].text);
      } else if (w.starts_with("--command=")) {
        view.inline_code.push_back(w.substr(10));
      }
    }
  } else if (view.name == "find") {
    read_find(view);
  } else if (view.name == "sqlite3" || view.name == "sqlite") {
    read_sqlite(view, command);
  } else if (view.name == "psql") {
    read_psql(view, command);
  } else if (view.name == "mysql" || view.name == "mariadb") {
    read_mysql(view, command);
  } else if (view.name == "lftp") {
    read_lftp(view, command);
  } else if (view.name == "socat") {
    read_socat(view);
  } else if (view.name == "tar" || view.name == "gtar") {
    read_tar(view);
  } else if (view.name == "sort") {
    read_sort(view);
  } else if (view.name == "start-stop-daemon") {
    read_start_stop_daemon(view);
  } else if (view.name == "cmake") {
    read_cmake(view);
  } else if (view.name == "ftp" || view.name == "sftp") {
    read_ftp(view, command);
  } else if (std::ranges::find(kCommandRunners, view.name) != std::end(kCommandRunners)) {
    if (view.name == "gdb") {
      read_gdb(view);
    } else {
      read_runner(view);
    }
  } else if (view.name == "at" || view.name == "batch") {
    if (stdin_feeds(command) || !view.args.empty()) view.opaque = true;  // the job's text is read elsewhere
  } else if (view.name == "source" || view.name == ".") {
    if (!view.args.empty() && ((view.args[0].expands && !view.args[0].quoted) || view.args[0].text == "/dev/stdin")) {
      view.opaque = true;
    }
  } else if (view.name == "awk" || view.name == "gawk" || view.name == "mawk" || view.name == "nawk") {
    read_awk(view);
  } else if (view.name == "sed" || view.name == "gsed") {
    read_sed(view);
  } else if (std::ranges::find(kVimFamily, view.name) != std::end(kVimFamily)) {
    read_vim(view, command);
  } else if (std::ranges::find(kEmacsFamily, view.name) != std::end(kEmacsFamily)) {
    read_emacs(view);
  } else if (view.name == "man") {
    read_man(view);
  } else if (view.name == "less") {
    read_less(view);
  } else if (view.name == "ed" || view.name == "m4" || view.name == "gm4") {
    // Commands fed to ed (! runs the shell) and m4 text (syscmd, esyscmd) are code not read here.
    if (stdin_feeds(command)) view.opaque = true;
  } else {
    read_unknown_program(view);
  }
  return view;
}

// Variables whose value the shell or a program runs later as a command.
constexpr std::array<std::string_view, 16> kCommandVariables = {
    "PAGER",           "GIT_PAGER",
    "MANPAGER",        "SYSTEMD_PAGER",
    "EDITOR",          "VISUAL",
    "GIT_EDITOR",      "GIT_SEQUENCE_EDITOR",
    "GIT_SSH_COMMAND", "GIT_EXTERNAL_DIFF",
    "GIT_ASKPASS",     "LESSOPEN",
    "LESSCLOSE",       "PROMPT_COMMAND",
    "BASH_ENV",        "ENV",
};

void deferred_code(CommandView& view, const ShellWord& word, std::string_view code) {
  if (word.expands) view.opaque = true;
  view.inline_code.emplace_back(code);
}

// protocol.allow and protocol.NAME.allow other than "never": git may then run
// the command an ext:: address names.
bool git_protocol_allowed(std::string_view key, std::string_view value) {
  if (!key.starts_with("protocol.") || !key.ends_with(".allow")) return false;
  return ascii_lower(trim_view(value)) != "never";
}

// git's ext:: transport runs its address as a command: blanks split the
// words, "% " is a blank inside one, "%%" a percent sign, %s and %S the
// service; a word that starts with %G or %V is not passed on.
std::string git_ext_command(std::string_view address) {
  std::vector<std::string> words(1);
  std::vector<bool> dropped(1, false);
  for (std::size_t k = 0; k < address.size(); ++k) {
    const char c = address[k];
    if (c == ' ') {
      if (!words.back().empty() || dropped.back()) {
        words.emplace_back();
        dropped.push_back(false);
      }
    } else if (c == '%' && k + 1 < address.size()) {
      const char e = address[++k];
      if ((e == 'G' || e == 'V') && words.back().empty()) dropped.back() = true;
      words.back() += e == 's' ? "upload-pack" : e == 'S' ? "git-upload-pack" : std::string(1, e);
    } else {
      words.back() += c;
    }
  }
  std::string code;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (words[w].empty() || dropped[w]) continue;
    code += (code.empty() ? "" : " ") + requote(ShellWord{words[w]});
  }
  return code;
}

// git settings whose value is a program git runs (core.pager, a filter, a
// diff driver, a credential helper...) or a shell alias ("!cmd").
bool git_setting_runs_program(std::string_view key, std::string_view value) {
  if (git_protocol_allowed(key, value)) return true;
  if (key.starts_with("alias.")) return value.starts_with('!');
  static constexpr std::string_view kKeys[] = {
      "core.pager",        "core.editor",           "core.sshcommand", "core.fsmonitor",
      "core.askpass",      "core.hookspath",        "sequence.editor", "diff.external",
      "credential.helper", "gpg.program",           "gpg.ssh.program", "gpg.x509.program",
      "web.browser",       "sendemail.sendmailcmd", "include.path",    "uploadpack.packobjectshook",
      "core.gitproxy",     "ssh.variant",
  };
  if (std::ranges::find(kKeys, key) != std::end(kKeys)) return true;
  // Sections with a name: filter.X.clean, diff.X.textconv, remote.X.uploadpack, pager.CMD...
  static constexpr std::string_view kPrefixes[] = {"pager.",   "includeif.", "filter.",    "diff.",
                                                   "merge.",   "difftool.",  "mergetool.", "remote.",
                                                   "browser.", "man.",       "credential."};
  static constexpr std::string_view kEnds[] = {".clean",  ".smudge", ".process", ".textconv",   ".command",
                                               ".driver", ".cmd",    ".path",    ".uploadpack", ".receivepack",
                                               ".helper", ".proxy",  ".vcs"};
  if (key.starts_with("pager.")) return true;
  for (const auto prefix : kPrefixes) {
    if (!key.starts_with(prefix)) continue;
    for (const auto end : kEnds) {
      if (key.ends_with(end)) return true;
    }
  }
  return false;
}

// git verbs that run a command they are given: bisect run CMD ARGS...,
// submodule foreach CMD, rebase --exec CMD (-x CMD).
void read_git_verb_code(CommandView& view) {
  const auto& args = view.args;
  const std::size_t v = git_verb_index(args);
  if (v >= args.size()) return;
  const std::string& verb = args[v].text;
  const auto rest_from = [&](std::size_t from) {
    std::string code;
    for (std::size_t r = from; r < args.size(); ++r) code += (code.empty() ? "" : " ") + requote(args[r]);
    if (!code.empty()) view.inline_code.push_back(std::move(code));
  };
  // Options whose value is a program git runs: --upload-pack, difftool -x, send-email --sendmail-cmd...
  static constexpr std::string_view kCodeOptions[] = {"--upload-pack",  "--receive-pack", "--exec",
                                                      "--sendmail-cmd", "--httpd",        "--extcmd"};
  const bool short_u = verb == "clone" || verb == "ls-remote";
  const bool short_x = verb == "difftool" || verb == "rebase";
  for (std::size_t r = v + 1; r < args.size(); ++r) {
    const std::string& w = args[r].text;
    if (w == "--") break;
    const std::size_t equals = w.find('=');
    const std::string_view name = std::string_view(w).substr(0, equals);
    const bool code_option = std::ranges::find(kCodeOptions, name) != std::end(kCodeOptions);
    if (code_option && equals != std::string::npos) {
      deferred_code(view, args[r], std::string_view(w).substr(equals + 1));
    } else if ((code_option || (short_u && w == "-u") || (short_x && w == "-x")) && r + 1 < args.size()) {
      deferred_code(view, args[r + 1], args[r + 1].text);
      ++r;
    }
  }
  if (verb == "config") {
    // A setting that names a program git runs later, or a shell alias: what the
    // next call runs changes, as an alias in the shell would.
    std::vector<std::string> operands;
    for (std::size_t r = v + 1; r < args.size(); ++r) {
      const std::string& w = args[r].text;
      if (w == "-f" || w == "--file" || w == "--blob" || w == "--type" || w == "--default" || w == "--comment") {
        ++r;
      } else if (!w.starts_with('-')) {
        operands.push_back(ascii_lower(w));
      }
    }
    if (!operands.empty() && (operands.front() == "set" || operands.front() == "--add"))
      operands.erase(operands.begin());
    if (operands.size() >= 2 && git_setting_runs_program(operands[0], operands[1])) view.opaque = true;
  }
  if (verb == "bisect" && v + 1 < args.size() && args[v + 1].text == "run") {
    for (std::size_t r = v + 2; r < args.size(); ++r) {
      if (args[r].expands) view.opaque = true;
    }
    rest_from(v + 2);
  } else if (verb == "submodule") {
    for (std::size_t r = v + 1; r < args.size(); ++r) {
      if (args[r].text != "foreach") continue;
      // Options of foreach come first; the rest is one command line.
      std::size_t c = r + 1;
      while (c < args.size() && args[c].text.starts_with('-')) ++c;
      for (std::size_t x = c; x < args.size(); ++x) {
        if (args[x].expands) view.opaque = true;
      }
      for (std::size_t x = c; x < args.size(); ++x) view.inline_code.push_back(args[x].text);
      break;
    }
  } else if (verb == "rebase") {
    for (std::size_t r = v + 1; r < args.size(); ++r) {
      const std::string& w = args[r].text;
      if (w == "--") break;
      if (w == "-x" || w == "--exec") {
        ++r;  // read above
      } else if (w.size() > 2 && w[0] == '-' && w[1] != '-' && w.find('x') != std::string::npos) {
        // A cluster ending in x takes the next word; -xCMD takes the rest of the word.
        const std::size_t x = w.find('x');
        if (x + 1 < w.size()) {
          deferred_code(view, args[r], std::string_view(w).substr(x + 1));
        } else if (r + 1 < args.size()) {
          deferred_code(view, args[r + 1], args[r + 1].text);
          ++r;
        }
      }
    }
  }
}

void command_variable(CommandView& view, const ShellWord& word) {
  const std::size_t equals = word.text.find('=');
  const std::string_view name = std::string_view(word.text).substr(0, equals);
  if (std::ranges::find(kCommandVariables, name) == kCommandVariables.end()) return;
  deferred_code(view, word, std::string_view(word.text).substr(equals + 1));
}

// Code a command stores to run later: variables such as PROMPT_COMMAND or
// GIT_PAGER, alias bodies, trap actions, git -c values (a pager, an editor, a
// "!" alias).
void read_deferred_code(CommandView& view) {
  for (const auto& word : view.assignments) command_variable(view, word);
  const auto& args = view.args;
  static constexpr std::array<std::string_view, 5> kDeclarers = {"export", "declare", "typeset", "local", "readonly"};
  if (std::ranges::find(kDeclarers, view.name) != kDeclarers.end()) {
    for (const auto& arg : args) {
      if (is_assignment_word(arg.text)) command_variable(view, arg);
    }
  } else if (view.name == "alias") {
    for (const auto& arg : args) {
      const std::size_t equals = arg.text.find('=');
      if (equals != std::string::npos) deferred_code(view, arg, std::string_view(arg.text).substr(equals + 1));
    }
  } else if (view.name == "trap") {
    for (const auto& arg : args) {
      if (arg.text == "--") continue;
      if (arg.text.starts_with('-') && arg.text.size() > 1) continue;  // -p, -l
      deferred_code(view, arg, arg.text);
      break;
    }
  } else if (view.name == "git") {
    for (std::size_t k = 0; k < args.size() && args[k].text.starts_with('-'); ++k) {
      if (args[k].text.starts_with("--config-env")) view.opaque = true;  // the value is an environment variable
      if (args[k].text != "-c" || k + 1 >= args.size()) continue;
      const std::string& setting = args[++k].text;
      const std::size_t equals = setting.find('=');
      if (equals == std::string::npos) continue;
      std::string_view value = std::string_view(setting).substr(equals + 1);
      if (git_protocol_allowed(ascii_lower(std::string_view(setting).substr(0, equals)), value)) view.opaque = true;
      if (value.starts_with('!')) value.remove_prefix(1);
      deferred_code(view, args[k], value);
    }
    // An ext:: address anywhere (a URL, a remote, an insteadOf rewrite) is a command git may run.
    for (const auto& arg : args) {
      const std::size_t ext = arg.text.find("ext::");
      if (ext == std::string::npos) continue;
      deferred_code(view, arg, git_ext_command(std::string_view(arg.text).substr(ext + 5)));
    }
    read_git_verb_code(view);
  }
}

}  // namespace

CommandView view_command(const SimpleCommand& command) {
  CommandView view = read_command(command);
  read_deferred_code(view);
  return view;
}

bool is_destroyer_name(std::string_view name) {
  if (std::ranges::find(kDeletingTools, name) != std::end(kDeletingTools)) return true;
  return std::ranges::find(kDestroyers, name) != std::end(kDestroyers) || name.starts_with("mkfs") ||
         name.starts_with("newfs");
}

bool is_privilege_program(std::string_view name) {
  return std::ranges::find(kPrivilegePrograms, name) != std::end(kPrivilegePrograms);
}

bool runs_other_programs(std::string_view name) {
  static constexpr std::string_view kEvaluators[] = {"eval", "source", ".",   "exec", "watch",
                                                     "at",   "batch",  "awk", "gawk", "sed"};
  return is_shell_program(name) || is_interpreter_program(name) || find_wrapper(name) != nullptr ||
         std::ranges::find(kCommandRunners, name) != std::end(kCommandRunners) || is_privilege_program(name) ||
         std::ranges::find(kEvaluators, name) != std::end(kEvaluators);
}

std::size_t git_verb_index(std::span<const ShellWord> args) {
  // git's options that take the next word as their value when not given with "=".
  static constexpr std::string_view kWithValue[] = {"-C",          "-c",           "--git-dir",      "--work-tree",
                                                    "--namespace", "--config-env", "--super-prefix", "--attr-source",
                                                    "--list-cmds"};
  std::size_t v = 0;
  while (v < args.size() && args[v].text.starts_with('-')) {
    const std::string_view w = args[v].text;
    v += std::ranges::find(kWithValue, w) != std::end(kWithValue) ? 2 : 1;
  }
  return std::min(v, args.size());
}

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace velmora::common
