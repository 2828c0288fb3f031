// Risk classification of shell command texts and tool calls. Each simple command
// is read as the shell will run it (common/shell_words): a read is a command on
// the read list whose every option and argument is known to change nothing; a
// text that chains, redirects or substitutes commands, or carries control
// characters (which the terminal's line editor acts on), never ranks below
// Confirm; a command that names a secret file, runs code that cannot be read, or
// that the terminal would hold as dangerous is Destructive.
#include "control/internal/classify.hpp"

#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/options.hpp"
#include "common/shell_state.hpp"
#include "common/shell_words.hpp"
#include "common/text.hpp"
#include "control/app_state.hpp"
#include "control/catalogue.hpp"
#include "control/internal/git_repo_check.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/redact.hpp"
#include "control/internal/resolved_call.hpp"
#include "control/internal/tool_table.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

using common::CommandContext;
using common::CommandView;
using common::is_home_word;
using common::json;
using common::ShellWord;

namespace {

// How deep inline code and substitutions are followed before a text counts as
// unreadable; keeps the work linear in the length of the text.
constexpr int kMaxNesting = 8;

constexpr std::size_t kLongestPath = 4096;

constexpr std::array<std::string_view, 3> kGitDestructive = {" push", " reset", " clean"};
constexpr std::array<std::string_view, 6> kGitChanging = {" commit", " checkout", " switch",
                                                          " merge",  " rebase",   " pull"};
constexpr std::array<std::string_view, 2> kContainerTools = {"docker", "podman"};
constexpr std::array<std::string_view, 4> kContainerDestructive = {" rm", " rmi", "prune", "kill"};

using common::contains_any;
using common::is_one_of;

// --- The read list: which options and arguments of each command change nothing ---

enum class Operands {
  kAny,         // file names, user names, variable names: all only read
  kNone,        // an operand changes something (hostname NAME sets the host name)
  kDateFormat,  // only +FORMAT; another operand sets the clock
};

struct ReadCommand {
  std::string_view name;
  common::OptionSpec options;                  // every option listed only reads
  std::vector<std::string_view> file_options;  // options whose value is a file the program opens
  Operands operands;
  bool all_options_read;  // no option of it changes anything, so expansions are harmless
};

// A read program's table as GNU getopt_long reads it: options after operands
// too, unambiguous long prefixes taken.
common::OptionSpec read_spec(std::string_view flags, std::string_view with_value, std::string_view optional,
                             std::vector<std::string_view> long_flags,
                             std::vector<std::string_view> long_with_value = {},
                             std::vector<std::string_view> long_optional = {}, bool globs_as_operands = true) {
  return {.short_flags = flags,
          .short_with_value = with_value,
          .short_optional = optional,
          .long_flags = std::move(long_flags),
          .long_with_value = std::move(long_with_value),
          .long_optional = std::move(long_optional),
          .globs_as_operands = globs_as_operands};
}

const std::vector<ReadCommand>& read_commands() {
  static const std::vector<ReadCommand> kCommands = {
      {"ls",
       read_spec("aAbBcCdDfFgGhHiklLmnNopqQrRsStuUvxXZ1", "ITw", "",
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
                  "--help",
                  "--version"},
                 {"--block-size", "--format", "--hide", "--ignore", "--indicator-style", "--quoting-style", "--sort",
                  "--tabsize", "--time", "--time-style", "--width"},
                 {"--color", "--hyperlink"}),
       {},
       Operands::kAny,
       true},
      {"id",
       read_spec("agGnruzZ", "", "",
                 {"--context", "--group", "--groups", "--name", "--real", "--user", "--zero", "--help", "--version"}),
       {},
       Operands::kAny,
       true},
      // --files0-from is absent: the files its list names are opened unseen
      // (a terminal, a secret), so it is no read.
      {"wc",
       read_spec("cmlLw", "", "",
                 {"--bytes", "--chars", "--lines", "--max-line-length", "--words", "--help", "--version"}, {"--total"},
                 {}, false),
       {},
       Operands::kAny,
       true},
      {"pwd", read_spec("LP", "", "", {"--logical", "--physical", "--help", "--version"}), {}, Operands::kNone, true},
      {"cat",
       read_spec("AbeEnstTuv", "", "",
                 {"--show-all", "--number-nonblank", "--show-ends", "--number", "--squeeze-blank", "--show-tabs",
                  "--show-nonprinting", "--help", "--version"}),
       {},
       Operands::kAny,
       true},
      {"date",
       read_spec("uR", "dfr", "I",
                 {"--utc", "--universal", "--rfc-email", "--debug", "--resolution", "--help", "--version"},
                 {"--date", "--file", "--reference", "--rfc-3339"}, {"--iso-8601"}, false),
       {"-f", "--file", "-r", "--reference"},
       Operands::kDateFormat,
       false},
      {"head",
       read_spec("qvz0123456789", "cn", "",
                 {"--quiet", "--silent", "--verbose", "--zero-terminated", "--help", "--version"},
                 {"--bytes", "--lines"}),
       {},
       Operands::kAny,
       true},
      {"tail",
       read_spec("fFqvz0123456789", "cns", "",
                 {"--retry", "--quiet", "--silent", "--verbose", "--zero-terminated", "--help", "--version"},
                 {"--bytes", "--lines", "--max-unchanged-stats", "--pid", "--sleep-interval"}, {"--follow"}),
       {},
       Operands::kAny,
       true},
      {"type", read_spec("afptP", "", "", {}), {}, Operands::kAny, true},
      {"uname",
       read_spec("asnrvmpio", "", "",
                 {"--all", "--kernel-name", "--nodename", "--kernel-release", "--kernel-version", "--machine",
                  "--processor", "--hardware-platform", "--operating-system", "--help", "--version"}),
       {},
       Operands::kNone,
       true},
      {"which", read_spec("as", "", "", {}), {}, Operands::kAny, true},
      {"whoami", read_spec("", "", "", {"--help", "--version"}), {}, Operands::kNone, true},
      {"hostname",
       read_spec("aAdfiIsyVh", "", "",
                 {"--alias", "--all-fqdns", "--domain", "--fqdn", "--long", "--ip-address", "--all-ip-addresses",
                  "--short", "--yp", "--nis", "--help", "--version"},
                 {}, {}, false),
       {},
       Operands::kNone,
       false},
      {"printenv", read_spec("0", "", "", {"--null", "--help", "--version"}), {}, Operands::kAny, true},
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

// The words that hold only the value of an option that names no file
// (head -n "$N"): a count or a format, not a path to resolve.
std::vector<bool> plain_value_words(const ReadCommand& row, const common::ReadOptions& read, std::size_t count) {
  std::vector<bool> values(count, false);
  for (const auto& option : read.options) {
    if (!option.value || std::ranges::find(row.file_options, option.name) != row.file_options.end()) continue;
    values[option.word] = true;
  }
  return values;
}

// Such a value the shell fills in as exactly one word: a quoted expansion.
bool is_single_value(const ShellWord& word, bool plain_value) { return plain_value && !word.splits && !word.globs; }

bool option_words_read(const ReadCommand& row, std::span<const ShellWord> args) {
  const auto read = common::read_options(row.options, args);
  if (!read) return false;
  const std::vector<bool> values = plain_value_words(row, *read, args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& arg = args[i];
    if (is_single_value(arg, values[i])) continue;
    // A value other than the home's is a path nobody resolved, a file option's value included.
    if (arg.expands && !is_home_word(arg)) return false;
    // An expansion may split into options the table would refuse.
    if ((arg.expands || arg.globs) && !row.all_options_read) return false;
  }
  for (const std::size_t i : read->operands) {
    switch (row.operands) {
      case Operands::kAny:
        break;
      case Operands::kNone:
        return false;
      case Operands::kDateFormat:
        if (!args[i].text.starts_with('+')) return false;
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

enum class GitVerdict { kRead, kChanges };

// Options that name an output file, a pager or a program to run; git takes any
// unambiguous prefix of a long option, so a prefix counts as the option.
constexpr std::array<std::string_view, 9> kGitForbiddenLong = {
    "output", "ext-diff", "open-files-in-pager", "upload-pack", "receive-pack", "exec", "help", "textconv", "filters",
};
// Options of their own that are also the start of a forbidden one: an exact name wins.
constexpr std::array<std::string_view, 1> kGitExactLong = {"text"};

bool git_long_forbidden(std::string_view word) {
  if (!word.starts_with("--") || word.size() == 2) return false;
  const std::string_view name =
      word.substr(2, word.find('=') == std::string_view::npos ? word.npos : word.find('=') - 2);
  if (is_one_of(name, kGitExactLong)) return false;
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

// Options with which a read subcommand shows files outside the tracked tree
// (untracked and ignored ones: a .env) or dumps every object ever committed.
struct GitBeyondTree {
  std::string_view sub;
  std::array<std::string_view, 4> long_options;  // git takes any unambiguous prefix
};

constexpr GitBeyondTree kGitBeyondTree[] = {
    {"grep", {"no-index", "untracked", "no-exclude-standard", ""}},
    {"diff", {"no-index", "", "", ""}},
    {"cat-file", {"batch", "batch-check", "batch-command", "batch-all-objects"}},
    {"blame", {"contents", "", "", ""}},
};

// cat-file shows an object by its name: REV:PATH keeps the secret rule on the
// path, -t, -s and -e tell only about it; a bare id may be a secret's blob.
bool cat_file_shows_any_object(std::span<const ShellWord> args) {
  for (const auto& arg : args) {
    const std::string_view w = arg.text;
    if (w == "-t" || w == "-s" || w == "-e") return false;
    if (!w.starts_with('-') && w.find(':') != std::string_view::npos) return false;
  }
  return true;
}

bool git_reads_beyond_tree(std::string_view sub, std::span<const ShellWord> args) {
  if (sub == "cat-file" && cat_file_shows_any_object(args)) return true;
  for (const auto& row : kGitBeyondTree) {
    if (row.sub != sub) continue;
    for (const auto& arg : args) {
      const std::string_view w = arg.text;
      if (w == "--") break;
      if (arg.expands) return true;  // may become one of them
      if (!w.starts_with("--") || w.size() == 2) continue;
      const std::string_view name = w.substr(2, w.find('=') == std::string_view::npos ? w.npos : w.find('=') - 2);
      for (const auto option : row.long_options) {
        if (!option.empty() && option.starts_with(name)) return true;
      }
    }
  }
  return false;
}

// --- git reads that print committed file content ---

std::optional<std::string> resolved_path(std::string_view text, const CommandContext& context);
bool resolved_is_secret(std::string_view text, const CommandContext& context);

// Subcommands that print a diff, whose options are diff options.
constexpr std::array<std::string_view, 5> kGitDiffFamily = {"diff", "log", "show", "whatchanged", "stash"};

// Options that make a diff print file content, as git takes any unambiguous
// prefix of a long one; and short letters that do (-p, -u, -U3, -c, -W, -L).
constexpr std::array<std::string_view, 11> kGitContentLong = {
    "patch",        "unified", "cc",    "function-context", "word-diff", "word-diff-regex", "color-words", "binary",
    "remerge-diff", "dd",      "check",
};
constexpr std::string_view kGitContentShort = "puUcWL";
// Options that print names and counts only, in place of the patch.
constexpr std::array<std::string_view, 12> kGitNamesOnlyLong = {
    "no-patch", "stat", "numstat", "shortstat",       "name-only",       "name-status",
    "summary",  "raw",  "dirstat", "dirstat-by-file", "compact-summary", "quiet",
};

struct GitContentOptions {
  bool content = false;     // some option prints file content
  bool names_only = false;  // some option prints no content
};

GitContentOptions git_content_options(std::span<const ShellWord> args) {
  GitContentOptions found;
  for (const auto& arg : args) {
    const std::string_view w = arg.text;
    if (w == "--") break;
    if (arg.expands) found.content = true;  // may become one
    if (w.starts_with("--") && w.size() > 2) {
      std::string_view name = w.substr(2, w.find('=') == std::string_view::npos ? w.npos : w.find('=') - 2);
      if (name.starts_with("patch-with-")) found.content = true;
      if (name.starts_with("stat-") || name.starts_with("dirstat")) name = "stat";
      const auto is = [&](std::string_view option) { return option.starts_with(name); };
      // --color is an option of its own, not the start of --color-words.
      if (name != "color" && std::ranges::any_of(kGitContentLong, is)) found.content = true;
      if (std::ranges::any_of(kGitNamesOnlyLong, [&](std::string_view o) { return o == name; })) {
        found.names_only = true;
      }
      continue;
    }
    if (w.size() < 2 || !w.starts_with('-')) continue;
    for (std::size_t k = 1; k < w.size(); ++k) {
      if (kGitContentShort.find(w[k]) != std::string_view::npos) found.content = true;
      if (w[k] == 's') found.names_only = true;
      // -n5, -U3, -Gtext: the rest of the cluster is a value.
      if (std::string_view("nGSOIU").find(w[k]) != std::string_view::npos) break;
    }
  }
  return found;
}

// Options that take the next word as their value, so it is not a path.
struct GitOperandRule {
  std::string_view short_with_value;
  std::vector<std::string_view> long_with_value;  // any unambiguous prefix
  std::vector<std::string_view> long_flags;       // known to take none
  bool pattern_first = false;                     // grep: the first operand is the pattern
};

const GitOperandRule& git_operand_rule(std::string_view sub) {
  static const GitOperandRule kGrep = {
      "efABCm",
      {"regexp", "file", "after-context", "before-context", "context", "max-count", "max-depth", "threads"},
      {"line-number", "count",           "ignore-case",   "word-regexp", "invert-match", "files-with-matches",
       "cached",      "extended-regexp", "fixed-strings", "perl-regexp", "basic-regexp", "heading",
       "break",       "show-function",   "full-name",     "null",        "all-match",    "recurse-submodules",
       "column",      "only-matching",   "quiet",         "text"},
      true};
  static const GitOperandRule kDiffs = {
      "nGSLOI",
      {"author", "committer", "grep", "since", "until", "after", "before", "format", "pretty", "skip", "max-count",
       "diff-filter", "date", "encoding", "ignore-rev", "ignore-revs-file", "contents", "reverse-only"},
      {"patch",
       "stat",
       "oneline",
       "no-patch",
       "name-only",
       "name-status",
       "numstat",
       "shortstat",
       "cached",
       "staged",
       "follow",
       "all",
       "graph",
       "decorate",
       "color",
       "no-color",
       "reverse",
       "first-parent",
       "no-merges",
       "merges",
       "full-diff",
       "raw",
       "binary",
       "no-renames",
       "summary",
       "text",
       "minimal",
       "patience",
       "histogram",
       "ignore-all-space",
       "ignore-space-change",
       "word-diff",
       "color-words",
       "no-ext-diff",
       "no-textconv",
       "abbrev-commit",
       "no-abbrev",
       "show-signature",
       "root",
       "cc",
       "function-context",
       "relative-date",
       "compact-summary",
       "dirstat",
       "porcelain",
       "incremental",
       "line-porcelain",
       "show-email",
       "show-name",
       "show-number",
       "no-prefix",
       "exit-code",
       "quiet"},
      false};
  return sub == "grep" ? kGrep : kDiffs;
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// What a word names in the working tree as git would take it: a regular file,
// something else that is there (a directory: any file below it), or nothing.
enum class TreeEntry { kFile, kOther, kNone };

TreeEntry tree_entry(const ShellWord& word, const CommandContext& context) {
  if (word.expands || word.globs || word.text.empty()) return TreeEntry::kOther;
  const auto path = resolved_path(word.text, context);
  if (!path) return TreeEntry::kOther;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return TreeEntry::kNone;
  return S_ISREG(st.st_mode) ? TreeEntry::kFile : TreeEntry::kOther;
}

// A pathspec that limits the output to files known not to be secrets: plain
// names of regular files in the working tree. Wildcards, magic (":!x"), "."
// and directories may match any committed file.
bool plain_pathspec(const ShellWord& word, const CommandContext& context) {
  const std::string_view text = word.text;
  if (has_wildcard(text) || text.starts_with(':')) return false;
  return tree_entry(word, context) == TreeEntry::kFile && !resolved_is_secret(text, context);
}

// Whether a read may print the committed content of a file the secret rule
// keeps back: it prints content and names no pathspec, or one beyond plain files.
bool git_may_show_secret(std::string_view sub, std::span<const ShellWord> args, const CommandContext& context) {
  // blame prints the one file it names, which the secret rule judges.
  const bool always = sub == "grep";
  if (!always && !is_one_of(sub, kGitDiffFamily)) return false;
  if (!always) {
    const GitContentOptions options = git_content_options(args);
    // log and whatchanged print no diff unless asked; diff and show unless told not to.
    const bool shows_diff =
        sub == "log" || sub == "whatchanged" ? options.content : options.content || !options.names_only;
    if (!shows_diff) return false;
  }
  const GitOperandRule& rule = git_operand_rule(sub);
  bool pattern_given = false;
  bool pattern_seen = !rule.pattern_first;
  bool after_dashes = false;
  bool value_next = false;  // the word may be the value of an option not in the table
  std::vector<const ShellWord*> paths;
  bool unsure = false;
  int blob_revisions = 0;
  int bare_revisions = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& arg = args[i];
    const std::string_view w = arg.text;
    const bool maybe_value = std::exchange(value_next, false);
    if (!after_dashes && w == "--") {
      after_dashes = true;
      continue;
    }
    if (after_dashes) {
      paths.push_back(&arg);
      continue;
    }
    if (w.starts_with("--") && w.size() > 2) {
      const std::string_view name = w.substr(2, w.find('=') == std::string_view::npos ? w.npos : w.find('=') - 2);
      const auto prefix_of = [&](std::string_view o) { return name.size() >= 2 && o.starts_with(name); };
      const bool takes = std::ranges::any_of(rule.long_with_value, prefix_of);
      if (takes && (name.starts_with("regexp") || name.starts_with("file"))) pattern_given = true;
      if (w.find('=') != std::string_view::npos) continue;
      if (takes) {
        ++i;
      } else if (std::ranges::find(rule.long_flags, name) == rule.long_flags.end()) {
        value_next = true;
      }
      continue;
    }
    if (w.size() > 1 && w.starts_with('-')) {
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (rule.short_with_value.find(w[k]) == std::string_view::npos) continue;
        if (rule.pattern_first && (w[k] == 'e' || w[k] == 'f')) pattern_given = true;
        if (k + 1 == w.size()) ++i;
        break;
      }
      continue;
    }
    if (!pattern_seen && !pattern_given) {
      pattern_seen = true;  // grep's pattern
      continue;
    }
    // REV:PATH names one file's blob, whose path the secret rule judges.
    if (!arg.expands && !has_wildcard(w) && w.find(':') != std::string_view::npos && !w.starts_with(':')) {
      ++blob_revisions;
      continue;
    }
    // Before "--" git takes a word for a path when it is there or looks like a
    // pathspec; otherwise it is a revision, which shows a whole commit.
    if (tree_entry(arg, context) == TreeEntry::kNone && !has_wildcard(w) && !w.starts_with(':')) {
      ++bare_revisions;
      continue;
    }
    if (maybe_value) unsure = true;
    paths.push_back(&arg);
  }
  if (unsure) return true;
  if (paths.empty()) return always || bare_revisions > 0 || blob_revisions == 0;
  return !std::ranges::all_of(paths, [&](const ShellWord* p) { return plain_pathspec(*p, context); });
}

// status -v, -vv, --verbose, a cluster with v (-sv) or a prefix of --verbose.
bool is_status_verbose(std::string_view w) {
  if (w.starts_with("--")) return w.size() > 3 && std::string_view("--verbose").starts_with(w);
  return w.size() > 1 && w.starts_with('-') && w.find('v') != std::string_view::npos;
}

bool status_shows_diff(std::span<const ShellWord> args) {
  for (const auto& arg : args) {
    if (arg.text == "--") break;
    if (arg.expands || is_status_verbose(arg.text)) return true;
  }
  return false;
}

GitVerdict git_subcommand(std::string_view sub, std::span<const ShellWord> args, const CommandContext& context) {
  if (sub == "branch") return git_listing(args, branch_rule()) ? GitVerdict::kRead : GitVerdict::kChanges;
  if (sub == "tag") return git_listing(args, tag_rule()) ? GitVerdict::kRead : GitVerdict::kChanges;
  const std::string first = args.empty() ? std::string() : common::ascii_lower(args[0].text);
  if (sub == "remote") {
    if (args.empty() || first == "-v" || first == "--verbose")
      return args.size() <= 1 ? GitVerdict::kRead : GitVerdict::kChanges;
    return first == "show" || first == "get-url" ? GitVerdict::kRead : GitVerdict::kChanges;
  }
  if (sub == "stash") {
    if (first != "list" && first != "show") return GitVerdict::kChanges;
    // stash show -p prints the stashed files whole, a secret's included: it takes no pathspec.
    if (first == "show" && git_content_options(args.subspan(1)).content) return GitVerdict::kChanges;
    // stash list takes log's options, a patch among them.
    if (first == "list" && git_may_show_secret("log", args.subspan(1), context)) return GitVerdict::kChanges;
    return git_options_read(args, "o") ? GitVerdict::kRead : GitVerdict::kChanges;
  }
  if (sub == "reflog") {
    if (first == "expire" || first == "delete" || first == "drop") return GitVerdict::kChanges;
    // reflog [show] is log -g: a patch option prints every change it walks.
    const auto walked = first == "show" ? args.subspan(1) : args;
    if (git_may_show_secret("log", walked, context)) return GitVerdict::kChanges;
    return git_options_read(args, "") ? GitVerdict::kRead : GitVerdict::kChanges;
  }
  if (sub == "status" && status_shows_diff(args)) {
    // -v prints the staged diff, -vv the unstaged one too: judged as log -p on the same pathspecs.
    std::vector<ShellWord> as_log{ShellWord{.text = "-p"}};
    for (const auto& arg : args) {
      if (!is_status_verbose(arg.text)) as_log.push_back(arg);
    }
    if (git_may_show_secret("log", as_log, context)) return GitVerdict::kChanges;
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
        return GitVerdict::kChanges;
      }
    }
    return gets ? GitVerdict::kRead : GitVerdict::kChanges;
  }
  if (!is_one_of(sub, kGitReads)) return GitVerdict::kChanges;
  if (git_reads_beyond_tree(sub, args)) return GitVerdict::kChanges;
  std::string_view forbidden_short;
  if (sub == "grep") forbidden_short = "O";
  if (sub == "ls-remote") forbidden_short = "u";
  // -o FILE writes the diff there.
  if (is_one_of(sub, kGitDiffFamily)) forbidden_short = "o";
  if (!git_options_read(args, forbidden_short)) return GitVerdict::kChanges;
  return git_may_show_secret(sub, args, context) ? GitVerdict::kChanges : GitVerdict::kRead;
}

// Switches the pager off, so a read stays a read; git spells it two ways.
bool is_no_pager_option(const ShellWord& word) {
  return !word.expands && !word.globs && (word.text == "--no-pager" || word.text == "-P");
}

// A git read names its subcommand first: git's other options choose another
// repository (-C, --git-dir), a pager (-p) or a configuration (-c).
GitVerdict git_verdict(std::span<const ShellWord> args, const CommandContext& context) {
  while (!args.empty() && is_no_pager_option(args[0])) args = args.subspan(1);
  if (args.empty() || args[0].text.starts_with('-') || args[0].expands || args[0].globs) return GitVerdict::kChanges;
  return git_subcommand(common::ascii_lower(args[0].text), args.subspan(1), context);
}

// --- Secret paths named by a command's words ---

std::string home_expanded(std::string_view text, const CommandContext& context) {
  for (const std::string_view prefix : {"${HOME}", "$HOME", "~"}) {
    if (text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/')) {
      return context.home + std::string(text.substr(prefix.size()));
    }
  }
  return std::string(text);
}

// A secret file, or a directory that holds them (cd ~/.ssh, then cat config).
bool path_is_secret(std::string_view text, const CommandContext& context) {
  if (text.empty()) return false;
  std::string path = home_expanded(text, context);
  if (!path.starts_with('/')) path.insert(0, "/");
  return is_secret_path(path) || is_secret_path(path + "/x");
}

// The path as the shell in the context's directory reaches it: the home
// expanded, relative to the directory, through every link.
std::optional<std::string> resolved_path(std::string_view text, const CommandContext& context) {
  std::string path = home_expanded(text, context);
  if (!path.starts_with('/')) {
    if (context.directory.empty()) return std::nullopt;
    path = context.directory + "/" + path;
  }
  return canonical_as_far_as_exists(path);
}

bool resolved_is_secret(std::string_view text, const CommandContext& context) {
  if (text.empty()) return false;
  const auto path = resolved_path(text, context);
  return path && (is_secret_path(*path) || is_secret_path(*path + "/x"));
}

// Names that secret files and directories go by, tried against a glob (cat .e*):
// every name the secret rule lists, and one example of each of its other
// patterns (a prefix, a stem, an extension, a directory, a file by its place).
constexpr std::string_view kSecretPatternSamples[] = {
    ".env",
    ".env.local",
    "id_rsa",
    "id_ed25519",
    "id_ecdsa",
    "private.pem",
    "server.key",
    "credentials",
    "session.bin",
    "settings.json",
    "config.env",
    "terraform.tfstate",
    "terraform.tfstate.backup",
    "prod.tfvars",
    "prod.tfvars.json",
    "cert.p12",
    "cert.pfx",
    "ssh_host_ed25519_key",
    "krb5.keytab",
    "vault.kdbx",
    "client_secret_1.json",
    "service-account-key.json",
    "service_account.json",
    ".dev.vars.prod",
};

const std::vector<std::string_view>& secret_samples() {
  static const std::vector<std::string_view> kSamples = [] {
    std::vector<std::string_view> samples(std::begin(kSecretPatternSamples), std::end(kSecretPatternSamples));
    for (const auto name : secret_file_names()) samples.push_back(name);
    for (std::string_view directory : secret_directories()) {
      directory.remove_suffix(1);  // "/.ssh/" -> "/.ssh" -> ".ssh"
      samples.push_back(directory.substr(directory.rfind('/') + 1));
    }
    return samples;
  }();
  return kSamples;
}

// Each wildcard component is tried against the sample names on its own, so a
// long pattern costs linear time: as a file name when it is the last component,
// as a directory name otherwise.
bool glob_may_name_secret(std::string_view pattern, const CommandContext& context) {
  std::size_t at = 0;
  while (at <= pattern.size()) {
    const std::size_t slash = std::min(pattern.find('/', at), pattern.size());
    const std::string part(pattern.substr(at, slash - at));
    const bool last = slash == pattern.size();
    at = slash + 1;
    // A bare wildcard matches whatever is there; only patterns with a name in them are tried.
    if (part.find_first_of("*?[") == std::string::npos || part.find_first_not_of("*?") == std::string::npos) continue;
    for (const auto sample : secret_samples()) {
      const std::string candidate(sample);
      if (::fnmatch(part.c_str(), candidate.c_str(), FNM_PERIOD) != 0) continue;
      if (last ? path_is_secret(candidate, context) : is_secret_path("/" + candidate + "/x")) return true;
    }
  }
  return false;
}

// Globs matched beyond this many are taken to reach a secret.
constexpr std::size_t kMaxGlobMatches = 4096;

// What the glob matches in the context's directory, as the shell would expand it.
bool glob_matches_secret(std::string_view pattern_text, const CommandContext& context) {
  std::string pattern = home_expanded(pattern_text, context);
  if (!pattern.starts_with('/')) {
    if (context.directory.empty()) return false;
    std::string escaped;
    for (const char c : context.directory) {
      if (std::string_view("*?[]\\{}").find(c) != std::string_view::npos) escaped += '\\';
      escaped += c;
    }
    pattern = escaped + "/" + pattern;
  }
  glob_t found{};
  const int rc = ::glob(pattern.c_str(), GLOB_NOSORT | GLOB_BRACE | GLOB_PERIOD, nullptr, &found);
  bool secret = rc != 0 && rc != GLOB_NOMATCH;  // unreadable: it may reach one
  if (rc == 0) {
    secret = found.gl_pathc > kMaxGlobMatches;
    for (std::size_t k = 0; !secret && k < found.gl_pathc; ++k) {
      secret = resolved_is_secret(found.gl_pathv[k], context);
    }
  }
  ::globfree(&found);
  return secret;
}

// What a value attached to a short option in a cluster may be, as getopt reads
// it: date -f.env, date -uf.env.
std::vector<std::string_view> attached_values(std::string_view text) {
  std::vector<std::string_view> values;
  if (text.size() < 3 || text[0] != '-' || text[1] == '-') return values;
  for (std::size_t k = 2; k < text.size() && common::is_ascii_alnum(text[k - 1]); ++k) values.push_back(text.substr(k));
  return values;
}

// A word names a secret when it is one, when a value in it is one (--file=.env,
// of=.env) or when git's REV:PATH points at one (git show HEAD:.env); `resolve`
// also follows it from the directory through links.
bool word_names_secret(const ShellWord& word, bool resolve, const CommandContext& context) {
  const std::string_view text = word.text;
  // The system refuses longer paths (ENAMETOOLONG), so such a word opens nothing.
  if (text.size() > kLongestPath) return false;
  std::vector<std::string_view> candidates = {text};
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos)
    candidates.push_back(text.substr(colon + 1));
  // git's index entries by stage, :0:.env, and a path after any other colon.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos && colon != text.find(':'))
    candidates.push_back(text.substr(colon + 1));
  if (const std::size_t equals = text.find('='); equals != std::string_view::npos)
    candidates.push_back(text.substr(equals + 1));
  for (const auto attached : attached_values(text)) candidates.push_back(attached);
  const bool known_value = !word.expands || is_home_word(word);
  // A long option's quoted pattern is matched by the program itself: grep -r --include='.env*'.
  if (text.starts_with("--") && !word.globs) {
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && glob_may_name_secret(text.substr(equals + 1), context)) return true;
  }
  for (const auto candidate : candidates) {
    std::string_view path = candidate;
    while (path.starts_with("./")) path.remove_prefix(2);
    if (path_is_secret(path, context)) return true;
    if (word.globs && glob_may_name_secret(path, context)) return true;
    if (resolve && known_value && !word.globs && resolved_is_secret(candidate, context)) return true;
    if (resolve && known_value && word.globs && glob_matches_secret(candidate, context)) return true;
  }
  return false;
}

// Whether `names(word, resolve)` holds for a word of the command. The command
// word and its wrappers name programs, not files: they are looked at as
// written (resolve false), every other word also as the shell resolves it.
template <typename Names>
bool any_word_names(const common::SimpleCommand& command, const CommandView& view, Names names) {
  const std::size_t program_count = view.wrappers.size() + (view.program.empty() ? 0 : 1);
  const auto program_at = [&](std::size_t i) -> const std::string& {
    return i < view.wrappers.size() ? view.wrappers[i] : view.program;
  };
  std::size_t next_program = 0;
  for (const auto& word : command.words) {
    bool resolve = true;
    if (next_program < program_count && word.text.find('/') == std::string::npos &&
        common::program_basename(word.text) == program_at(next_program)) {
      ++next_program;
      resolve = false;
    }
    if (names(word, resolve)) return true;
  }
  return false;
}

bool command_names_secret(const common::SimpleCommand& command, const CommandView& view,
                          const CommandContext& context) {
  const auto names = [&](const ShellWord& word, bool resolve) { return word_names_secret(word, resolve, context); };
  return any_word_names(command, view, names) ||
         std::ranges::any_of(command.redirections, [&](const auto& r) { return names(r.target, true); });
}

// --- Side doors: paths that are not files ---

// The bit bucket is empty to read and swallows what is written. Every other
// device is a stream a read never ends on, or another program's data.
constexpr std::array<std::string_view, 1> kHarmlessDevices = {"/dev/null"};

// A process's own view in /proc: its descriptors, environment, memory and root.
bool is_process_path(std::string_view path) {
  if (!path.starts_with("/proc/")) return false;
  const std::string_view rest = path.substr(6);
  const std::string_view first = rest.substr(0, rest.find('/'));
  return first == "self" || first == "thread-self" ||
         (!first.empty() && first.find_first_not_of("0123456789") == std::string_view::npos);
}

// The kernel's memory, page tables and log buffer as files: no text, and what
// other programs hold (a read of /proc/kmsg also takes the lines it shows).
constexpr std::array<std::string_view, 7> kKernelMemoryFiles = {"kcore",      "kmem",       "mem",        "kmsg",
                                                                "kpagecount", "kpageflags", "kpagecgroup"};

bool is_kernel_memory_path(std::string_view path) {
  if (!path.starts_with("/proc/")) return false;
  return is_one_of(path.substr(6), kKernelMemoryFiles);
}

// Devices, FIFOs and sockets carry what another program or terminal writes
// (a password typed elsewhere): never something a read may open.
bool is_side_door(std::string_view path) {
  if (is_one_of(path, kHarmlessDevices)) return false;
  if (path.starts_with("/dev/") || is_process_path(path) || is_kernel_memory_path(path)) return true;
  struct stat st {};
  const std::string text(path);
  return ::stat(text.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool names_side_door(std::string_view text, bool resolve, const CommandContext& context) {
  if (text.empty() || text.size() > kLongestPath) return false;
  const std::string expanded = home_expanded(text, context);
  if (expanded.starts_with('/') && is_side_door(normalize_path(expanded))) return true;
  if (!resolve) return false;
  const auto resolved = resolved_path(text, context);
  return resolved && is_side_door(*resolved);
}

bool glob_names_side_door(std::string_view pattern_text, const CommandContext& context) {
  std::string pattern = home_expanded(pattern_text, context);
  if (!pattern.starts_with('/')) {
    if (context.directory.empty()) return false;
    pattern = context.directory + "/" + pattern;
  }
  glob_t found{};
  const int rc = ::glob(pattern.c_str(), GLOB_NOSORT | GLOB_BRACE | GLOB_PERIOD, nullptr, &found);
  bool door = rc != 0 && rc != GLOB_NOMATCH;
  if (rc == 0) {
    door = found.gl_pathc > kMaxGlobMatches;
    for (std::size_t k = 0; !door && k < found.gl_pathc; ++k) door = names_side_door(found.gl_pathv[k], true, context);
  }
  ::globfree(&found);
  return door;
}

// The word itself, a value after "=" or ":", or a value attached to a short option (-f/dev/pts/1).
std::vector<std::string_view> path_candidates(std::string_view text) {
  std::vector<std::string_view> candidates = {text};
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos)
    candidates.push_back(text.substr(colon + 1));
  if (const std::size_t equals = text.find('='); equals != std::string_view::npos)
    candidates.push_back(text.substr(equals + 1));
  for (const auto attached : attached_values(text)) candidates.push_back(attached);
  return candidates;
}

bool word_names_side_door(const ShellWord& word, bool resolve, const CommandContext& context) {
  const bool known_value = !word.expands || is_home_word(word);
  for (const auto candidate : path_candidates(word.text)) {
    if (names_side_door(candidate, resolve && known_value && !word.globs, context)) return true;
    if (resolve && known_value && word.globs && glob_names_side_door(candidate, context)) return true;
  }
  return false;
}

// Every word but the program names, and every redirection that opens a path.
bool command_names_side_door(const common::SimpleCommand& command, const CommandView& view,
                             const CommandContext& context) {
  const auto names = [&](const ShellWord& word, bool resolve) { return word_names_side_door(word, resolve, context); };
  if (any_word_names(command, view, names)) return true;
  return std::ranges::any_of(command.redirections, [&](const common::ShellRedirection& r) {
    if (r.op.starts_with("<<")) return false;  // here-documents and here-strings carry text
    const bool duplicates = r.op == ">&" || r.op == "<&";
    if (duplicates && (r.target.text == "-" || r.target.text.find_first_not_of("0123456789") == std::string::npos)) {
      return false;
    }
    return word_names_side_door(r.target, true, context);
  });
}

// --- Secret variables shown ---

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Whether single-quoted text may be passed over as literal: the shells agree
// on where such a quote ends only without a backslash in it (fish escapes
// there) and outside substitutions and ${...}, which quote by rules of their own.
bool single_quotes_agree(std::string_view text) {
  for (const std::string_view mark : {"`", "$(", "<(", ">(", "${"}) {
    if (text.find(mark) != std::string_view::npos) return false;
  }
  bool in_single = false;
  bool in_double = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_single) {
      if (c == '\\') return false;
      if (c == '\'') in_single = false;
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = true;
    }
  }
  return true;
}

// A variable's name that says it holds a secret: the general rule's, or one
// of the names tools read a password or a credential-carrying URL from
// (MYSQL_PWD, SSHPASS, DATABASE_URL, SENTRY_DSN). PWD and OLDPWD are directories.
bool is_secret_variable(std::string_view name) {
  if (is_secret_name(name)) return true;
  const std::string lower = common::ascii_lower(name);
  const std::string_view n = lower;
  // A password in DB_PWD or MYSQLPWD; not a directory in PWD or OLDPWD.
  if (n.size() > 3 && n.ends_with("pwd") && n != "oldpwd") {
    const char before = n[n.size() - 4];
    if (before == '_' || (before >= 'a' && before <= 'z')) return true;
  }
  if (n.ends_with("pass") || n.ends_with("passwd")) return true;
  return n == "database_url" || n.ends_with("_database_url") || n == "dsn" || n.ends_with("_dsn");
}

// Whether the text expands a variable the secret rule names ($AWS_SECRET_ACCESS_KEY,
// "${DB_PASSWORD:-}", ${#API_KEY}) or one named by another's value (${!ref},
// zsh's ${(P)ref}): either shows what the variable holds.
bool expands_secret_variable(std::string_view text) {
  const bool skip_single = single_quotes_agree(text);
  bool in_single = false;
  bool in_double = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_single) {
      if (c == '\'') in_single = false;
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') in_double = !in_double;
    if (c == '\'' && !in_double && skip_single) in_single = true;
    if (c != '$') continue;
    std::size_t at = i + 1;
    if (at < text.size() && text[at] == '{') {
      ++at;
      if (at < text.size() && text[at] == '!') {
        std::size_t end = at + 1;
        while (end < text.size() && is_name_char(text[end])) ++end;
        // ${!prefix*}, ${!prefix@} and ${!array[@]} list names and keys; any
        // other ${!...} reads through one.
        const std::string_view after = text.substr(end);
        if (after.starts_with('*') || after.starts_with('@') || after.starts_with("[@]") || after.starts_with("[*]")) {
          continue;
        }
        return true;
      }
      if (at < text.size() && text[at] == '(') {
        const std::size_t close = text.find(')', at);
        if (close == std::string_view::npos || text.substr(at, close - at).find('P') != std::string_view::npos) {
          return true;
        }
        at = close + 1;
      }
      while (at < text.size() && std::string_view("#+=^~").find(text[at]) != std::string_view::npos) ++at;
    }
    std::size_t end = at;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (end > at && is_name_start(text[at]) && is_secret_variable(text.substr(at, end - at))) return true;
  }
  return false;
}

// ps's BSD "e" adds each process's environment to its line; a value of an
// option (ps -o user) is not a BSD cluster.
bool ps_shows_environment(const CommandView& view) {
  static constexpr std::array<std::string_view, 15> kLongWithValue = {
      "--sort", "--format", "--pid",  "--ppid",    "--user", "--User",  "--group", "--Group",
      "--tty",  "--sid",    "--cols", "--columns", "--rows", "--width", "--lines"};
  const auto& args = view.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (args[i].expands) return true;
    if (w.starts_with("--")) {
      if (w.find('=') == std::string::npos && is_one_of(std::string_view(w), kLongWithValue)) ++i;
      continue;
    }
    if (w.starts_with('-')) {
      if (w.size() >= 2 && std::string_view("oOpqugGtCs").find(w.back()) != std::string_view::npos) ++i;
      continue;
    }
    if (w.find('e') != std::string::npos) return true;
  }
  return false;
}

// Programs whose own language reads the environment: awk's ENVIRON, jq's
// env and $ENV; the service managers' and multiplexers' environment verbs.
bool reads_environment_in_code(const CommandView& view) {
  static constexpr std::array<std::string_view, 4> kAwks = {"awk", "gawk", "mawk", "nawk"};
  static constexpr std::array<std::string_view, 3> kJqs = {"jq", "gojq", "jaq"};
  const auto any_arg = [&](auto holds) { return std::ranges::any_of(view.args, holds); };
  if (is_one_of(std::string_view(view.name), kAwks)) {
    return any_arg([](const ShellWord& w) { return w.text.find("ENVIRON") != std::string::npos; });
  }
  if (is_one_of(std::string_view(view.name), kJqs)) {
    return any_arg([](const ShellWord& w) {
      const std::string& t = w.text;
      for (std::size_t at = t.find("env"); at != std::string::npos; at = t.find("env", at + 1)) {
        const bool starts = at == 0 || !is_name_char(t[at - 1]);
        const bool ends = at + 3 == t.size() || !is_name_char(t[at + 3]);
        if (starts && ends) return true;
      }
      return t.find("$ENV") != std::string::npos;
    });
  }
  if (view.name == "systemctl" || view.name == "tmux" || view.name == "launchctl") {
    return any_arg(
        [](const ShellWord& w) { return w.text == "show-environment" || w.text == "showenv" || w.text == "getenv"; });
  }
  return false;
}

// Builtins that, given no name, print every variable with its value (bash's
// export -p and set, zsh's typeset, fish's set -x).
constexpr std::array<std::string_view, 6> kVariableListers = {"export",   "declare", "typeset",
                                                              "readonly", "local",   "set"};

// Given only options, or a secret's name to print (declare -p NAME, fish's set --show NAME).
bool lists_variables(const CommandView& view) {
  bool names = false;
  bool prints = false;
  bool secret = false;
  for (const auto& arg : view.args) {
    const std::string& w = arg.text;
    // An assignment's value is no name; any other expansion may be options or names.
    if ((arg.expands || arg.globs) && w.find('=') == std::string::npos) return true;
    if (w == "--") continue;
    if (w.starts_with('-') || w.starts_with('+')) {
      // zsh's -m takes the names as patterns and prints every match with its value.
      if (view.name != "set" && w.starts_with('-') && !w.starts_with("--") && w.find('m') != std::string::npos) {
        return true;
      }
      prints = prints || w == "--show" || (!w.starts_with("--") && w.find_first_of("pS") != std::string::npos);
      continue;
    }
    names = true;
    if (w.find('=') == std::string::npos && is_secret_variable(w)) secret = true;
  }
  return !names || (prints && secret);
}

// A command that prints variables by name (printenv NAME) or the whole
// environment (env, printenv, ps e): every secret variable is in the latter,
// under names no rule can list in advance.
bool shows_secret_environment(const CommandView& view) {
  // env with no command (-S text is one) prints the environment.
  if (view.name.empty()) return !view.wrappers.empty() && view.wrappers.back() == "env" && view.inline_code.empty();
  if (view.name == "printenv") {
    bool named = false;
    for (const auto& arg : view.args) {
      if (arg.expands || arg.globs) return true;
      if (arg.text.starts_with('-')) continue;
      named = true;
      if (is_secret_variable(arg.text)) return true;
    }
    return !named;
  }
  if (view.name == "ps") return ps_shows_environment(view);
  if (reads_environment_in_code(view)) return true;
  if (is_one_of(std::string_view(view.name), kVariableListers)) return lists_variables(view);
  return false;
}

// --- Wrapper options as each wrapper parses them ---

struct WrapperTable {
  std::string_view name;
  common::OptionSpec options;  // options that leave a read a read; -o FILE of time writes, so it is absent
  std::size_t operands;        // words before the command (timeout's duration)
  bool assignments;            // NAME=VALUE words may follow the options (env)
};

// A wrapper's options end at its first operand: the command it runs.
common::OptionSpec wrapper_spec(std::string_view flags, std::string_view with_value,
                                std::vector<std::string_view> long_flags,
                                std::vector<std::string_view> long_with_value) {
  return {.short_flags = flags,
          .short_with_value = with_value,
          .long_flags = std::move(long_flags),
          .long_with_value = std::move(long_with_value),
          .permute = false};
}

const std::vector<WrapperTable>& read_wrappers() {
  static const std::vector<WrapperTable> kWrappers = {
      {"time",
       wrapper_spec("pqvV", "f", {"--portability", "--quiet", "--verbose", "--version", "--help"}, {"--format"}), 0,
       false},
      {"nice", wrapper_spec("0123456789", "n", {"--help", "--version"}, {"--adjustment"}), 0, false},
      {"timeout",
       wrapper_spec("v", "sk", {"--preserve-status", "--foreground", "--verbose", "--help", "--version"},
                    {"--signal", "--kill-after"}),
       1, false},
      {"stdbuf", wrapper_spec("", "ioe", {"--help", "--version"}, {"--input", "--output", "--error"}), 0, false},
      {"command", wrapper_spec("p", "", {}, {}), 0, false},
      {"builtin", wrapper_spec("", "", {}, {}), 0, false},
      {"nocorrect", wrapper_spec("", "", {}, {}), 0, false},
      {"noglob", wrapper_spec("", "", {}, {}), 0, false},
      // -S code is read as the command it runs; -C moves where the program runs.
      {"env",
       wrapper_spec("i0v", "uCS", {"--ignore-environment", "--null", "--debug", "--help", "--version"},
                    {"--unset", "--chdir", "--split-string"}),
       0, true},
  };
  return kWrappers;
}

const WrapperTable* find_read_wrapper(std::string_view name) {
  for (const auto& row : read_wrappers()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// What the scan reads from words[i...]: the wrapper's options up to its
// command, `i` left there. A value the shell fills in may hold more options.
bool read_wrapper_options(const common::OptionSpec& spec, std::span<const ShellWord> words, std::size_t& i,
                          std::vector<common::GivenOption>& given) {
  const auto rest = words.subspan(std::min(i, words.size()));
  const auto read = common::read_options(spec, rest);
  if (!read) return false;
  const auto options = rest.first(read->end);
  i += read->end;
  given.insert(given.end(), read->options.begin(), read->options.end());
  return std::ranges::none_of(options, [](const ShellWord& w) { return w.expands || w.globs; });
}

// What the wrappers in front of a command do, read with each one's table.
struct WrapperScan {
  bool options_read = true;              // every option is in its wrapper's table
  std::optional<std::string> directory;  // env -C: where the program runs
  bool unknown_directory = false;        // a -C value the shell fills in
};

WrapperScan scan_wrappers(const common::SimpleCommand& command, const CommandView& view,
                          const CommandContext& context) {
  WrapperScan scan;
  const auto& words = command.words;
  if (view.wrappers.empty() || view.args.size() >= words.size()) return scan;
  const std::size_t program_at = view.program.empty() ? words.size() : words.size() - view.args.size() - 1;
  std::size_t at = 0;
  for (std::size_t w = 0; w < view.wrappers.size(); ++w) {
    const std::string& name = view.wrappers[w];
    while (at < program_at &&
           (common::is_assignment_word(words[at].text) || common::program_basename(words[at].text) != name)) {
      ++at;
    }
    if (at >= program_at) return {.options_read = false};
    const WrapperTable* row = find_read_wrapper(name);
    if (row == nullptr) {
      // Not a read's wrapper: its own rules decide; its options are not looked at here.
      scan.options_read = false;
      ++at;
      continue;
    }
    // Read on to where the wrapper itself ends, past the word the view takes
    // for the program: where they disagree, neither can be trusted.
    std::size_t i = at + 1;
    std::vector<common::GivenOption> given;
    bool understood = read_wrapper_options(row->options, words, i, given);
    // "env -" is env -i.
    if (row->name == "env" && i < words.size() && words[i].text == "-") {
      ++i;
      understood = understood && read_wrapper_options(row->options, words, i, given);
    }
    i = std::min(i + row->operands, words.size());
    while (row->assignments && i < words.size() && common::is_assignment_word(words[i].text)) ++i;
    const bool last = w + 1 == view.wrappers.size();
    if (last ? i != program_at : (i >= program_at || common::program_basename(words[i].text) != view.wrappers[w + 1])) {
      understood = false;
    }
    if (!understood) {
      scan.options_read = false;
      // An env option not understood may be a -C: where the program runs is not known.
      if (row->name == "env") scan.unknown_directory = true;
    }
    for (const auto& option : given) {
      if (option.name != "-C" && option.name != "--chdir") continue;
      const ShellWord value_word{.text = *option.value};
      const std::string_view value = *option.value;
      if (value.find('$') != std::string_view::npos && !is_home_word(value_word)) {
        scan.unknown_directory = true;
        continue;
      }
      const CommandContext base{scan.directory.value_or(context.directory), context.home};
      const auto resolved = resolved_path(value, base);
      if (resolved) {
        scan.directory = *resolved;
      } else {
        scan.unknown_directory = true;
      }
    }
    at = i;
  }
  return scan;
}

// --- Build and test commands, with the options each tool's table knows ---

struct BuildTool {
  std::string_view program;
  std::vector<std::string_view> subcommand;    // the words that follow the program
  std::vector<std::string_view> flags;         // options that only choose what runs and how it reports
  std::vector<std::string_view> with_value;    // the same, taking a name, a pattern or a number
  std::vector<std::string_view> after_dashes;  // after "--": options of the test program
  std::vector<std::string_view> after_dashes_with_value;
  bool single_dash_long = false;  // go's -run, -count
  bool any_after_dashes = false;  // npm: words after "--" go to the project's own script
  // go: an operand names a package; one by import path may be fetched and run from elsewhere.
  bool operands_are_packages = false;
};

// ".", "./...", "./cmd/x" or a file of the workspace: the only packages that are its own.
bool names_local_package(std::string_view word) {
  return word == "." || word == "./..." || word.starts_with("./") || word.ends_with(".go");
}

const std::vector<BuildTool>& build_tools() {
  static const std::vector<BuildTool> kTools = [] {
    const std::vector<std::string_view> npm_flags = {
        "--silent", "-s",        "--if-present", "--workspaces",        "--ws", "--include-workspace-root", "-q",
        "--quiet",  "--verbose", "-d",           "--foreground-scripts"};
    const std::vector<std::string_view> npm_values = {"--workspace", "-w", "--loglevel"};
    const std::vector<std::string_view> cargo_flags = {"--release",
                                                       "-r",
                                                       "--all-targets",
                                                       "--workspace",
                                                       "--all",
                                                       "--lib",
                                                       "--bins",
                                                       "--tests",
                                                       "--benches",
                                                       "--examples",
                                                       "--all-features",
                                                       "--no-default-features",
                                                       "--locked",
                                                       "--frozen",
                                                       "--offline",
                                                       "-q",
                                                       "--quiet",
                                                       "-v",
                                                       "-vv",
                                                       "--verbose",
                                                       "--no-fail-fast",
                                                       "--no-run",
                                                       "--doc",
                                                       "--keep-going",
                                                       "--future-incompat-report"};
    const std::vector<std::string_view> cargo_values = {
        "-p", "--package", "--bin",  "--test",  "--example", "--bench",          "--features",
        "-F", "-j",        "--jobs", "--color", "--profile", "--message-format", "--exclude"};
    BuildTool cargo_test{"cargo",
                         {"test"},
                         cargo_flags,
                         cargo_values,
                         {"--nocapture", "--ignored", "--include-ignored", "--exact", "-q", "--quiet", "--show-output",
                          "--list", "--no-capture"},
                         {"--test-threads", "--skip", "--color", "--format"}};
    BuildTool cargo_clippy{"cargo", {"clippy"}, cargo_flags, cargo_values, {"--no-deps"}, {"-D", "-W", "-A", "-F"}};
    BuildTool cargo_build{"cargo", {"build"}, cargo_flags, cargo_values, {}, {}};
    BuildTool pytest{"pytest",
                     {},
                     {"-q",
                      "-v",
                      "-vv",
                      "-x",
                      "-s",
                      "-l",
                      "--lf",
                      "--ff",
                      "--nf",
                      "--last-failed",
                      "--failed-first",
                      "--new-first",
                      "--exitfirst",
                      "--verbose",
                      "--quiet",
                      "--co",
                      "--collect-only",
                      "--no-header",
                      "--no-summary",
                      "--strict-markers",
                      "--disable-warnings",
                      "--showlocals",
                      "--runxfail",
                      "--sw",
                      "--stepwise",
                      "-ra",
                      "-rA",
                      "--setup-show",
                      "--full-trace"},
                     {"-k", "-m", "--tb", "-r", "--maxfail", "--durations", "--capture", "--color", "-W",
                      "--import-mode", "--durations-min"},
                     {},
                     {}};
    BuildTool go_test{"go",
                      {"test"},
                      {"-v", "-race", "-short", "-cover", "-benchmem", "-failfast", "-json", "-shuffle=on", "-x", "-n",
                       "-a", "-mod=readonly", "-mod=mod", "-mod=vendor", "-trimpath", "-fullpath"},
                      {"-run", "-count", "-timeout", "-bench", "-p", "-parallel", "-cpu", "-skip", "-tags", "-list",
                       "-shuffle", "-benchtime", "-covermode", "-vet"},
                      {},
                      {},
                      true,
                      false,
                      true};
    BuildTool dotnet_test{"dotnet",
                          {"test"},
                          {"--no-build", "--no-restore", "--nologo", "--list-tests", "-t"},
                          {"-c", "--configuration", "-f", "--framework", "--filter", "-v", "--verbosity"},
                          {},
                          {}};
    return std::vector<BuildTool>{
        {"npm", {"test"}, npm_flags, npm_values, {}, {}, false, true},
        {"npm", {"run", "test"}, npm_flags, npm_values, {}, {}, false, true},
        {"npm", {"run", "build"}, npm_flags, npm_values, {}, {}, false, true},
        {"npm", {"run", "lint"}, npm_flags, npm_values, {}, {}, false, true},
        cargo_test,
        cargo_build,
        cargo_clippy,
        pytest,
        go_test,
        dotnet_test,
    };
  }();
  return kTools;
}

// Programs whose naming in an option makes a tool's run destructive.
bool names_destructive(std::string_view value, const CommandContext& context) {
  std::string unquoted;
  for (const char c : value) {
    if (c != '"' && c != '\'') unquoted += c;
  }
  for (const std::string_view text : {value, std::string_view(unquoted)}) {
    if (terminal::is_dangerous_command(text, context)) return true;
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && terminal::is_dangerous_command(text.substr(equals + 1), context)) {
      return true;
    }
  }
  const auto first = common::parse_shell_text(unquoted);
  return std::ranges::any_of(first.commands, [](const common::SimpleCommand& c) {
    return common::is_destroyer_name(common::view_command(c).name);
  });
}

// A word a build or test run takes as a test name, pattern or workspace path:
// no value the shell fills in, nothing outside the directory.
bool stays_in_workspace(const ShellWord& word) {
  if (word.expands || word.tilde) return false;
  const std::string_view text = word.text;
  std::string_view value = text;
  if (const std::size_t equals = text.find('='); equals != std::string_view::npos) value = text.substr(equals + 1);
  if (value.starts_with('/') || value.starts_with('~')) return false;
  const auto parts = common::path_components(value);
  return std::ranges::find(parts, std::string_view("..")) == parts.end();
}

// A path-like value that reaches out of the workspace: the home, the root, "..".
bool reaches_outside(std::string_view value, const CommandContext& context) {
  if (value.empty()) return false;
  std::string expanded = home_expanded(value, context);
  const bool path_like = expanded.starts_with('/') || value.starts_with('~') || value.starts_with('$') ||
                         value.find("..") != std::string_view::npos;
  if (!path_like) return false;
  if (value.starts_with('$') && expanded == value) return false;  // not known here: asked for, not refused
  const auto resolved = resolved_path(expanded, context);
  if (!resolved || context.directory.empty()) return true;
  const std::string root = canonical_as_far_as_exists(context.directory);
  return !(*resolved == root || resolved->starts_with(root == "/" ? root : root + "/"));
}

// The class of a build or test command: Safe with only its table's options,
// Confirm with any other, Destructive when another names a destructive program
// or a place outside the workspace. None when `view` is not one.
std::optional<RiskClass> build_test_class(const CommandView& view, const CommandContext& context) {
  for (const auto& tool : build_tools()) {
    if (view.name != tool.program || view.args.size() < tool.subcommand.size()) continue;
    bool matches = true;
    for (std::size_t k = 0; k < tool.subcommand.size(); ++k) {
      matches = matches && view.args[k].text == tool.subcommand[k] && !view.args[k].expands;
    }
    if (!matches) continue;
    const auto args = std::span(view.args).subspan(tool.subcommand.size());
    RiskClass risk = RiskClass::kSafe;
    bool dashes = false;
    const auto listed = [](const std::vector<std::string_view>& list, std::string_view name) {
      return std::ranges::find(list, name) != list.end();
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
      const ShellWord& arg = args[i];
      const std::string& w = arg.text;
      if (!dashes && w == "--") {
        dashes = true;
        continue;
      }
      const auto& flags = dashes ? tool.after_dashes : tool.flags;
      const auto& with_value = dashes ? tool.after_dashes_with_value : tool.with_value;
      const bool option = w.size() > 1 && w.starts_with('-');
      const std::size_t equals = w.find('=');
      if (!option || (dashes && tool.any_after_dashes)) {
        if (tool.operands_are_packages && !dashes && !names_local_package(w)) {
          risk = std::max(risk, RiskClass::kConfirm);
        }
        if (!stays_in_workspace(arg)) {
          risk = std::max(risk, RiskClass::kConfirm);
          const std::string_view value =
              equals == std::string::npos ? std::string_view(w) : std::string_view(w).substr(equals + 1);
          if (reaches_outside(value, context) || (!arg.expands && names_destructive(value, context))) {
            risk = RiskClass::kDestructive;
          }
        }
        continue;
      }
      std::string_view name = std::string_view(w).substr(0, equals);
      // go takes --flag as -flag.
      if (tool.single_dash_long && name.starts_with("--")) name.remove_prefix(1);
      if (listed(flags, w) || (equals == std::string::npos && listed(flags, name))) continue;
      if (listed(with_value, name)) {
        const bool attached = equals != std::string::npos;
        const ShellWord* value = attached ? nullptr : (i + 1 < args.size() ? &args[i + 1] : nullptr);
        if (!attached) ++i;
        if (value != nullptr && (value->expands || value->tilde)) risk = std::max(risk, RiskClass::kConfirm);
        if (attached && arg.expands) risk = std::max(risk, RiskClass::kConfirm);
        continue;
      }
      // An option the table does not know: what it names decides how far it goes.
      risk = std::max(risk, RiskClass::kConfirm);
      std::string_view value;
      if (equals != std::string::npos) {
        value = std::string_view(w).substr(equals + 1);
      } else if (i + 1 < args.size() && !args[i + 1].text.starts_with('-')) {
        value = args[i + 1].text;
      }
      if (!value.empty() && (names_destructive(value, context) || reaches_outside(value, context))) {
        risk = RiskClass::kDestructive;
      }
    }
    return risk;
  }
  return std::nullopt;
}

// --- State the shell keeps between calls, and values nobody resolved ---

// The shell that runs a call keeps what it defines for the next one: an alias,
// a function, a hook, an option, a PATH. Whatever the call itself does, the
// later calls are then judged from text that no longer says what runs.
bool changes_later_text(const common::SimpleCommand& command, int depth) {
  const CommandView view = common::view_command(command);
  // zsh's r runs the previous line again, at the interactive prompt only.
  if (depth == 0 && view.name == "r" && view.wrappers.empty()) return true;
  return common::changes_shell_state(command, view);
}

// History events take text from earlier lines (only the outermost text is
// typed at the interactive prompt); prompt expansion, arithmetic on names and
// indirection run a value as code; a function definition changes a later call.
bool evaluates_as_code(std::string_view text, int depth) {
  const common::ShellTextTraits traits = common::read_shell_traits(text);
  if (depth == 0 && traits.history) return true;
  if (traits.function_definition || traits.evaluates_code) return true;
  return std::ranges::any_of(traits.assigned_names,
                             [](const std::string& name) { return common::is_shell_state_variable(name); });
}

// Programs whose operands are never paths they open.
constexpr std::string_view kOperandsNotFiles[] = {
    "echo",
    "printf",
    "true",
    "false",
    "test",
    "[",
    "[[",
    "cd",
    "pushd",
    "popd",
    "sleep",
    "seq",
    "kill",
    "expr",
    "ssh",
    "mosh",
    // Builtins whose operands are variable names and values.
    "export",
    "declare",
    "typeset",
    "local",
    "readonly",
    "integer",
    "float",
    "unset",
    "read",
    "getopts",
    "set",
    "shift",
    "return",
    "exit",
    "wait",
};

// A file argument whose value the shell fills in could name a secret: only the
// home is resolved here. Input redirections count; here-strings are text.
bool unresolved_file_argument(const common::SimpleCommand& command, const CommandContext&) {
  const auto unresolved = [](const ShellWord& word) { return word.expands && !is_home_word(word); };
  const bool reads_input = std::ranges::any_of(command.redirections, [&](const common::ShellRedirection& r) {
    return (r.op == "<" || r.op == "<>") && unresolved(r.target);
  });
  if (reads_input) return true;
  const CommandView view = common::view_command(command);
  if (view.name.empty() || std::ranges::find(kOperandsNotFiles, view.name) != std::end(kOperandsNotFiles)) return false;
  // A read program's option that takes a count or a format: its quoted value is that, not a file.
  std::vector<bool> values(view.args.size(), false);
  if (const ReadCommand* row = find_read_command(view.name)) {
    if (const auto read = common::read_options(row->options, view.args)) {
      values = plain_value_words(*row, *read, view.args.size());
    }
  }
  for (std::size_t i = 0; i < view.args.size(); ++i) {
    if (unresolved(view.args[i]) && !is_single_value(view.args[i], values[i])) return true;
  }
  return false;
}

// --- Destroyers and secret reads the terminal's rules leave to the gate ---

// A word as a path, to judge by the secret rule: `text` taken from inside it.
ShellWord file_word(const ShellWord& from, std::string_view text) {
  ShellWord word = from;
  word.text = std::string(text);
  word.tilde = !from.expands && text.starts_with('~');
  return word;
}

// A file a program reads and sends or prints: a secret, or a value nobody resolved.
bool file_names_secret(const ShellWord& word, const CommandContext& context) {
  if (word.text.empty() || word.text == "-") return false;
  if (word.expands && !is_home_word(word)) return true;
  return word_names_secret(word, true, context);
}

// A long option as a program that takes unambiguous prefixes reads it: "--data-b" is --data-binary.
bool long_is(std::string_view name, std::string_view option, std::size_t shortest) {
  return name.size() >= shortest && name.size() <= option.size() && option.starts_with(name);
}

// curl and wget: options whose value is a file sent away. curl's @file (in
// -d, --data-*, --json, -H, --variable), name@file and <file in -F and
// --data-urlencode, and -T; wget's --post-file and --body-file.
std::vector<ShellWord> sent_files(const CommandView& view) {
  std::vector<ShellWord> files;
  const auto& args = view.args;
  const bool curl = view.name == "curl";
  // curl's short options that take a value; the rest of a cluster is that value.
  constexpr std::string_view kCurlShortValues = "AbcCdDeEFHKmoPQrtTuUwxXyYz";
  const auto curl_value = [&](std::string_view option, const ShellWord& word, std::string_view value) {
    const auto after_at = [&](std::string_view v) {
      const std::size_t at = v.find('@');
      if (at != std::string_view::npos) files.push_back(file_word(word, v.substr(at + 1)));
    };
    if (option == "-T" || long_is(option, "--upload-file", 4) || option == "-K" || long_is(option, "--config", 5)) {
      files.push_back(file_word(word, value));
    } else if (option == "-d" || option == "-H" || option.starts_with("--data") || long_is(option, "--json", 4) ||
               long_is(option, "--header", 5) || long_is(option, "--variable", 5)) {
      // --data-raw sends an @ as it is; --data-urlencode and --variable take name@file.
      if (option.size() > 7 && std::string_view("--data-raw").starts_with(option)) return;
      if ((option.size() > 7 && std::string_view("--data-urlencode").starts_with(option)) ||
          option.starts_with("--variable")) {
        after_at(value);
      } else if (value.starts_with('@')) {
        files.push_back(file_word(word, value.substr(1)));
      }
    } else if (option == "-F" || long_is(option, "--form", 4)) {
      if (option.starts_with("--form-s")) return;  // --form-string takes text as it is
      const std::size_t equals = value.find('=');
      std::string_view content = equals == std::string_view::npos ? value : value.substr(equals + 1);
      if (!content.starts_with('@') && !content.starts_with('<')) return;
      content.remove_prefix(1);
      files.push_back(file_word(word, content.substr(0, content.find(';'))));
    } else if (long_is(option, "--netrc-file", 8) || long_is(option, "--cookie", 5) || option == "-b") {
      files.push_back(file_word(word, value));
    }
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (w == "--") break;
    if (w.starts_with("--")) {
      const std::size_t equals = w.find('=');
      const std::string_view name = std::string_view(w).substr(0, equals);
      const ShellWord* holder = &args[i];
      std::string_view value;
      if (equals != std::string::npos) {
        value = std::string_view(w).substr(equals + 1);
      } else if (i + 1 < args.size()) {
        holder = &args[i + 1];
        value = args[i + 1].text;
      }
      if (curl) {
        const std::size_t before = files.size();
        curl_value(name, *holder, value);
        if (files.size() != before && equals == std::string::npos) ++i;
      } else if (long_is(name, "--post-file", 4) || long_is(name, "--body-file", 4) ||
                 long_is(name, "--input-file", 4) || long_is(name, "--load-cookies", 4)) {
        files.push_back(file_word(*holder, value));
        if (equals == std::string::npos) ++i;
      }
      continue;
    }
    if (w.size() < 2 || !w.starts_with('-')) continue;
    for (std::size_t k = 1; k < w.size(); ++k) {
      const char c = w[k];
      const bool takes = curl ? kCurlShortValues.find(c) != std::string_view::npos
                              : std::string_view("aeiOoPU").find(c) != std::string_view::npos;
      if (!takes) continue;
      const bool attached = k + 1 < w.size();
      const ShellWord* holder = attached ? &args[i] : (i + 1 < args.size() ? &args[i + 1] : nullptr);
      if (holder == nullptr) break;
      const std::string_view value = attached ? std::string_view(w).substr(k + 1) : std::string_view(holder->text);
      if (curl) {
        curl_value(std::string("-") + c, *holder, value);
      } else if (c == 'i') {
        files.push_back(file_word(*holder, value));  // wget -i: the addresses it fetches
      }
      if (!attached) ++i;
      break;
    }
  }
  return files;
}

// httpie and its kin embed a file with name@file, name=@file, name:=@file, or @file as the body.
std::vector<ShellWord> httpie_files(const CommandView& view) {
  std::vector<ShellWord> files;
  for (const auto& arg : view.args) {
    const std::string_view w = arg.text;
    if (w.starts_with('-')) continue;
    const std::size_t at = w.find('@');
    if (at == std::string_view::npos || w.find("://") != std::string_view::npos) continue;
    files.push_back(file_word(arg, w.substr(at + 1)));
  }
  return files;
}

bool sends_secret_file(const CommandView& view, const CommandContext& context) {
  std::vector<ShellWord> files;
  if (view.name == "curl" || view.name == "wget" || view.name == "wget2") files = sent_files(view);
  if (view.name == "http" || view.name == "https" || view.name == "xh" || view.name == "xhs") {
    files = httpie_files(view);
  }
  return std::ranges::any_of(files, [&](const ShellWord& f) { return file_names_secret(f, context); });
}

// The first operand of a program, and what follows it.
std::span<const ShellWord> from_first_operand(std::span<const ShellWord> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].text.starts_with('-')) return args.subspan(i);
  }
  return {};
}

bool operand_is(std::span<const ShellWord> args, std::size_t at, std::initializer_list<std::string_view> names) {
  return at < args.size() && std::ranges::find(names, std::string_view(args[at].text)) != names.end();
}

bool has_word(std::span<const ShellWord> args, std::initializer_list<std::string_view> names) {
  return std::ranges::any_of(args, [&](const ShellWord& w) {
    const std::string_view name = std::string_view(w.text).substr(0, w.text.find('='));
    return std::ranges::find(names, name) != names.end();
  });
}

// gpg's options that print private keys or decrypt, as gpg takes unambiguous prefixes.
bool gpg_prints_secret(std::span<const ShellWord> args) {
  for (const auto& arg : args) {
    const std::string_view w = arg.text;
    if (w == "--") break;
    const std::string_view name = w.substr(0, w.find('='));
    if (long_is(name, "--export-secret-keys", 10) || long_is(name, "--export-secret-subkeys", 10) ||
        long_is(name, "--decrypt", 5) || long_is(name, "--decrypt-files", 5) ||
        long_is(name, "--show-session-key", 8) || long_is(name, "--export-ssh-key", 10)) {
      return true;
    }
    // -d decrypts; -o, -r, -u and the like take a value that ends the cluster.
    if (!w.starts_with("--") && w.size() > 1 && w.starts_with('-')) {
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k] == 'd') return true;
        if (std::string_view("orRuefz").find(w[k]) != std::string_view::npos) break;
      }
    }
  }
  return false;
}

// --delete-secret-keys and --delete-secret-and-public-keys, as gpg takes their prefixes.
bool gpg_deletes_secret(std::span<const ShellWord> args) {
  for (const auto& arg : args) {
    const std::string_view w = arg.text;
    if (w == "--") break;
    const std::string_view name = w.substr(0, w.find('='));
    if (long_is(name, "--delete-secret-keys", 10) || long_is(name, "--delete-secret-and-public-keys", 10)) return true;
  }
  return false;
}

// Programs that print secrets from a secret store, or hand them to what they
// run: a secret read spelled in the call.
bool reads_secret_store(const CommandView& view) {
  const std::string& name = view.name;
  const auto args = std::span<const ShellWord>(view.args);
  const auto operands = from_first_operand(args);
  // bw list prints whole items, passwords in them.
  if (name == "bw") return !(args.empty() || operand_is(operands, 0, {"status", "help", "--help", "--version"}));
  if (name.starts_with("docker-credential-") || name == "secret-tool" || name == "kwallet-query" ||
      name == "keepassxc-cli" || name == "lpass" || name == "rbw") {
    // Their listings show entries' names at most; everything else prints or changes one.
    return !(args.empty() || operand_is(operands, 0, {"ls", "list", "status", "help", "--help", "--version"}) ||
             (name == "lpass" && operand_is(operands, 0, {"ls", "status"})));
  }
  if (name == "gpg" || name == "gpg2") return gpg_prints_secret(args) || gpg_deletes_secret(args);
  if (name == "pass" || name == "gopass" || name == "passage") {
    // pass alone, ls, find and the like list names; any other word shows an entry or changes one.
    if (operands.empty()) return has_word(args, {"-c", "--clip", "-q", "--qrcode"});
    return !operand_is(operands, 0, {"ls", "list", "find", "search", "help", "version", "init"});
  }
  if (name == "sops" || name == "age" || name == "rage") {
    return has_word(args, {"-d", "--decrypt", "decrypt", "exec-env", "exec-file", "-i", "--identity"});
  }
  if (name == "op") return operand_is(operands, 0, {"read", "inject", "run"}) || has_word(operands, {"get"});
  if (name == "vault") {
    return operand_is(operands, 0, {"read", "kv", "print", "login", "token", "unwrap", "write", "secrets"});
  }
  if (name == "glab") {
    return operand_is(operands, 0, {"auth"}) && has_word(args, {"-t", "--show-token"});
  }
  if (name == "ansible-vault") {
    // encrypt and create write ciphertext; view, decrypt and the rest show or write the plain text.
    return !(operands.empty() || operand_is(operands, 0, {"encrypt", "encrypt_string", "create"}));
  }
  if (name == "chamber") {
    return !(operands.empty() || operand_is(operands, 0, {"list", "list-services", "history", "version", "help"}));
  }
  // doppler secrets lists values, not names; run, like infisical run, hands them to what it runs.
  if (name == "doppler") return has_word(operands, {"secrets", "run"});
  if (name == "infisical") return has_word(operands, {"secrets", "export", "run"});
  if (name == "gh") {
    return (operand_is(operands, 0, {"auth"}) &&
            (operand_is(operands, 1, {"token"}) || has_word(args, {"-t", "--show-token"})));
  }
  if (name == "aws") {
    if (operand_is(operands, 0, {"configure"})) {
      if (operand_is(operands, 1, {"export-credentials"})) return true;
      if (!operand_is(operands, 1, {"get"}) || operands.size() < 3) return false;
      const std::string key = common::ascii_lower(operands[2].text);
      return operands[2].expands || key.find("secret") != std::string::npos || key.find("token") != std::string::npos ||
             key.find("key") != std::string::npos || key.find("password") != std::string::npos;
    }
    return (operand_is(operands, 0, {"sts"}) &&
            operand_is(operands, 1, {"get-session-token", "assume-role", "get-federation-token"})) ||
           (operand_is(operands, 0, {"secretsmanager"}) && operand_is(operands, 1, {"get-secret-value"})) ||
           (operand_is(operands, 0, {"ecr"}) && operand_is(operands, 1, {"get-login-password"})) ||
           (operand_is(operands, 0, {"ssm"}) && has_word(args, {"--with-decryption"}));
  }
  if (name == "gcloud") {
    return has_word(operands, {"print-access-token", "print-identity-token", "access"});
  }
  if (name == "az") return has_word(operands, {"get-access-token"}) || has_word(operands, {"secret"});
  if (name == "kubectl" || name == "oc") {
    return (operand_is(operands, 0, {"get", "describe"}) && has_word(operands, {"secret", "secrets", "secret/"})) ||
           std::ranges::any_of(operands, [](const ShellWord& w) { return w.text.starts_with("secret/"); }) ||
           (operand_is(operands, 0, {"config"}) && has_word(args, {"--raw", "--flatten"})) ||
           (has_word(operands, {"create"}) && has_word(operands, {"token"}));
  }
  if (name == "security") {
    return operand_is(operands, 0, {"find-generic-password", "find-internet-password", "dump-keychain", "export"});
  }
  if (name == "keyring") return operand_is(operands, 0, {"get"});
  if (name == "heroku") return operand_is(operands, 0, {"auth:token"});
  if (name == "npm" || name == "pnpm" || name == "yarn") {
    // config get/list of a registry's auth settings prints the token; list --json prints every one.
    if (!operand_is(operands, 0, {"config", "c"})) return false;
    if (operand_is(operands, 1, {"list", "ls"})) return has_word(args, {"--json", "-l", "--long"});
    if (!operand_is(operands, 1, {"get"})) return false;
    if (operands.size() < 3) return true;
    return std::ranges::any_of(operands.subspan(2), [](const ShellWord& w) {
      const std::string key = common::ascii_lower(w.text);
      return w.expands || key.find("auth") != std::string::npos || key.find("token") != std::string::npos ||
             key.find("password") != std::string::npos || key.find("_pass") != std::string::npos;
    });
  }
  if (name == "git") {
    // credential fill and its helpers answer with the stored password.
    const std::size_t v = common::git_verb_index(args);
    return v < args.size() && common::ascii_lower(args[v].text).starts_with("credential");
  }
  return false;
}

// git verbs that throw away uncommitted work in the working tree, as reset --hard does.
bool git_discards_work(std::span<const ShellWord> all, const CommandContext& context) {
  const std::size_t v = common::git_verb_index(all);
  if (v >= all.size()) return false;
  const std::string verb = common::ascii_lower(all[v].text);
  const auto args = all.subspan(v + 1);
  const auto short_has = [&](char letter, std::string_view values) {
    for (const auto& arg : args) {
      const std::string_view w = arg.text;
      if (w == "--") break;
      if (w.starts_with("--") || w.size() < 2 || !w.starts_with('-')) continue;
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k] == letter) return true;
        if (values.find(w[k]) != std::string_view::npos) break;
      }
    }
    return false;
  };
  const auto long_has = [&](std::string_view option, std::size_t shortest) {
    return std::ranges::any_of(args, [&](const ShellWord& a) {
      const std::string_view w = a.text;
      return w.starts_with("--") && long_is(w.substr(0, w.find('=')), option, shortest);
    });
  };
  const bool any_expands = std::ranges::any_of(args, [](const ShellWord& a) { return a.expands; });
  if (verb == "checkout") {
    if (short_has('f', "bBU") || long_has("--force", 4) || long_has("--patch", 4) || short_has('p', "bBU") ||
        long_has("--pathspec-from-file", 4) || long_has("--ours", 4) || long_has("--theirs", 4)) {
      return true;
    }
    // Operands after "--", or ones that are there in the working tree, are paths
    // whose changes the checkout overwrites; others name what to switch to.
    bool dashes = false;
    bool value_next = false;
    for (const auto& arg : args) {
      const std::string_view w = arg.text;
      if (std::exchange(value_next, false)) continue;
      if (!dashes && w == "--") {
        dashes = true;
        continue;
      }
      if (!dashes && w.starts_with('-')) {
        value_next = w == "-b" || w == "-B" || w == "--orphan" || w == "--conflict";
        continue;
      }
      if (dashes || arg.expands || arg.globs || has_wildcard(w) || w.starts_with(':')) return true;
      if (tree_entry(arg, context) != TreeEntry::kNone) return true;
    }
    return false;
  }
  if (verb == "restore") {
    // Only --staged without --worktree leaves the working tree alone.
    const bool staged = short_has('S', "sU") || long_has("--staged", 4);
    const bool worktree = short_has('W', "sU") || long_has("--worktree", 3);
    return !staged || worktree || any_expands;
  }
  if (verb == "switch") {
    return short_has('f', "cC") || long_has("--force", 4) || long_has("--discard-changes", 3) || short_has('C', "c") ||
           long_has("--force-create", 7);
  }
  if (verb == "stash") {
    const auto operands = from_first_operand(args);
    return operand_is(operands, 0, {"drop", "clear"});
  }
  if (verb == "checkout-index") return short_has('f', "") || long_has("--force", 3);
  if (verb == "read-tree") return long_has("--reset", 3) || short_has('u', "");
  if (verb == "rm") return short_has('f', "") || long_has("--force", 3);
  if (verb == "worktree")
    return operand_is(from_first_operand(args), 0, {"remove"}) && (short_has('f', "") || long_has("--force", 3));
  if (verb == "merge" || verb == "rebase" || verb == "am" || verb == "cherry-pick" || verb == "revert") {
    return long_has("--abort", 4) || long_has("--quit", 4);
  }
  if (verb == "submodule") return has_word(args, {"deinit"}) && (short_has('f', "") || long_has("--force", 3));
  return false;
}

// A pathspec as git reads it: its magic (":(glob,icase)x", ":!x", ":/x") and its pattern.
struct Pathspec {
  std::string pattern;
  bool exclude = false;
  bool icase = false;
  bool literal = false;
  bool understood = true;
};

Pathspec read_pathspec(std::string_view text) {
  Pathspec spec;
  if (!text.starts_with(':')) {
    spec.pattern = text;
    return spec;
  }
  text.remove_prefix(1);
  if (text.starts_with('(')) {
    const std::size_t close = text.find(')');
    if (close == std::string_view::npos) return {.understood = false};
    std::string_view magic = text.substr(1, close - 1);
    text.remove_prefix(close + 1);
    while (!magic.empty()) {
      const std::size_t comma = magic.find(',');
      const std::string_view word = magic.substr(0, comma);
      if (word == "exclude") {
        spec.exclude = true;
      } else if (word == "icase") {
        spec.icase = true;
      } else if (word == "literal") {
        spec.literal = true;
      } else if (word != "top" && word != "glob") {
        spec.understood = false;  // attr: and anything newer
      }
      magic = comma == std::string_view::npos ? std::string_view() : magic.substr(comma + 1);
    }
  } else {
    while (!text.empty() && std::string_view("/!^").find(text[0]) != std::string_view::npos) {
      if (text[0] != '/') spec.exclude = true;
      text.remove_prefix(1);
    }
    if (text.starts_with(':')) text.remove_prefix(1);
  }
  spec.pattern = text;
  return spec;
}

// Whether a pattern git matches against a path picks it: the path itself, a
// directory above it, or a match with wildcards that cross "/". Tried against
// the path and each of its tails, so a pattern from the top or from a
// subdirectory is covered alike.
bool pathspec_picks(const Pathspec& spec, std::string_view path) {
  const int flags = spec.icase ? FNM_CASEFOLD : 0;
  const std::string pattern = spec.pattern;
  for (std::size_t at = 0;;) {
    const std::string tail(path.substr(at));
    if (tail == pattern || tail.starts_with(pattern + "/")) return true;
    if (!spec.literal && ::fnmatch(pattern.c_str(), tail.c_str(), flags) == 0) return true;
    const std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) return false;
    at = slash + 1;
  }
}

enum class PathspecVerdict { kNone, kSecret, kUnknown };

PathspecVerdict pathspec_names_secret(const ShellWord& word, const CommandContext& context,
                                      const std::optional<std::vector<std::string>>& tracked) {
  if (word.expands) return PathspecVerdict::kSecret;  // a value nobody resolved
  const Pathspec spec = read_pathspec(word.text);
  if (!spec.understood) return PathspecVerdict::kUnknown;
  const bool wild = !spec.literal && has_wildcard(spec.pattern);
  if (!spec.exclude) {
    if (wild && glob_may_name_secret(spec.pattern, context)) return PathspecVerdict::kSecret;
    if (spec.icase && path_is_secret(common::ascii_lower(spec.pattern), context)) return PathspecVerdict::kSecret;
    if (!wild && !spec.icase && resolved_is_secret(spec.pattern, context)) return PathspecVerdict::kSecret;
  }
  if (!tracked || context.directory.empty()) return PathspecVerdict::kNone;
  for (const auto& file : *tracked) {
    if (!resolved_is_secret(file, context)) continue;
    // An exclusion shows every other file: a tracked secret it does not pick.
    if (pathspec_picks(spec, file) != spec.exclude) return PathspecVerdict::kSecret;
  }
  return PathspecVerdict::kNone;
}

// git reads whose pathspec (after "--", or a word with wildcards or magic)
// picks a secret file, by its name or among the files the repository tracks.
bool git_pathspec_names_secret(std::span<const ShellWord> all, const CommandContext& context) {
  const std::size_t v = common::git_verb_index(all);
  if (v >= all.size()) return false;
  const std::string verb = common::ascii_lower(all[v].text);
  auto args = all.subspan(v + 1);
  if (verb == "stash") {
    if (!operand_is(args, 0, {"show"})) return false;
    args = args.subspan(1);
  }
  static constexpr std::string_view kShowing[] = {"diff",  "log",     "show",         "whatchanged", "grep",
                                                  "blame", "archive", "format-patch", "stash",       "annotate"};
  if (std::ranges::find(kShowing, verb) == std::end(kShowing)) return false;
  if (is_one_of(std::string_view(verb), kGitDiffFamily)) {
    const GitContentOptions options = git_content_options(args);
    const bool shows =
        verb == "log" || verb == "whatchanged" ? options.content : options.content || !options.names_only;
    if (!shows) return false;
  }
  std::vector<const ShellWord*> specs;
  bool dashes = false;
  for (const auto& arg : args) {
    if (!dashes && arg.text == "--") {
      dashes = true;
      continue;
    }
    if (dashes || (!arg.text.starts_with('-') && (arg.globs || has_wildcard(arg.text) || arg.text.starts_with(":(") ||
                                                  arg.text.starts_with(":!") || arg.text.starts_with(":^")))) {
      specs.push_back(&arg);
    }
  }
  if (specs.empty()) return false;
  const auto tracked = tracked_files(context.directory, context.home);
  return std::ranges::any_of(specs, [&](const ShellWord* w) {
    return pathspec_names_secret(*w, context, tracked) == PathspecVerdict::kSecret;
  });
}

// sed's options, as GNU sed reads them: -i[SUFFIX] edits the files in place.
bool sed_edits_in_place(std::span<const ShellWord> args, std::vector<const ShellWord*>& files) {
  bool in_place = false;
  bool script_given = false;
  bool options_done = false;
  std::vector<const ShellWord*> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i].text;
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.starts_with("--")) {
      const std::string_view name = w.substr(0, w.find('='));
      if (long_is(name, "--in-place", 4)) in_place = true;
      if (long_is(name, "--expression", 3) || long_is(name, "--file", 4)) {
        script_given = true;
        if (w.find('=') == std::string_view::npos) ++i;
      }
      if (long_is(name, "--line-length", 3) && w.find('=') == std::string_view::npos) ++i;
      continue;
    }
    if (!options_done && w.size() > 1 && w.starts_with('-')) {
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k] == 'i') {
          in_place = true;
          break;  // the rest is the backup suffix
        }
        if (w[k] == 'e' || w[k] == 'f' || w[k] == 'l') {
          script_given = script_given || w[k] != 'l';
          if (k + 1 == w.size()) ++i;
          break;
        }
      }
      continue;
    }
    operands.push_back(&args[i]);
  }
  if (!script_given && !operands.empty()) operands.erase(operands.begin());
  files = operands;
  return in_place;
}

// Writes that plant code to run later or spoil what the user depends on: an
// append or in-place edit of a file in the home outside the workspace or in a
// system directory (~/.bashrc, ~/.ssh/authorized_keys, ~/.config/autostart).
bool edits_protected_file(const common::SimpleCommand& command, const CommandView& view,
                          const CommandContext& context) {
  static constexpr std::string_view kWrites[] = {">", ">>", ">|", "&>", "&>>", "<>"};
  for (const auto& redirection : command.redirections) {
    if (std::ranges::find(kWrites, redirection.op) == std::end(kWrites)) continue;
    if (terminal::write_target_protected(redirection.target, context)) return true;
  }
  std::vector<const ShellWord*> files;
  if ((view.name == "sed" || view.name == "gsed") && sed_edits_in_place(view.args, files)) {
    return std::ranges::any_of(files,
                               [&](const ShellWord* f) { return terminal::write_target_protected(*f, context); });
  }
  // gawk -i inplace, patch and ed edit the files they are given.
  const bool awk_in_place =
      (view.name == "awk" || view.name == "gawk") && std::ranges::any_of(view.args, [](const ShellWord& w) {
        return w.text == "inplace" || w.text == "-iinplace" || w.text == "--include=inplace";
      });
  if (awk_in_place || view.name == "patch" || view.name == "ed" || view.name == "ex") {
    return std::ranges::any_of(view.args, [&](const ShellWord& w) {
      return !w.text.starts_with('-') && terminal::write_target_protected(w, context);
    });
  }
  return false;
}

// crontab: -l lists; -e opens an editor; -r removes the table, and a file or
// "-" replaces it with code that runs later.
std::optional<RiskClass> crontab_class(const CommandView& view) {
  if (view.name != "crontab") return std::nullopt;
  bool lists = false;
  bool edits = false;
  for (std::size_t i = 0; i < view.args.size(); ++i) {
    const ShellWord& arg = view.args[i];
    const std::string_view w = arg.text;
    if (arg.expands || w == "-" || !w.starts_with('-')) return RiskClass::kDestructive;
    for (std::size_t k = 1; k < w.size(); ++k) {
      if (w[k] == 'r') return RiskClass::kDestructive;
      if (w[k] == 'l') lists = true;
      if (w[k] == 'e') edits = true;
      if (w[k] == 'u' || w[k] == 's' || w[k] == 'c' || w[k] == 'T') {
        if (k + 1 == w.size()) ++i;
        break;
      }
      if (w[k] != 'i' && w[k] != 'n' && w[k] != 'l' && w[k] != 'e') return RiskClass::kDestructive;
    }
  }
  if (edits) return RiskClass::kConfirm;
  return lists ? RiskClass::kRead : RiskClass::kDestructive;  // no option reads the new table from stdin
}

// at and batch read commands to run later from their input or -f FILE; -l,
// -c, -r and -d only list, show or remove jobs.
bool schedules_commands(const CommandView& view) {
  if (view.name != "at" && view.name != "batch") return false;
  for (const auto& arg : view.args) {
    const std::string_view w = arg.text;
    if (w == "-l" || w == "-c" || w == "-r" || w == "-d" || w == "-V" || w == "--help") return false;
  }
  return true;
}

// The gate's own rules on one command, past the terminal's.
bool gate_holds(const common::SimpleCommand& command, const CommandView& view, const CommandContext& context) {
  if (edits_protected_file(command, view, context)) return true;
  if (schedules_commands(view)) return true;
  if (sends_secret_file(view, context) || reads_secret_store(view)) return true;
  if (view.name == "git" && (git_discards_work(view.args, context) || git_pathspec_names_secret(view.args, context))) {
    return true;
  }
  return false;
}

// --- Putting it together ---

RiskClass classify_text(std::string_view text, int depth, const CommandContext& context);

bool is_privileged(const CommandView& view) {
  if (common::is_privilege_program(view.program)) return true;
  return std::ranges::any_of(view.wrappers, [](const std::string& w) { return common::is_privilege_program(w); });
}

bool wrappers_preserve_reads(const CommandView& view) {
  // Those with an option table leave a read a read; env's assignments are
  // judged apart and its -S code is followed.
  for (const auto& wrapper : view.wrappers) {
    if (find_read_wrapper(wrapper) == nullptr) return false;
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

RiskClass classify_view(const CommandView& view, int depth, const CommandContext& context) {
  if (view.opaque || is_privileged(view)) return RiskClass::kDestructive;
  RiskClass risk = RiskClass::kConfirm;
  const std::string l = lowered_line(view);
  if (view.name.empty()) {
    risk = view.assignments.empty() && view.wrappers.empty() ? RiskClass::kRead : RiskClass::kConfirm;
  } else if (view.name == "git") {
    if (view.args.empty()) {
      risk = RiskClass::kConfirm;
    } else if (contains_any(l, kGitDestructive)) {
      risk = RiskClass::kDestructive;
    } else if (contains_any(l, kGitChanging)) {
      risk = RiskClass::kConfirm;
    } else {
      // git runs what the repository's own configuration names: a pager, a
      // monitor, a diff driver. A read is one only where that names nothing.
      const bool reads = git_verdict(view.args, context) == GitVerdict::kRead &&
                         git_repository_runs_nothing(context.directory, context.home);
      risk = reads ? RiskClass::kRead : RiskClass::kConfirm;
    }
  } else if (is_one_of(std::string_view(view.name), kContainerTools) && !view.args.empty()) {
    risk = contains_any(l, kContainerDestructive) ? RiskClass::kDestructive : RiskClass::kConfirm;
  } else if (command_reads(view)) {
    risk = RiskClass::kRead;
  } else if (const auto build = build_test_class(view, context)) {
    risk = *build;
  } else if (!view.argument_code.empty()) {
    // A program of unknown kind handed a destroyer or a snippet: a wrapper we cannot read.
    risk = RiskClass::kDestructive;
  }
  // A program of the workspace's own, whatever its name says.
  if (view.program_by_path) risk = std::max(risk, RiskClass::kConfirm);
  if (!view.assignments.empty() || !wrappers_preserve_reads(view)) risk = std::max(risk, RiskClass::kConfirm);
  for (const auto& code : view.inline_code) {
    risk = std::max({risk, RiskClass::kConfirm, classify_text(code, depth + 1, context)});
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

// Where a cd, pushd or a directory as the command word moves the shell; none
// when it stays, or goes where nobody can follow (the terminal's rules then
// take the relative targets of later destroyers as unresolved).
std::optional<std::string> moved_directory(const common::SimpleCommand& command, const CommandView& view,
                                           const CommandContext& context) {
  using Kind = common::DirectoryChange::Kind;
  const common::DirectoryChange change = common::directory_change(command, view);
  std::string path;
  if (change.kind == Kind::kHome && !context.home.empty()) {
    path = context.home + "/" + change.target;
  } else if (change.kind == Kind::kTo && change.target.starts_with('/')) {
    path = change.target;
  } else if (change.kind == Kind::kTo && !context.directory.empty()) {
    path = context.directory + "/" + change.target;
  } else {
    return std::nullopt;
  }
  std::string moved = canonical_as_far_as_exists(normalize_path(path));
  struct stat st {};
  if (change.only_directory && (::stat(moved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return std::nullopt;
  return moved;
}

// Places the line's commands may run in: a cd in a pipeline or a subshell
// leaves the rest where they were, so every place before it stays too.
constexpr std::size_t kMaxPlaces = 16;

RiskClass classify_parsed(const common::ShellText& parsed, int depth, const CommandContext& context) {
  RiskClass highest = RiskClass::kRead;
  std::vector<std::string> places = {context.directory};
  for (const auto& command : parsed.commands) {
    const CommandView view = common::view_command(command);
    for (const std::string& place : places) {
      CommandContext at = context;
      at.directory = place;
      if (place != context.directory && at.workspace.empty()) at.workspace = context.directory;
      // env -C runs the program elsewhere: its paths and repository are judged from there.
      const WrapperScan wrappers = scan_wrappers(command, view, at);
      if (wrappers.unknown_directory) return RiskClass::kDestructive;
      CommandContext here = at;
      if (wrappers.directory) here.directory = *wrappers.directory;
      if (command_names_secret(command, view, here) || command_names_side_door(command, view, here) ||
          shows_secret_environment(view)) {
        return RiskClass::kDestructive;
      }
      if (changes_later_text(command, depth) || unresolved_file_argument(command, here)) {
        return RiskClass::kDestructive;
      }
      if (gate_holds(command, view, here)) return RiskClass::kDestructive;
      const auto crontab = crontab_class(view);
      if (crontab == RiskClass::kDestructive) return RiskClass::kDestructive;
      const bool plain = view.wrappers.empty() && view.assignments.empty() && !view.program_by_path;
      highest =
          std::max(highest, crontab == RiskClass::kRead && plain ? RiskClass::kRead : classify_view(view, depth, here));
      if (!wrappers.options_read) highest = std::max(highest, RiskClass::kConfirm);
    }
    std::vector<std::string> moved;
    for (const std::string& place : places) {
      CommandContext at = context;
      at.directory = place;
      if (auto to = moved_directory(command, view, at)) moved.push_back(std::move(*to));
    }
    for (auto& place : moved) {
      if (std::ranges::find(places, place) == places.end() && places.size() < kMaxPlaces) {
        places.push_back(std::move(place));
      }
    }
  }
  for (const auto& substitution : parsed.substitutions) {
    highest = std::max(highest, classify_text(substitution, depth + 1, context));
  }
  return highest;
}

RiskClass classify_text(std::string_view command, int depth, const CommandContext& context) {
  const std::string_view t = common::trim_view(command);
  if (t.empty()) return RiskClass::kRead;
  if (depth > kMaxNesting) return RiskClass::kDestructive;
  // The terminal's hold reads nested code itself, so the outermost text is enough.
  if (depth == 0 && terminal::is_dangerous_command(t, context)) return RiskClass::kDestructive;
  if (evaluates_as_code(t, depth) || expands_secret_variable(t)) return RiskClass::kDestructive;
  RiskClass highest = is_compound(t) ? RiskClass::kConfirm : RiskClass::kRead;
  const auto honoured = common::parse_shell_text(t, common::ShellQuotes::kHonoured);
  highest = std::max(highest, classify_parsed(honoured, depth, context));
  // An open quote may be closed by a later write, so its text may still run as commands.
  if (!honoured.balanced) {
    highest =
        std::max(highest, classify_parsed(common::parse_shell_text(t, common::ShellQuotes::kIgnored), depth, context));
  }
  return highest;
}

}  // namespace

RiskClass classify_command(std::string_view command) {
  return classify_command(command, common::home_command_context());
}

RiskClass classify_command(std::string_view command, const CommandContext& context) {
  return classify_text(command, 0, context);
}

CommandContext call_context(const AppState& state, const CallArguments& given) {
  CommandContext context = common::home_command_context();
  if (given.workspace_id && state.terminals) {
    if (auto session = terminal::find_terminal(*state.terminals, *given.workspace_id)) {
      std::string directory = (*session)->real_cwd();
      if (!directory.empty()) context.directory = std::move(directory);
    }
  }
  return context;
}

CommandContext call_context(const AppState& state, const json& arguments) {
  return call_context(state, read_call_arguments(nullptr, arguments));
}

RiskClass call_risk_class(const ToolSpec* row, const CallArguments& given, const CommandContext& context) {
  if (row == nullptr) return RiskClass::kConfirm;
  // The git tools' fixed lines run what the repository's configuration names, as any git read does.
  if (row->summary == ToolSummary::kFixedCommand && row->command_line.starts_with("git ") &&
      row->risk < RiskClass::kConfirm && !git_repository_runs_nothing(context.directory, context.home)) {
    return RiskClass::kConfirm;
  }
  const ShellTextArgument& text = row->shell_text;
  if (text.empty() || (text.only_when_given && !given.shell_text_from(row))) return row->risk;
  return classify_command(given.shell_text.value_or(std::string()), context);
}

RiskClass call_risk_class(const ToolSpec* row, const json& arguments) {
  return call_risk_class(row, arguments, common::home_command_context());
}

RiskClass call_risk_class(const ToolSpec* row, const json& arguments, const CommandContext& context) {
  return call_risk_class(row, read_call_arguments(row, arguments), context);
}

RiskClass call_risk_class(std::string_view tool, const json& arguments) {
  return call_risk_class(find_tool_row(tool), arguments);
}

}  // namespace velmora::control
