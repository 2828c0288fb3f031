// Risk classification of shell command texts and tool calls. Each simple command
// is read as the shell will run it (common/shell_words): a read is a command on
// the read list whose every option and argument is known to change nothing; a
// text that chains, redirects or substitutes commands, or carries control
// characters (which the terminal's line editor acts on), never ranks below
// Confirm; a command that names a secret file, runs code that cannot be read, or
// that the terminal would hold as dangerous is Destructive.
#include "control/internal/classify.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/shell_words.hpp"
#include "common/text.hpp"
#include "control/catalogue.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/tool_table.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

using common::CommandView;
using common::json;
using common::ShellWord;

namespace {

// How deep inline code and substitutions are followed before a text counts as
// unreadable; keeps the work linear in the length of the text.
constexpr int kMaxNesting = 8;

constexpr std::size_t kLongestPath = 4096;

constexpr std::array<std::string_view, 3> kPrivilegeWords = {"su", "sudo", "doas"};
constexpr std::array<std::string_view, 5> kPrivilegeWrappers = {"sudo", "doas", "su", "pkexec", "runuser"};

constexpr std::array<std::string_view, 10> BUILD_TEST_PREFIXES = {
    "npm test",    "npm run test", "npm run build", "npm run lint", "cargo test",
    "cargo build", "cargo clippy", "pytest",        "go test",      "dotnet test",
};

constexpr std::array<std::string_view, 3> kGitDestructive = {" push", " reset", " clean"};
constexpr std::array<std::string_view, 6> kGitChanging = {" commit", " checkout", " switch",
                                                          " merge",  " rebase",   " pull"};
constexpr std::array<std::string_view, 2> kContainerTools = {"docker", "podman"};
constexpr std::array<std::string_view, 4> kContainerDestructive = {" rm", " rmi", "prune", "kill"};

// Wrappers that leave the command they run as harmless as it was.
constexpr std::array<std::string_view, 8> kReadPreservingWrappers = {
    "time", "nice", "command", "builtin", "timeout", "stdbuf", "nocorrect", "noglob",
};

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

// --- The read list: which options and arguments of each command change nothing ---

enum class Operands {
  Any,         // file names, user names, variable names: all only read
  None,        // an operand changes something (hostname NAME sets the host name)
  DateFormat,  // only +FORMAT; another operand sets the clock
};

struct ReadCommand {
  std::string_view name;
  std::string_view flags;       // short options that only read
  std::string_view with_value;  // short options that take a value and only read
  std::string_view attached;    // short options whose value, if any, is attached (-I[FMT])
  std::vector<std::string_view> long_flags;
  std::vector<std::string_view> long_with_value;
  Operands operands;
  bool all_options_read;  // no option of it changes anything, so expansions are harmless
};

const std::vector<ReadCommand>& read_commands() {
  static const std::vector<ReadCommand> kCommands = {
      {"ls",
       "aAbBcCdDfFgGhHiklLmnNopqQrRsStuUvxXZ1",
       "ITw",
       "",
       {"--all",
        "--almost-all",
        "--author",
        "--escape",
        "--ignore-backups",
        "--directory",
        "--dired",
        "--classify",
        "--file-type",
        "--full-time",
        "--group-directories-first",
        "--no-group",
        "--human-readable",
        "--si",
        "--dereference-command-line",
        "--dereference-command-line-symlink-to-dir",
        "--inode",
        "--kibibytes",
        "--dereference",
        "--numeric-uid-gid",
        "--literal",
        "--hide-control-chars",
        "--show-control-chars",
        "--quote-name",
        "--reverse",
        "--recursive",
        "--size",
        "--context",
        "--zero",
        "--color",
        "--hyperlink",
        "--help",
        "--version"},
       {"--block-size", "--color", "--format", "--hide", "--hyperlink", "--ignore", "--indicator-style",
        "--quoting-style", "--sort", "--tabsize", "--time", "--time-style", "--width"},
       Operands::Any,
       true},
      {"id",
       "agGnruzZ",
       "",
       "",
       {"--context", "--group", "--groups", "--name", "--real", "--user", "--zero", "--help", "--version"},
       {},
       Operands::Any,
       true},
      {"wc",
       "cmlLw",
       "",
       "",
       {"--bytes", "--chars", "--lines", "--max-line-length", "--words", "--help", "--version"},
       {"--files0-from", "--total"},
       Operands::Any,
       true},
      {"pwd", "LP", "", "", {"--logical", "--physical", "--help", "--version"}, {}, Operands::None, true},
      {"cat",
       "AbeEnstTuv",
       "",
       "",
       {"--show-all", "--number-nonblank", "--show-ends", "--number", "--squeeze-blank", "--show-tabs",
        "--show-nonprinting", "--help", "--version"},
       {},
       Operands::Any,
       true},
      {"date",
       "uR",
       "dfr",
       "I",
       {"--utc", "--universal", "--rfc-email", "--debug", "--iso-8601", "--help", "--version"},
       {"--date", "--file", "--reference", "--iso-8601", "--rfc-3339", "--resolution"},
       Operands::DateFormat,
       false},
      {"head",
       "qvz0123456789",
       "cn",
       "",
       {"--quiet", "--silent", "--verbose", "--zero-terminated", "--help", "--version"},
       {"--bytes", "--lines"},
       Operands::Any,
       true},
      {"tail",
       "fFqvz0123456789",
       "cnsp",
       "",
       {"--follow", "--retry", "--quiet", "--silent", "--verbose", "--zero-terminated", "--help", "--version"},
       {"--bytes", "--lines", "--follow", "--max-unchanged-stats", "--pid", "--sleep-interval"},
       Operands::Any,
       true},
      {"type", "afptP", "", "", {}, {}, Operands::Any, true},
      {"uname",
       "asnrvmpio",
       "",
       "",
       {"--all", "--kernel-name", "--nodename", "--kernel-release", "--kernel-version", "--machine", "--processor",
        "--hardware-platform", "--operating-system", "--help", "--version"},
       {},
       Operands::None,
       true},
      {"which", "as", "", "", {}, {}, Operands::Any, true},
      {"whoami", "", "", "", {"--help", "--version"}, {}, Operands::None, true},
      {"hostname",
       "aAdfiIsyVh",
       "",
       "",
       {"--alias", "--all-fqdns", "--domain", "--fqdn", "--long", "--ip-address", "--all-ip-addresses", "--short",
        "--yp", "--nis", "--help", "--version"},
       {},
       Operands::None,
       false},
      {"printenv", "0", "", "", {"--null", "--help", "--version"}, {}, Operands::Any, true},
  };
  return kCommands;
}

// Commands that ignore or print every word they are given.
constexpr std::array<std::string_view, 3> kAnyWordCommands = {"echo", "true", "false"};

const ReadCommand* find_read_command(std::string_view name) {
  for (const auto& row : read_commands()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool option_words_read(const ReadCommand& row, std::span<const ShellWord> args) {
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& arg = args[i];
    const std::string& w = arg.text;
    // An expansion may split into options the table would refuse.
    if ((arg.expands || arg.globs) && !row.all_options_read) return false;
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.starts_with("--")) {
      const std::size_t equals = w.find('=');
      const std::string_view name = std::string_view(w).substr(0, equals);
      const bool takes = std::ranges::find(row.long_with_value, name) != row.long_with_value.end();
      const bool flag = std::ranges::find(row.long_flags, name) != row.long_flags.end();
      if (equals != std::string::npos ? !takes : !(flag || takes)) return false;
      if (equals == std::string::npos && takes && !flag) ++i;
      continue;
    }
    if (!options_done && w.size() > 1 && w.starts_with('-')) {
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (row.attached.find(w[k]) != std::string_view::npos) break;
        if (row.with_value.find(w[k]) != std::string_view::npos) {
          if (k + 1 == w.size()) ++i;
          break;
        }
        if (row.flags.find(w[k]) == std::string_view::npos) return false;
      }
      continue;
    }
    switch (row.operands) {
      case Operands::Any:
        break;
      case Operands::None:
        return false;
      case Operands::DateFormat:
        if (!w.starts_with('+')) return false;
        break;
    }
  }
  return true;
}

// printf -v NAME sets a shell variable; the format is the first word.
bool printf_reads(std::span<const ShellWord> args) {
  if (args.empty()) return true;
  if (args[0].text == "--") return true;
  return !args[0].text.starts_with('-') && !args[0].expands;
}

bool command_reads(const CommandView& view) {
  if (is_one_of(view.name, kAnyWordCommands)) return true;
  if (view.name == "printf") return printf_reads(view.args);
  const ReadCommand* row = find_read_command(view.name);
  return row != nullptr && option_words_read(*row, view.args);
}

// --- git ---

enum class GitVerdict { Read, Changes };

// Options that name an output file, a pager or a program to run; git takes any
// unambiguous prefix of a long option, so a prefix counts as the option.
constexpr std::array<std::string_view, 6> kGitForbiddenLong = {
    "output", "ext-diff", "open-files-in-pager", "upload-pack", "exec", "help",
};

bool git_long_forbidden(std::string_view word) {
  if (!word.starts_with("--") || word.size() == 2) return false;
  const std::string_view name =
      word.substr(2, word.find('=') == std::string_view::npos ? word.npos : word.find('=') - 2);
  return std::ranges::any_of(kGitForbiddenLong, [&](std::string_view f) { return f.starts_with(name); });
}

// Options every read subcommand refuses, plus short options that are forbidden for it.
bool git_options_read(std::span<const ShellWord> args, std::string_view forbidden_short) {
  bool options_done = false;
  for (const auto& arg : args) {
    const std::string& w = arg.text;
    if (w == "--") options_done = true;
    if (options_done) continue;
    if (git_long_forbidden(w)) return false;
    if (!w.starts_with("--") && w.starts_with('-') && w.find_first_of(forbidden_short) != std::string::npos) {
      return false;
    }
  }
  return true;
}

struct ListingRule {
  std::string_view flags;                    // short options allowed
  std::string_view list_flags;               // short options that force the listing form
  std::vector<std::string_view> longs;       // long options allowed
  std::vector<std::string_view> list_longs;  // long options that force the listing form
  std::vector<std::string_view> with_value;  // long options whose value may be the next word
};

// branch and tag list with these options; a name without them creates one.
bool git_listing(std::span<const ShellWord> args, const ListingRule& rule) {
  bool listing = false;
  bool operands = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (w.starts_with("--")) {
      const std::string_view name = std::string_view(w).substr(0, w.find('='));
      if (std::ranges::find(rule.longs, name) == rule.longs.end()) return false;
      if (std::ranges::find(rule.list_longs, name) != rule.list_longs.end()) listing = true;
      const bool takes = std::ranges::find(rule.with_value, name) != rule.with_value.end();
      if (takes && w.find('=') == std::string::npos && i + 1 < args.size() && !args[i + 1].text.starts_with('-')) ++i;
      continue;
    }
    if (w.size() > 1 && w.starts_with('-')) {
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k] >= '0' && w[k] <= '9') continue;
        if (rule.flags.find(w[k]) == std::string_view::npos) return false;
        if (rule.list_flags.find(w[k]) != std::string_view::npos) listing = true;
      }
      continue;
    }
    operands = true;
  }
  return !operands || listing;
}

const ListingRule& branch_rule() {
  static const ListingRule kRule = {
      "alrvi",
      "lv",
      {"--list",      "--all",       "--remotes",   "--verbose",     "--contains",   "--no-contains", "--merged",
       "--no-merged", "--points-at", "--sort",      "--format",      "--column",     "--no-column",   "--color",
       "--no-color",  "--abbrev",    "--no-abbrev", "--ignore-case", "--omit-empty", "--show-current"},
      {"--list", "--verbose", "--contains", "--no-contains", "--merged", "--no-merged", "--points-at"},
      {"--contains", "--no-contains", "--merged", "--no-merged", "--points-at", "--sort", "--format"},
  };
  return kRule;
}

const ListingRule& tag_rule() {
  static const ListingRule kRule = {
      "lni",
      "ln",
      {"--list", "--contains", "--no-contains", "--merged", "--no-merged", "--points-at", "--sort", "--format",
       "--column", "--no-column", "--color", "--ignore-case", "--omit-empty"},
      {"--list", "--contains", "--no-contains", "--merged", "--no-merged", "--points-at"},
      {"--contains", "--no-contains", "--merged", "--no-merged", "--points-at", "--sort", "--format"},
  };
  return kRule;
}

constexpr std::array<std::string_view, 25> kGitReads = {
    "status",       "diff",     "log",        "show",          "rev-parse",    "ls-files",   "blame",
    "grep",         "describe", "shortlog",   "rev-list",      "ls-tree",      "cat-file",   "show-ref",
    "for-each-ref", "name-rev", "merge-base", "count-objects", "check-ignore", "check-attr", "whatchanged",
    "show-branch",  "cherry",   "ls-remote",  "version",
};

GitVerdict git_subcommand(std::string_view sub, std::span<const ShellWord> args) {
  if (sub == "branch") return git_listing(args, branch_rule()) ? GitVerdict::Read : GitVerdict::Changes;
  if (sub == "tag") return git_listing(args, tag_rule()) ? GitVerdict::Read : GitVerdict::Changes;
  const std::string first = args.empty() ? std::string() : common::ascii_lower(args[0].text);
  if (sub == "remote") {
    if (args.empty() || first == "-v" || first == "--verbose")
      return args.size() <= 1 ? GitVerdict::Read : GitVerdict::Changes;
    return first == "show" || first == "get-url" ? GitVerdict::Read : GitVerdict::Changes;
  }
  if (sub == "stash") {
    if (first != "list" && first != "show") return GitVerdict::Changes;
    return git_options_read(args, "") ? GitVerdict::Read : GitVerdict::Changes;
  }
  if (sub == "reflog") {
    if (first == "expire" || first == "delete" || first == "drop") return GitVerdict::Changes;
    return git_options_read(args, "") ? GitVerdict::Read : GitVerdict::Changes;
  }
  if (sub == "config") {
    static constexpr std::array<std::string_view, 9> kGets = {
        "--get", "--get-all", "--get-regexp", "--get-urlmatch", "--list", "-l", "get", "list", "--get-color"};
    static constexpr std::array<std::string_view, 13> kScopes = {
        "--global", "--local",     "--system",   "--worktree",    "--show-origin", "--show-scope", "--null",
        "-z",       "--name-only", "--includes", "--no-includes", "--bool",        "--int"};
    bool gets = false;
    for (const auto& arg : args) {
      const std::string& w = arg.text;
      if (is_one_of(std::string_view(w), kGets)) {
        gets = true;
      } else if (w.starts_with('-') && !is_one_of(std::string_view(w), kScopes) && !w.starts_with("--type=") &&
                 !w.starts_with("--file=") && !w.starts_with("--default=")) {
        return GitVerdict::Changes;
      }
    }
    return gets ? GitVerdict::Read : GitVerdict::Changes;
  }
  if (!is_one_of(sub, kGitReads)) return GitVerdict::Changes;
  std::string_view forbidden_short;
  if (sub == "grep") forbidden_short = "O";
  if (sub == "ls-remote") forbidden_short = "u";
  return git_options_read(args, forbidden_short) ? GitVerdict::Read : GitVerdict::Changes;
}

// git's own options before the subcommand; -c and --config-env set
// configuration (a pager, an editor, a program), --exec-path=DIR picks the
// programs git runs.
GitVerdict git_verdict(std::span<const ShellWord> args) {
  static constexpr std::array<std::string_view, 4> kWithValue = {"-C", "--git-dir", "--work-tree", "--namespace"};
  static constexpr std::array<std::string_view, 16> kFlags = {"-p",
                                                              "-P",
                                                              "--paginate",
                                                              "--no-pager",
                                                              "--bare",
                                                              "--no-replace-objects",
                                                              "--literal-pathspecs",
                                                              "--glob-pathspecs",
                                                              "--noglob-pathspecs",
                                                              "--icase-pathspecs",
                                                              "--no-optional-locks",
                                                              "--no-advice",
                                                              "--version",
                                                              "--html-path",
                                                              "--man-path",
                                                              "--info-path"};
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (!w.starts_with('-')) break;
    const std::string_view name = std::string_view(w).substr(0, w.find('='));
    if (is_one_of(name, kWithValue)) {
      if (w.find('=') == std::string::npos) ++i;
      continue;
    }
    if (w == "--exec-path" || is_one_of(std::string_view(w), kFlags)) continue;
    return GitVerdict::Changes;
  }
  if (i >= args.size()) return i == 0 ? GitVerdict::Changes : GitVerdict::Read;
  return git_subcommand(common::ascii_lower(args[i].text), args.subspan(i + 1));
}

// --- Secret paths named by a command's words ---

std::string home_expanded(std::string_view text) {
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env != nullptr ? home_env : "";
  for (const std::string_view prefix : {"${HOME}", "$HOME", "~"}) {
    if (text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/')) {
      return home + std::string(text.substr(prefix.size()));
    }
  }
  return std::string(text);
}

// A secret file, or a directory that holds them (cd ~/.ssh, then cat config).
bool path_is_secret(std::string_view text) {
  if (text.empty()) return false;
  std::string path = home_expanded(text);
  if (!path.starts_with('/')) path.insert(0, "/");
  return is_secret_path(path) || is_secret_path(path + "/x");
}

// Names that secret files and directories go by, tried against a glob: cat .e*
constexpr std::array<std::string_view, 20> kSecretSamples = {
    ".env",           ".env.local",    "id_rsa",     "id_ed25519", "id_ecdsa", "private.pem", "server.key",
    "cookies.sqlite", "credentials",   ".netrc",     ".pgpass",    ".npmrc",   ".pypirc",     ".git-credentials",
    "session.bin",    "settings.json", "config.env", ".ssh",       ".gnupg",   ".aws",
};

// Each wildcard component is tried against the sample names on its own, so a
// long pattern costs linear time: as a file name when it is the last component,
// as a directory name otherwise.
bool glob_may_name_secret(std::string_view pattern) {
  std::size_t at = 0;
  while (at <= pattern.size()) {
    const std::size_t slash = std::min(pattern.find('/', at), pattern.size());
    const std::string part(pattern.substr(at, slash - at));
    const bool last = slash == pattern.size();
    at = slash + 1;
    // A bare wildcard matches whatever is there; only patterns with a name in them are tried.
    if (part.find_first_of("*?[") == std::string::npos || part.find_first_not_of("*?") == std::string::npos) continue;
    for (const auto sample : kSecretSamples) {
      const std::string candidate(sample);
      if (::fnmatch(part.c_str(), candidate.c_str(), FNM_PERIOD) != 0) continue;
      if (last ? path_is_secret(candidate) : is_secret_path("/" + candidate + "/x")) return true;
    }
  }
  return false;
}

// A word names a secret when it is one, when a value in it is one (--file=.env,
// of=.env) or when git's REV:PATH points at one (git show HEAD:.env).
bool word_names_secret(const ShellWord& word) {
  const std::string_view text = word.text;
  // The system refuses longer paths (ENAMETOOLONG), so such a word opens nothing.
  if (text.size() > kLongestPath) return false;
  std::vector<std::string_view> candidates = {text};
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos)
    candidates.push_back(text.substr(colon + 1));
  if (const std::size_t equals = text.find('='); equals != std::string_view::npos)
    candidates.push_back(text.substr(equals + 1));
  for (const auto candidate : candidates) {
    std::string_view path = candidate;
    while (path.starts_with("./")) path.remove_prefix(2);
    if (path_is_secret(path)) return true;
    if (word.globs && glob_may_name_secret(path)) return true;
  }
  return false;
}

bool command_names_secret(const common::SimpleCommand& command) {
  return std::ranges::any_of(command.words, word_names_secret) ||
         std::ranges::any_of(command.redirections, [](const auto& r) { return word_names_secret(r.target); });
}

// --- Putting it together ---

RiskClass classify_text(std::string_view text, int depth);

bool is_privileged(const CommandView& view) {
  if (is_one_of(view.program, kPrivilegeWords)) return true;
  return std::ranges::any_of(view.wrappers,
                             [](const std::string& w) { return is_one_of(std::string_view(w), kPrivilegeWrappers); });
}

bool wrappers_preserve_reads(const CommandView& view) {
  for (const auto& wrapper : view.wrappers) {
    if (wrapper == "env") continue;  // assignments are judged apart; -S code is followed
    if (!is_one_of(std::string_view(wrapper), kReadPreservingWrappers)) return false;
  }
  // time -o FILE writes the timing to a file; nice and timeout options only tune.
  const bool timed = std::ranges::find(view.wrappers, "time") != view.wrappers.end();
  return !timed || std::ranges::all_of(view.wrapper_options, [](const std::string& o) {
    return o != "-o" && !o.starts_with("--o") && !o.starts_with("-a");
  });
}

std::string lowered_line(const CommandView& view) {
  std::string line = view.name;
  for (const auto& arg : view.args) {
    line += ' ';
    line += common::ascii_lower(arg.text);
  }
  return line;
}

RiskClass classify_view(const CommandView& view, int depth) {
  if (view.opaque || is_privileged(view)) return RiskClass::Destructive;
  RiskClass risk = RiskClass::Confirm;
  const std::string l = lowered_line(view);
  if (view.name.empty()) {
    risk = view.assignments.empty() && view.wrappers.empty() ? RiskClass::Read : RiskClass::Confirm;
  } else if (view.name == "git") {
    if (view.args.empty()) {
      risk = RiskClass::Confirm;
    } else if (contains_any(l, kGitDestructive)) {
      risk = RiskClass::Destructive;
    } else if (contains_any(l, kGitChanging)) {
      risk = RiskClass::Confirm;
    } else {
      risk = git_verdict(view.args) == GitVerdict::Read ? RiskClass::Read : RiskClass::Confirm;
    }
  } else if (is_one_of(std::string_view(view.name), kContainerTools) && !view.args.empty()) {
    risk = contains_any(l, kContainerDestructive) ? RiskClass::Destructive : RiskClass::Confirm;
  } else if (command_reads(view)) {
    risk = RiskClass::Read;
  } else if (starts_with_any(l, BUILD_TEST_PREFIXES)) {
    risk = RiskClass::Safe;
  }
  if (!view.assignments.empty() || !wrappers_preserve_reads(view)) risk = std::max(risk, RiskClass::Confirm);
  for (const auto& code : view.inline_code) {
    risk = std::max({risk, RiskClass::Confirm, classify_text(code, depth + 1)});
  }
  return risk;
}

bool is_control(const common::LenientCodePoint& cp) {
  const char32_t c = cp.value;
  return !cp.valid || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Characters that make a text more than one simple command: control operators,
// redirections, substitutions and expansions.
bool is_compound(std::string_view text) {
  if (text.find_first_of(";&|<>`") != std::string_view::npos) return true;
  if (text.find("$(") != std::string_view::npos || text.find("${") != std::string_view::npos) return true;
  for (std::size_t at = 0; at < text.size();) {
    const auto cp = common::decode_utf8_lenient(text, at);
    if (is_control(cp)) return true;
    at += cp.length;
  }
  return false;
}

RiskClass classify_parsed(const common::ShellText& parsed, int depth) {
  RiskClass highest = RiskClass::Read;
  for (const auto& command : parsed.commands) {
    if (command_names_secret(command)) return RiskClass::Destructive;
    highest = std::max(highest, classify_view(common::view_command(command), depth));
  }
  for (const auto& substitution : parsed.substitutions) {
    highest = std::max(highest, classify_text(substitution, depth + 1));
  }
  return highest;
}

RiskClass classify_text(std::string_view command, int depth) {
  const std::string_view t = common::trim_view(command);
  if (t.empty()) return RiskClass::Read;
  if (depth > kMaxNesting) return RiskClass::Destructive;
  // The terminal's hold reads nested code itself, so the outermost text is enough.
  if (depth == 0 && terminal::is_dangerous_command(t)) return RiskClass::Destructive;
  RiskClass highest = is_compound(t) ? RiskClass::Confirm : RiskClass::Read;
  const auto honoured = common::parse_shell_text(t, common::ShellQuotes::Honoured);
  highest = std::max(highest, classify_parsed(honoured, depth));
  // An open quote may be closed by a later write, so its text may still run as commands.
  if (!honoured.balanced) {
    highest = std::max(highest, classify_parsed(common::parse_shell_text(t, common::ShellQuotes::Ignored), depth));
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

RiskClass classify_command(std::string_view command) { return classify_text(command, 0); }

RiskClass call_risk_class(const ToolSpec* row, const json& arguments) {
  if (row == nullptr) return RiskClass::Confirm;
  const ShellTextArgument& text = row->shell_text;
  if (text.empty() || (text.only_when_given && !(arguments.is_object() && arguments.contains(text.member)))) {
    return row->risk;
  }
  return classify_command(command_member(arguments, text.member, text.alternative));
}

RiskClass call_risk_class(std::string_view tool, const json& arguments) {
  return call_risk_class(find_tool_row(tool), arguments);
}

}  // namespace velmora::control
