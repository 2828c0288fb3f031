// The dangerous-command classifier: a pure function of one command line. The
// line is judged twice: by the literal rules on its words as typed, and command
// by command as the shell will read it (quotes removed, wrappers unwrapped, inline
// code followed, root and home in any spelling).
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>

#include "common/shell_state.hpp"
#include "common/shell_words.hpp"
#include "common/text.hpp"
#include "common/unicode_case.hpp"
#include "terminal/internal/classify.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {

using internal::dangerous_rm;
using internal::dangerous_windows_delete;
using internal::replace_char;
namespace {

// Maximal runs of characters that are not Unicode White_Space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const auto [code_point, length, valid] = common::decode_utf8_lenient(text, at);
    if (common::is_unicode_white_space(code_point)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string join(std::span<const std::string_view> words) {
  std::string joined;
  for (const auto word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

using common::is_ascii_digit;
using common::is_ascii_letter;

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  const std::string_view name = word.substr(0, equals);
  if (!(name[0] == '_' || is_ascii_letter(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c == '_' || is_ascii_letter(c) || is_ascii_digit(c); });
}

constexpr std::string_view kWrapperWords[] = {"sudo ", "doas ", "command "};
constexpr std::string_view kOptionsWithArgument[] = {"-u", "-g", "--user", "--group"};

using common::begins_with_any;
using common::contains_any;
using common::is_one_of;

// The wrapper and assignment passes, repeated until nothing changes, done in one
// walk over the words so that a long run of them costs linear time. The first
// pass sees the line as typed; later ones its words joined with single spaces.
std::string normalise(std::string_view trimmed) {
  const auto words = split_words(trimmed);
  std::size_t at = 0;
  bool joined = false;
  for (;;) {
    const bool wrapped = std::ranges::any_of(kWrapperWords, [&](std::string_view wrapper) {
      return joined ? at + 1 < words.size() && words[at] == wrapper.substr(0, wrapper.size() - 1)
                    : trimmed.starts_with(wrapper);
    });
    if (wrapped) {
      ++at;
      while (at < words.size() && words[at].starts_with('-')) {
        at += is_one_of(words[at], kOptionsWithArgument) ? 2 : 1;
      }
      if (at >= words.size()) return {};
    } else if (at < words.size() && is_assignment(words[at])) {
      ++at;
    } else {
      break;
    }
    joined = true;
  }
  return join(std::span(words).subspan(at));
}

std::string first_word(std::string_view normalized) { return std::string(normalized.substr(0, normalized.find(' '))); }

bool fork_bomb(std::string_view n) {
  return replace_char(n, U' ', "").find(":(){:|:&};:") != std::string::npos ||
         n.find(":(){ :|:& };:") != std::string_view::npos;
}

constexpr std::string_view kChmodRoot[] = {"chmod -r 777 /", "chmod -r 000 /"};
constexpr std::string_view kDiskutilErase[] = {"diskutil erasedisk", "diskutil erasevolume"};
constexpr std::string_view kDiskRedirections[] = {"> /dev/sd", "> /dev/nvme", "> /dev/mmc"};
// The per-program table's rules for power and for programs whose every run
// destroys, on the words as typed: one list for both passes.
bool power_line(std::string_view n, std::string_view first);
constexpr std::string_view kPackageRemovals[] = {"apt remove", "apt purge",  "apt-get remove", "apt-get purge",
                                                 "dnf remove", "yum remove", "pacman -r",      "snap remove"};
constexpr std::string_view kRawCopyArguments[] = {"if=", "of=/dev/"};

struct Rule {
  std::string_view name;
  bool (*holds)(std::string_view n, std::string_view first);
};

const Rule kRules[] = {
    {"recursive permission change of the root",
     [](std::string_view n, std::string_view) { return begins_with_any(n, kChmodRoot); }},
    {"recursive ownership change of the root",
     [](std::string_view n, std::string_view) {
       return n.starts_with("chown -r ") && (n.ends_with(" /") || n.find(" / ") != n.npos);
     }},
    {"raw copy",
     [](std::string_view n, std::string_view first) { return first == "dd" && contains_any(n, kRawCopyArguments); }},
    {"device shredding",
     [](std::string_view n, std::string_view first) { return first == "shred" && n.find("/dev/") != n.npos; }},
    {"disk erasing on macOS", [](std::string_view n, std::string_view) { return begins_with_any(n, kDiskutilErase); }},
    {"redirection onto a disk device",
     [](std::string_view n, std::string_view) {
       return contains_any(n, kDiskRedirections) && !n.starts_with("echo ");
     }},
    {"power, file system creation and other programs that always destroy",
     [](std::string_view n, std::string_view first) { return power_line(n, first); }},
    {"package removal", [](std::string_view n, std::string_view) { return begins_with_any(n, kPackageRemovals); }},
    {"recursive forced removal", [](std::string_view n, std::string_view) { return dangerous_rm(n); }},
    {"Windows", [](std::string_view n, std::string_view) { return dangerous_windows_delete(n); }},
};

constexpr std::string_view kProtectedRmTargets[] = {
    "/",      "*",      ".",      "~",      "/*",      "/.",      "~/",      "~/*",     "./*",    "/etc",
    "/usr",   "/bin",   "/var",   "/opt",   "$home",   "/home",   "/boot",   "/root",   "$home/", "/etc/*",
    "/usr/*", "/bin/*", "/var/*", "/opt/*", "${home}", "/home/*", "/boot/*", "/root/*",
};

constexpr std::string_view kWindowsShutdownPrefixes[] = {"stop-computer", "restart-computer", "format-volume",
                                                         "clear-disk"};
constexpr std::string_view kWindowsDeleteVerbs[] = {"rd", "ri", "del", "erase", "rmdir", "remove-item"};
constexpr std::string_view kWindowsRecursiveFlags[] = {"-recurse", "/s"};
constexpr std::string_view kWindowsForceFlags[] = {"-force", "/f", "/q"};
constexpr std::string_view kProtectedWindowsTargets[] = {
    "/",
    "\\",
    "~",
    "~\\",
    "~/",
    "c:\\",
    "c:/",
    "c:\\*",
    "c:/*",
    "c:\\users",
    "c:/users",
    "c:\\windows",
    "c:/windows",
    "$env:systemroot",
    "$env:userprofile",
};

// The UTF-8 form of one code point; empty for a surrogate or a value past U+10FFFF.
std::string utf8_encode(char32_t c) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) return std::string(1, byte(c));
  if (c < 0x800) return {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
  if (c >= 0xD800 && c <= 0xDFFF) return {};
  if (c < 0x10000) return {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
  if (c > 0x10FFFF) return {};
  return {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
          byte(0x80 | (c & 0x3F))};
}

std::string_view strip_surrounding(std::string_view word, char quote) {
  while (!word.empty() && word.front() == quote) word.remove_prefix(1);
  while (!word.empty() && word.back() == quote) word.remove_suffix(1);
  return word;
}

}  // namespace

std::string internal::replace_char(std::string_view text, char32_t character, std::string_view replacement) {
  const std::string encoded = utf8_encode(character);
  if (encoded.empty()) return std::string(text);  // not a code point: nothing can match
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found = text.find(encoded); found != std::string_view::npos; found = text.find(encoded, at)) {
    result.append(text.substr(at, found - at));
    result.append(replacement);
    at = found + encoded.size();
  }
  result.append(text.substr(at));
  return result;
}

bool internal::dangerous_rm(std::string_view normalized) {
  if (!normalized.starts_with("rm ")) return false;
  bool recursive = false;
  bool force = false;
  bool protected_target = false;
  for (const auto word : split_words(normalized.substr(3))) {
    if (word == "-") continue;
    if (word.starts_with("--")) {
      if (word == "--recursive") {
        recursive = true;
      } else if (word == "--force") {
        force = true;
      } else {
        protected_target = protected_target || is_one_of(word, kProtectedRmTargets);
      }
      continue;
    }
    if (word.starts_with('-')) {
      recursive = recursive || word.find_first_of("rR") != word.npos;
      force = force || word.find('f') != word.npos;
      continue;
    }
    protected_target = protected_target || is_one_of(word, kProtectedRmTargets);
  }
  return recursive && force && protected_target;
}

bool internal::dangerous_windows_delete(std::string_view normalized) {
  const std::string_view n = normalized;
  if (begins_with_any(n, kWindowsShutdownPrefixes)) return true;
  if (n.starts_with("format ")) {
    const auto words = split_words(n.substr(7));
    if (!words.empty() && words[0].size() >= 2 && is_ascii_letter(words[0][0]) && words[0][1] == ':') return true;
  }
  const std::size_t space = n.find(' ');
  const std::string_view verb = n.substr(0, space);
  const std::string_view rest = space == n.npos ? std::string_view() : n.substr(space + 1);
  if (!is_one_of(verb, kWindowsDeleteVerbs)) return false;
  const bool recursive = contains_any(rest, kWindowsRecursiveFlags) || verb == "rd" || verb == "rmdir";
  const bool force = contains_any(rest, kWindowsForceFlags);
  if (!recursive || !(force || verb == "del" || verb == "erase")) return false;
  return std::ranges::any_of(split_words(rest), [](std::string_view word) {
    return is_one_of(strip_surrounding(strip_surrounding(word, '"'), '\''), kProtectedWindowsTargets);
  });
}

namespace {

using common::CommandContext;
using common::CommandView;
using common::ShellWord;

// Nesting of inline code and substitutions followed before a text counts as
// unreadable; keeps the work linear in the length of the line.
constexpr int kMaxNesting = 8;

// Glob matches looked at before a pattern counts as reaching somewhere protected.
constexpr std::size_t kMaxGlobMatches = 4096;

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  return parts;
}

// An absolute path with ".", ".." and repeated slashes gone, and the root seen
// through a process (/proc/self/root, /proc/1/root) as the root itself.
std::string normal_absolute(std::string_view path) {
  auto parts = path_components(path);
  while (parts.size() >= 3 && parts[0] == "proc" && parts[2] == "root") {
    parts.erase(parts.begin(), parts.begin() + 3);
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Links resolved in the deepest part of `path` that exists; the last component
// is kept as named unless `follow_last` (rm removes a link, a write follows it).
std::string links_resolved(const std::string& path, bool follow_last) {
  std::string head = path;
  std::string tail;
  if (!follow_last && head != "/") {
    const std::size_t slash = head.rfind('/');
    tail = head.substr(slash + 1);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  for (;;) {
    if (auto real = real_path(head)) {
      return normal_absolute(tail.empty() ? *real : *real + "/" + tail);
    }
    const std::size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return path;
    const std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

enum class Spot {
  kOther,
  kRoot,
  kSystem,
  kHome,
  kHomeParent,
  kHomeEntry,
  kCurrent,
  kAncestor,
  kInsideSystem,  // deeper inside a system directory: /etc/passwd, /opt/app/lib
  kInsideHome,    // deeper inside the home than its own entries: ~/.config/app
};

// Trees under system directories that hold scratch files anyone may remove.
constexpr std::string_view kScratchTrees[] = {
    "/tmp", "/var/tmp", "/dev/shm", "/private/tmp", "/private/var/folders", "/var/folders", "/run/user"};

bool path_inside(std::string_view path, std::string_view directory) {
  return path.size() > directory.size() && path.starts_with(directory) &&
         (directory == "/" || path[directory.size()] == '/');
}

// Top-level directories of the system, each protected itself.
constexpr std::string_view kSystemDirectories[] = {
    "etc",  "usr",  "bin",  "sbin",  "lib",    "lib32",   "lib64",        "libx32",  "var",     "opt",
    "home", "boot", "root", "users", "sys",    "proc",    "dev",          "srv",     "mnt",     "media",
    "tmp",  "snap", "run",  "nix",   "system", "library", "applications", "private", "volumes",
};
// Trees whose every entry belongs to the system: removing any of it breaks it.
constexpr std::string_view kSystemTrees[] = {"bin",    "sbin", "lib", "lib32", "lib64",
                                             "libx32", "boot", "sys", "proc",  "system"};

std::string lowered_home(const CommandContext& context) { return common::ascii_lower(context.home); }

// Where an absolute, lower-case path points, in the terms the rules care about.
Spot spot_of_absolute_as_named(std::string_view path, const CommandContext& context);

// The current directory is a workspace when it is an ordinary directory: what
// lies below it is the user's to remove. The root, a system directory, the
// home and its hidden entries (~/.ssh) are not.
bool inside_workspace(std::string_view path, const CommandContext& context) {
  const std::string& workspace = context.workspace.empty() ? context.directory : context.workspace;
  if (workspace.empty()) return false;
  const std::string directory = common::ascii_lower(workspace);
  if (!path_inside(path, directory)) return false;
  switch (spot_of_absolute_as_named(directory, context)) {
    case Spot::kOther:
    case Spot::kInsideSystem:
    case Spot::kInsideHome:
      return true;
    case Spot::kHomeEntry:
      return !path_components(directory).back().starts_with('.');
    default:
      return false;
  }
}

Spot spot_of_absolute(std::string_view path, const CommandContext& context) {
  const Spot spot = spot_of_absolute_as_named(path, context);
  if ((spot == Spot::kInsideSystem || spot == Spot::kInsideHome) && inside_workspace(path, context)) {
    return Spot::kOther;
  }
  return spot;
}

Spot spot_of_absolute_as_named(std::string_view path, const CommandContext& context) {
  const auto parts = path_components(path);
  if (parts.empty()) return Spot::kRoot;
  const std::string home = lowered_home(context);
  if (!home.empty() && home != "/") {
    const auto home_parts = path_components(home);
    if (parts.size() >= home_parts.size() && std::equal(home_parts.begin(), home_parts.end(), parts.begin())) {
      if (parts.size() == home_parts.size()) return Spot::kHome;
      // The home's own entries (~/.ssh, ~/.config, a project) are each a world of their own.
      return parts.size() == home_parts.size() + 1 ? Spot::kHomeEntry : Spot::kInsideHome;
    }
    if (parts.size() + 1 == home_parts.size() && std::equal(parts.begin(), parts.end(), home_parts.begin())) {
      return Spot::kHomeParent;
    }
  }
  if (parts.size() == 1) {
    return std::ranges::find(kSystemDirectories, parts[0]) != std::end(kSystemDirectories) ? Spot::kSystem
                                                                                           : Spot::kOther;
  }
  if (std::ranges::find(kSystemTrees, parts[0]) != std::end(kSystemTrees)) return Spot::kSystem;
  // The installed programs and their libraries (/usr/lib, /usr/local/bin), and
  // the kinds of state under /var (/var/lib); not one program's own directory.
  if (parts[0] == "usr" && parts.size() <= 3) return Spot::kSystem;
  if (parts[0] == "var" && parts.size() == 2) return Spot::kSystem;
  if (parts.size() == 2 && (parts[0] == "home" || parts[0] == "users")) return Spot::kHome;
  if (std::ranges::any_of(kScratchTrees, [&](std::string_view tree) { return path_inside(path, tree); })) {
    return Spot::kOther;
  }
  if (std::ranges::find(kSystemDirectories, parts[0]) != std::end(kSystemDirectories)) return Spot::kInsideSystem;
  return Spot::kOther;
}

// The absolute path a target names, in its original case; none when it is
// unknown (a variable other than the home, a relative path without a directory).
std::optional<std::string> absolute_target(const ShellWord& word, const CommandContext& context) {
  const std::string& text = word.text;
  for (const std::string_view variable : {"${HOME}", "$HOME"}) {
    if (word.expands && text.starts_with(variable) &&
        (text.size() == variable.size() || text[variable.size()] == '/')) {
      if (text.find('$', variable.size()) != std::string::npos || context.home.empty()) return std::nullopt;
      return context.home + text.substr(variable.size());
    }
  }
  if (word.expands) return std::nullopt;
  if (word.tilde) {
    if (text == "~" || text.starts_with("~/")) {
      if (context.home.empty()) return std::nullopt;
      return context.home + text.substr(1);
    }
    return std::nullopt;
  }
  if (text.starts_with('/')) return text;
  if (context.directory.empty()) return std::nullopt;
  return context.directory + "/" + text;
}

// The workspace itself (where the line began, by any path) and every directory
// that holds it: a destroyer aimed at one takes the workspace with it.
Spot workspace_relation(std::string_view normal, std::string_view resolved, const CommandContext& context) {
  const std::string& workspace = context.workspace.empty() ? context.directory : context.workspace;
  if (workspace.empty()) return Spot::kOther;
  const std::string root = common::ascii_lower(normal_absolute(workspace));
  const std::string real_root = common::ascii_lower(links_resolved(root, true));
  for (const std::string_view path : {normal, resolved}) {
    for (const std::string_view r : {std::string_view(root), std::string_view(real_root)}) {
      if (path == r) return Spot::kCurrent;
      if (path_inside(r, path)) return Spot::kAncestor;
    }
  }
  return Spot::kOther;
}

// The place a target word names when it is the root, a system directory, a home
// or the current directory, in any spelling the shell reads the same way:
// "/", "//", "/.", "/..", "/usr/", "~", "~root", "$HOME", "${HOME}/", "./",
// "..", a link to one of them. A trailing "/*" counts as the directory itself.
Spot spot_of(const ShellWord& given, const CommandContext& context) {
  ShellWord word = given;
  if (word.text.ends_with("/*")) word.text.pop_back();
  if (word.text == "*") word.text = ".";
  const std::string text = common::ascii_lower(word.text);
  if (!word.expands && word.tilde) {
    const std::size_t slash = text.find('/');
    const std::string_view user = std::string_view(text).substr(1, slash == std::string::npos ? text.npos : slash - 1);
    if (!user.empty()) {
      // Another user's home: its parent is the home root, the same as ours.
      const std::string path = "/" + std::string(user) + (slash == std::string::npos ? "" : text.substr(slash));
      const auto parts = path_components(path);
      if (parts.empty()) return Spot::kHomeParent;
      // Inside another user's home: none of it is this workspace's.
      return parts.size() == 1 ? Spot::kHome : Spot::kInsideHome;
    }
  }
  if (!word.expands && !word.tilde && !text.starts_with('/')) {
    const auto parts = path_components(text);
    if (parts.empty() && !text.empty() && text.find("..") == std::string::npos) return Spot::kCurrent;
    // "..", "../..": a directory the current one is inside.
    if (parts.empty() && text.find("..") != std::string::npos) return Spot::kAncestor;
  }
  const auto absolute = absolute_target(word, context);
  if (!absolute) {
    // A home whose value is not known here still names a home.
    const bool home_form = word.tilde ? (text == "~" || text.starts_with("~/"))
                                      : word.expands && (text.starts_with("$home") || text.starts_with("${home}"));
    if (home_form &&
        path_components(text.substr(text.find_first_of("/") == std::string::npos ? text.size() : text.find('/')))
            .empty()) {
      return Spot::kHome;
    }
    return Spot::kOther;
  }
  const std::string normal = normal_absolute(*absolute);
  const bool follow_last = word.text.ends_with('/') || word.text.ends_with("/.");
  const std::string resolved = links_resolved(normal, follow_last);
  const Spot as_written = spot_of_absolute(common::ascii_lower(normal), context);
  if (as_written != Spot::kOther) return as_written;
  const Spot spot = spot_of_absolute(common::ascii_lower(resolved), context);
  if (spot != Spot::kOther) return spot;
  return workspace_relation(common::ascii_lower(normal), common::ascii_lower(resolved), context);
}

// The words a glob gives in the context's directory, as the shell would expand
// it; none when it matches nothing (the shell passes it on as written).
enum class GlobResult { kNoMatch, kMatches, kTooMany };

GlobResult expand_glob(const ShellWord& word, const CommandContext& context, std::vector<std::string>& out) {
  std::string pattern = word.text;
  if (word.tilde && (pattern == "~" || pattern.starts_with("~/"))) {
    pattern = context.home + pattern.substr(1);
  } else if (word.expands && pattern.starts_with("$HOME")) {
    pattern = context.home + pattern.substr(5);
  } else if (word.expands && pattern.starts_with("${HOME}")) {
    pattern = context.home + pattern.substr(7);
  } else if (word.expands) {
    return GlobResult::kTooMany;  // a glob over a value not known here
  } else if (!pattern.starts_with('/')) {
    if (context.directory.empty()) return GlobResult::kNoMatch;  // judged as written
    std::string escaped;
    for (const char c : context.directory) {
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '{' || c == '}') escaped += '\\';
      escaped += c;
    }
    pattern = escaped + "/" + pattern;
  }
  glob_t found{};
  const int rc = ::glob(pattern.c_str(), GLOB_NOSORT | GLOB_BRACE, nullptr, &found);
  GlobResult result = GlobResult::kNoMatch;
  if (rc == 0) {
    result = found.gl_pathc > kMaxGlobMatches ? GlobResult::kTooMany : GlobResult::kMatches;
    for (std::size_t k = 0; result == GlobResult::kMatches && k < found.gl_pathc; ++k) {
      out.emplace_back(found.gl_pathv[k]);
    }
  } else if (rc != GLOB_NOMATCH) {
    result = GlobResult::kTooMany;  // unreadable: it may reach anywhere
  }
  ::globfree(&found);
  return result;
}

bool spot_protected(Spot spot, bool current_counts) {
  if (spot == Spot::kCurrent) return current_counts;
  return spot != Spot::kOther;
}

bool is_protected(const ShellWord& word, bool current_counts, const CommandContext& context) {
  if (spot_protected(spot_of(word, context), current_counts)) return true;
  if (!word.globs) return false;
  std::vector<std::string> matches;
  switch (expand_glob(word, context, matches)) {
    case GlobResult::kNoMatch:
      return false;
    case GlobResult::kTooMany:
      return true;
    case GlobResult::kMatches:
      break;
  }
  return std::ranges::any_of(matches, [&](const std::string& match) {
    return spot_protected(spot_of(ShellWord{match, true, false, false, false}, context), false);
  });
}

// A path as a write would reach it: relative to the directory, through links
// and /proc/*/root.
std::string written_path(std::string_view text, const CommandContext& context) {
  std::string path(text);
  if (!path.starts_with('/')) {
    if (context.directory.empty()) return path;
    path = context.directory + "/" + path;
  }
  return links_resolved(normal_absolute(path), true);
}

bool is_disk_device_path(std::string_view path) {
  static constexpr std::string_view kHarmless[] = {"null",  "zero",   "full",   "random", "urandom",
                                                   "stdin", "stdout", "stderr", "ptmx",   "tty"};
  static constexpr std::string_view kHarmlessTrees[] = {"pts", "fd", "shm", "tty"};
  const std::string lowered = common::ascii_lower(path);
  const auto parts = path_components(lowered);
  if (!path.starts_with('/') || parts.size() < 2 || parts[0] != "dev") return false;
  if (std::ranges::any_of(kHarmlessTrees, [&](std::string_view t) { return parts[1].starts_with(t); })) return false;
  return parts.size() > 2 || std::ranges::find(kHarmless, parts[1]) == std::end(kHarmless);
}

// Files whose writing acts on the kernel: the magic SysRq key, kernel
// settings, devices' and power controls, another process's memory.
bool is_kernel_control_path(std::string_view path) {
  const std::string lowered = common::ascii_lower(path);
  const auto parts = path_components(lowered);
  if (parts.empty()) return false;
  if (parts[0] == "sys") return true;
  if (parts[0] != "proc" || parts.size() < 2) return false;
  return parts[1] == "sysrq-trigger" || parts[1] == "sys" || (parts.size() >= 3 && parts[2] == "mem");
}

bool writes_device(std::string_view text, const CommandContext& context) {
  if (is_disk_device_path(normal_absolute(text)) && text.starts_with('/')) return true;
  const std::string path = written_path(text, context);
  return is_disk_device_path(path) || is_kernel_control_path(path) ||
         (text.starts_with('/') && is_kernel_control_path(normal_absolute(text)));
}

bool is_option(const ShellWord& word) { return word.text.size() > 1 && word.text.starts_with('-'); }

// "--rec" and "--recursive" alike: the option parser takes unambiguous prefixes.
bool long_option_is(std::string_view word, std::string_view option) {
  return word.size() > 2 && word.starts_with("--") && option.starts_with(word);
}

// A value the shell fills in that is not the home: where it points is not known.
bool unresolved_target(const ShellWord& word, const CommandContext& context) {
  return word.expands && !absolute_target(word, context);
}

// Directories whose own mode or owner the system and its users depend on:
// chmod 000 / breaks the machine without -R.
bool named_spot_protected(Spot spot) {
  return spot == Spot::kRoot || spot == Spot::kSystem || spot == Spot::kHome || spot == Spot::kHomeParent;
}

bool recursive_removal(std::span<const ShellWord> args, const CommandContext& context) {
  bool recursive = false;
  bool targets = false;
  bool unresolved = false;
  bool any_target = false;
  bool options_done = false;
  for (const auto& arg : args) {
    const std::string& w = arg.text;
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.starts_with("--")) {
      recursive = recursive || long_option_is(w, "--recursive");
      continue;
    }
    if (!options_done && is_option(arg)) {
      recursive = recursive || w.find_first_of("rR") != std::string::npos;
      continue;
    }
    any_target = true;
    targets = targets || is_protected(arg, true, context);
    unresolved = unresolved || unresolved_target(arg, context);
  }
  // Without a target the command takes them from its input (xargs, parallel).
  return recursive && (targets || unresolved || !any_target);
}

// unlink removes the one file it names, as rm would without -r.
bool unlink_removes(std::span<const ShellWord> args, const CommandContext& context) {
  bool options_done = false;
  for (const auto& arg : args) {
    if (!options_done && arg.text == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && is_option(arg)) continue;
    if (is_protected(arg, false, context)) return true;
  }
  return false;
}

// A mode a directory the system depends on keeps working with: the owner keeps
// everything, the others at most read and enter (755, 700, go+rx).
bool harmless_directory_mode(std::string_view mode) {
  if (!mode.empty() && std::ranges::all_of(mode, [](char c) { return c >= '0' && c <= '7'; })) {
    if (mode.size() < 3) return false;
    const std::string_view last = mode.substr(mode.size() - 3);
    return last[0] == '7' && std::string_view("015").find(last[1]) != std::string_view::npos &&
           std::string_view("015").find(last[2]) != std::string_view::npos;
  }
  // Symbolic: only adding read or enter rights.
  return mode.find('+') != std::string_view::npos && mode.find_first_of("-=wstugo,") == std::string_view::npos;
}

// The system's directories belong to root; a home to its user, whose name is not known here.
bool harmless_directory_owner(std::string_view owner, Spot spot) {
  if (spot == Spot::kHome || spot == Spot::kHomeParent) return true;
  const std::string_view user = owner.substr(0, owner.find_first_of(":."));
  return user == "root" || user == "0" || (user.empty() && owner.size() > 1);
}

enum class ChangeKind { kMode, kOwner, kGroup };

// chmod, chown and chgrp: recursive on a protected place or on a value nobody
// resolved; without -R, a mode or owner that breaks the root, a system
// directory or a home (chmod 000 /, chown nobody /etc).
bool change_destroys(std::span<const ShellWord> args, const CommandContext& context, ChangeKind kind) {
  bool recursive = false;
  bool targets = false;
  bool named_targets = false;
  bool unresolved = false;
  std::optional<std::string> setting;  // the mode, owner or group: the first operand
  for (const auto& arg : args) {
    const std::string& w = arg.text;
    if (w.starts_with("--")) {
      recursive = recursive || long_option_is(w, "--recursive");
      if (w.starts_with("--reference")) setting = "";
    } else if (is_option(arg) && w.find_first_not_of("-0123456789") != std::string::npos &&
               w.find_first_of("+=,") == std::string::npos) {
      recursive = recursive || w.find('R') != std::string::npos;
    } else if (!setting) {
      setting = w;
    } else {
      targets = targets || is_protected(arg, false, context);
      unresolved = unresolved || unresolved_target(arg, context);
      const Spot spot = spot_of(arg, context);
      // A file the system depends on (/etc/shadow, /usr/bin/x): any change to it.
      if (spot == Spot::kInsideSystem) named_targets = true;
      if (!named_spot_protected(spot)) continue;
      const bool harmless = kind == ChangeKind::kMode    ? harmless_directory_mode(*setting)
                            : kind == ChangeKind::kOwner ? harmless_directory_owner(*setting, spot)
                                                         : *setting == "root" || *setting == "0" ||
                                                               spot == Spot::kHome || spot == Spot::kHomeParent;
      named_targets = named_targets || !harmless;
    }
  }
  return recursive ? targets || unresolved : named_targets;
}

bool chmod_destroys(std::span<const ShellWord> args, const CommandContext& context) {
  return change_destroys(args, context, ChangeKind::kMode);
}
bool chown_destroys(std::span<const ShellWord> args, const CommandContext& context) {
  return change_destroys(args, context, ChangeKind::kOwner);
}
bool chgrp_destroys(std::span<const ShellWord> args, const CommandContext& context) {
  return change_destroys(args, context, ChangeKind::kGroup);
}

// tar --remove-files deletes what it archived.
bool tar_removes_files(std::span<const ShellWord> args, const CommandContext& context) {
  const bool removes = std::ranges::any_of(args, [](const ShellWord& w) {
    const std::string_view name = std::string_view(w.text).substr(0, w.text.find('='));
    return long_option_is(name, "--remove-files");
  });
  if (!removes) return false;
  return std::ranges::any_of(args, [&](const ShellWord& w) {
    return !is_option(w) && (is_protected(w, true, context) || unresolved_target(w, context));
  });
}

// The target a wrapper reads from a file nobody has seen (xargs -a LIST): any
// destroyer fed it may be aimed anywhere.
const ShellWord kUnseenTarget{"$unseen", false, true, true, false, false};

bool is_unseen(const ShellWord& word) { return word.expands && word.text == kUnseenTarget.text; }

// Where an overwrite lands on something the system or the user depends on: a
// file inside a system directory or the home, outside the workspace. Devices
// and /proc are judged by writes_device (/dev/null is harmless).
bool overwrite_target_protected(const ShellWord& word, const CommandContext& context) {
  if (is_unseen(word)) return true;
  if (const auto absolute = absolute_target(word, context)) {
    const std::string normal = normal_absolute(*absolute);
    if (path_inside(normal, "/dev") || path_inside(normal, "/proc")) return false;
  }
  return is_protected(word, false, context);
}

// The operands of a command whose short options in `with_value` take the next
// word (or the rest of their cluster): cp -S SUFFIX, install -m MODE.
std::vector<const ShellWord*> operands_of(std::span<const ShellWord> args, std::string_view with_value,
                                          std::initializer_list<std::string_view> long_with_value = {}) {
  std::vector<const ShellWord*> operands;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.starts_with("--")) {
      const std::string_view name = std::string_view(w).substr(0, w.find('='));
      const bool takes =
          std::ranges::any_of(long_with_value, [&](std::string_view o) { return long_option_is(name, o); });
      if (takes && w.find('=') == std::string::npos) ++i;
      continue;
    }
    if (!options_done && is_option(args[i])) {
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (with_value.find(w[k]) == std::string_view::npos) continue;
        if (k + 1 == w.size()) ++i;
        break;
      }
      continue;
    }
    operands.push_back(&args[i]);
  }
  return operands;
}

// The directory given to -t/--target-directory, attached or in the next word;
// `with_value` are the short options that take a value (-S.tmp is a suffix).
std::optional<ShellWord> target_directory(std::span<const ShellWord> args, std::string_view with_value) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (w == "--") break;
    if (w.starts_with("--")) {
      const std::string_view name = std::string_view(w).substr(0, w.find('='));
      if (name.size() < 4 || !long_option_is(name, "--target-directory")) continue;
      if (w.find('=') != std::string::npos) return ShellWord{w.substr(w.find('=') + 1), false, args[i].expands};
      if (i + 1 < args.size()) return args[i + 1];
      continue;
    }
    if (!is_option(args[i])) continue;
    const std::size_t t = w.find_first_of(with_value, 1);
    if (t == std::string::npos || w[t] != 't') continue;
    if (t + 1 < w.size()) return ShellWord{w.substr(t + 1), false, args[i].expands};
    if (i + 1 < args.size()) return args[i + 1];
  }
  return std::nullopt;
}

// cp, install, ln and rsync write their last operand (or -t's directory).
bool destination_protected(std::span<const ShellWord> args, const CommandContext& context,
                           std::string_view with_value) {
  if (auto directory = target_directory(args, with_value)) return overwrite_target_protected(*directory, context);
  const auto operands = operands_of(args, with_value, {"--suffix", "--mode", "--owner", "--group"});
  return operands.size() >= 2 && overwrite_target_protected(*operands.back(), context);
}

bool cp_overwrites(std::span<const ShellWord> args, const CommandContext& context) {
  return destination_protected(args, context, "St");
}
bool install_overwrites(std::span<const ShellWord> args, const CommandContext& context) {
  return destination_protected(args, context, "mogSt");
}
bool ln_overwrites(std::span<const ShellWord> args, const CommandContext& context) {
  return destination_protected(args, context, "St");
}

// mv removes its sources from where they were and overwrites its destination.
bool mv_moves_protected(std::span<const ShellWord> args, const CommandContext& context) {
  if (auto directory = target_directory(args, "St"); directory && overwrite_target_protected(*directory, context)) {
    return true;
  }
  const auto operands = operands_of(args, "St", {"--suffix"});
  return std::ranges::any_of(operands, [&](const ShellWord* w) { return overwrite_target_protected(*w, context); });
}

// shred, truncate and tee overwrite every file they are given.
bool shred_overwrites(std::span<const ShellWord> args, const CommandContext& context) {
  const auto operands = operands_of(args, "ns", {"--iterations", "--size"});
  return std::ranges::any_of(operands, [&](const ShellWord* w) { return overwrite_target_protected(*w, context); });
}
bool truncate_overwrites(std::span<const ShellWord> args, const CommandContext& context) {
  const auto operands = operands_of(args, "rs", {"--reference", "--size"});
  return std::ranges::any_of(operands, [&](const ShellWord* w) { return overwrite_target_protected(*w, context); });
}
bool tee_overwrites(std::span<const ShellWord> args, const CommandContext& context) {
  const auto operands = operands_of(args, "");
  return std::ranges::any_of(operands, [&](const ShellWord* w) { return overwrite_target_protected(*w, context); });
}

bool dd_overwrites(std::span<const ShellWord> args, const CommandContext& context) {
  return std::ranges::any_of(args, [&](const ShellWord& w) {
    return w.text.starts_with("of=") &&
           overwrite_target_protected(ShellWord{w.text.substr(3), w.quoted, w.expands, w.splits, w.globs,
                                                w.text.size() > 3 && w.text[3] == '~'},
                                      context);
  });
}

// A change of mode, owner, ACL or attributes of a file the system depends on,
// or of the root, a system directory or the home itself.
bool attribute_change_destroys(std::span<const ShellWord> args, const CommandContext& context,
                               std::string_view with_value) {
  bool recursive = false;
  for (const auto& arg : args) {
    if (arg.text.starts_with("--")) {
      recursive = recursive || long_option_is(arg.text, "--recursive");
    } else if (is_option(arg)) {
      recursive = recursive || arg.text.find('R') != std::string::npos;
    }
  }
  return std::ranges::any_of(
      operands_of(args, with_value, {"--modify", "--remove", "--set", "--modify-file", "--remove-file", "--set-file"}),
      [&](const ShellWord* w) {
        // chattr's +i and =i are the setting, not a file.
        if (w->text.starts_with('+') || w->text.starts_with('=')) return false;
        if (is_unseen(*w)) return true;
        if (recursive && (is_protected(*w, false, context) || unresolved_target(*w, context))) {
          return true;
        }
        const Spot spot = spot_of(*w, context);
        return named_spot_protected(spot) || spot == Spot::kInsideSystem;
      });
}

bool setfacl_destroys(std::span<const ShellWord> args, const CommandContext& context) {
  return attribute_change_destroys(args, context, "mxMX");
}
bool chattr_destroys(std::span<const ShellWord> args, const CommandContext& context) {
  return attribute_change_destroys(args, context, "vp");
}

// Deleters hidden in an option: what they are given is removed once archived
// or copied (zip -m, 7z -sdel, rsync --remove-source-files), or what the
// destination holds beyond the source is (rsync --delete).
bool removed_operand(const ShellWord& word, const CommandContext& context) {
  return is_protected(word, false, context) || unresolved_target(word, context);
}

// rm and unlink of one file inside the home or a system directory, outside
// the workspace (rm ~/.bashrc, unlink /etc/passwd); without -r, rm of the root
// or a home itself removes nothing.
bool removes_protected_file(std::span<const ShellWord> args, const CommandContext& context) {
  return std::ranges::any_of(operands_of(args, ""), [&](const ShellWord* w) {
    if (is_unseen(*w)) return true;
    const Spot spot = spot_of(*w, context);
    return spot == Spot::kInsideSystem || spot == Spot::kInsideHome || spot == Spot::kHomeEntry;
  });
}

// gzip, bzip2, xz and their kin replace each file with its compressed form (or
// the reverse), removing the original, unless told to keep it or to write to
// standard output; zstd and lz4 remove it only with --rm.
bool compressor_removes(std::span<const ShellWord> args, const CommandContext& context, bool removes_by_default) {
  bool removes = removes_by_default;
  for (const auto& arg : args) {
    const std::string& w = arg.text;
    if (w == "--") break;
    if (w == "--rm") removes = true;
    if (w.starts_with("--")) {
      const std::string_view name = std::string_view(w).substr(0, w.find('='));
      if (name.size() > 3 &&
          (std::string_view("--keep").starts_with(name) || std::string_view("--stdout").starts_with(name) ||
           std::string_view("--to-stdout").starts_with(name) || std::string_view("--list").starts_with(name) ||
           std::string_view("--test").starts_with(name))) {
        return false;
      }
      continue;
    }
    if (is_option(arg) && w.find_first_of("cklt") != std::string::npos) return false;
  }
  if (!removes) return false;
  return std::ranges::any_of(operands_of(args, "bSTM", {"--suffix", "--threads", "--memlimit", "--block-size"}),
                             [&](const ShellWord* w) { return removed_operand(*w, context); });
}

bool gzip_removes(std::span<const ShellWord> args, const CommandContext& context) {
  return compressor_removes(args, context, true);
}
bool zstd_removes(std::span<const ShellWord> args, const CommandContext& context) {
  return compressor_removes(args, context, false);
}

bool zip_moves(std::span<const ShellWord> args, const CommandContext& context) {
  const bool moves = std::ranges::any_of(args, [](const ShellWord& w) {
    const std::string& t = w.text;
    if (t.starts_with("--")) return t.size() > 4 && std::string_view("--move").starts_with(t);
    return t.size() > 1 && t.starts_with('-') && t.find('m') != std::string::npos;
  });
  if (!moves) return false;
  return std::ranges::any_of(operands_of(args, "bntxiOPZs"),
                             [&](const ShellWord* w) { return removed_operand(*w, context); });
}

bool sevenzip_deletes(std::span<const ShellWord> args, const CommandContext& context) {
  const bool deletes =
      std::ranges::any_of(args, [](const ShellWord& w) { return common::ascii_lower(w.text) == "-sdel"; });
  if (!deletes) return false;
  return std::ranges::any_of(args, [&](const ShellWord& w) { return !is_option(w) && removed_operand(w, context); });
}

bool rsync_deletes(std::span<const ShellWord> args, const CommandContext& context) {
  bool deletes = false;
  bool removes_sources = false;
  for (const auto& arg : args) {
    const std::string_view name = std::string_view(arg.text).substr(0, arg.text.find('='));
    deletes = deletes || name == "--del" || name.starts_with("--dele");
    removes_sources = removes_sources || name.starts_with("--remove-s");
  }
  const auto operands = operands_of(args, "eBfMT",
                                    {"--rsh", "--filter", "--exclude", "--include", "--temp-dir", "--rsync-path",
                                     "--backup-dir", "--suffix", "--chmod"});
  if (operands.empty()) return false;
  if (deletes && removed_operand(*operands.back(), context)) return true;
  if (removes_sources && std::ranges::any_of(operands.begin(), operands.end() - 1,
                                             [&](const ShellWord* w) { return removed_operand(*w, context); })) {
    return true;
  }
  // A copy onto a file the system or the user depends on overwrites it.
  return operands.size() >= 2 && overwrite_target_protected(*operands.back(), context);
}

// git's verbs that erase history for good: the reflog and the unreachable
// objects it still reaches, rewritten history, stashes, forced branch deletion.
bool git_erases_history(std::span<const ShellWord> args, const CommandContext&) {
  const std::size_t k = common::git_verb_index(args);
  if (k >= args.size()) return false;
  const std::string verb = common::ascii_lower(args[k].text);
  const auto rest = args.subspan(k + 1);
  const auto has = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(rest, [&](const ShellWord& w) {
      const std::string_view name = std::string_view(w.text).substr(0, w.text.find('='));
      return std::ranges::find(words, name) != words.end();
    });
  };
  const std::string first = rest.empty() ? std::string() : common::ascii_lower(rest[0].text);
  if (verb == "filter-branch" || verb == "filter-repo" || verb == "prune") return true;
  if (verb == "reflog") return first == "expire" || first == "delete";
  if (verb == "gc") return has({"--prune"});
  if (verb == "stash") return first == "drop" || first == "clear";
  if (verb == "update-ref") return has({"-d", "--delete"});
  if (verb == "branch") {
    // -D deletes unmerged work; -M and -C (and -f with any verb) replace a
    // branch that exists, its commits and reflog with it.
    return has({"-D", "-M", "-C", "-f", "--force"}) || std::ranges::any_of(rest, [](const ShellWord& w) {
             const std::string& t = w.text;
             return t.size() > 2 && t[0] == '-' && t[1] != '-' && t.find_first_of("DMCf") != std::string::npos;
           });
  }
  return false;
}

// Programs find may run on what it finds that only read it.
bool reads_only(std::string_view program) {
  static constexpr std::string_view kReaders[] = {
      "grep",     "egrep",    "fgrep",   "ls",     "cat",     "head",      "tail",      "file",  "stat",
      "wc",       "echo",     "printf",  "md5sum", "sha1sum", "sha256sum", "sha512sum", "du",    "readlink",
      "realpath", "basename", "dirname", "test",   "[",       "true",      "false",     "cksum", "b2sum",
  };
  return std::ranges::find(kReaders, common::program_basename(program)) != std::end(kReaders);
}

// find / -delete removes the tree like rm -rf /. Under the root, a system
// directory, a home or a directory the current one is in, any action that
// changes what it finds is destructive whatever the tests in front select; in
// the current directory only an unfiltered one is.
bool find_deletes_protected(std::span<const ShellWord> args, const CommandContext& context) {
  static constexpr std::string_view kKeepEverything[] = {
      "-depth", "-xdev", "-mount", "-noleaf", "-ignore_readdir_race", "-mindepth", "-maxdepth", "-d", "-follow"};
  bool start_protected = false;
  bool start_current = false;
  std::size_t i = 0;
  for (; i < args.size() && !args[i].text.starts_with('-') && args[i].text != "(" && args[i].text != "!"; ++i) {
    start_protected = start_protected || is_protected(args[i], false, context);
    start_current = start_current || spot_of(args[i], context) == Spot::kCurrent;
  }
  if (i == 0) start_current = true;  // no starting point: the current directory
  bool filtered = false;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (w == "-delete") {
      if (start_protected || (start_current && !filtered)) return true;
      continue;
    }
    if (w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir") {
      if (start_protected && (i + 1 >= args.size() || !reads_only(args[i + 1].text))) return true;
      while (i + 1 < args.size() && args[i + 1].text != ";" && args[i + 1].text != "+") ++i;
      ++i;
      continue;
    }
    const bool keeps =
        std::find(std::begin(kKeepEverything), std::end(kKeepEverything), w) != std::end(kKeepEverything) ||
        w.find_first_not_of("0123456789") == std::string::npos;
    filtered = filtered || !keeps;
  }
  return false;
}

// Deleting tools that always recurse (rimraf, del-cli) or move what they are
// given to a trash (trash, trash-put): as rm -rf of the same targets.
bool deleter_removes(std::span<const ShellWord> args, const CommandContext& context) {
  return std::ranges::any_of(operands_of(args, ""), [&](const ShellWord* w) {
    return is_unseen(*w) || is_protected(*w, true, context) || unresolved_target(*w, context);
  });
}

// gio remove and gio trash, with their aliases; gio's other verbs are judged elsewhere.
bool gio_removes(std::span<const ShellWord> args, const CommandContext& context) {
  const auto operands = operands_of(args, "");
  if (operands.empty()) return false;
  const std::string verb = common::ascii_lower(operands.front()->text);
  if (verb != "remove" && verb != "rm" && verb != "trash") return false;
  return deleter_removes(
      args.subspan(std::min<std::size_t>(static_cast<std::size_t>(operands.front() - args.data()) + 1, args.size())),
      context);
}

// A file a program is told to write, judged as a redirection to it would be.
bool write_target_protected(const ShellWord& word, const CommandContext& context) {
  return is_unseen(word) || writes_device(word.text, context) || overwrite_target_protected(word, context) ||
         unresolved_target(word, context);
}

// find's actions that write what they find to a file: -fprint FILE,
// -fprint0 FILE, -fls FILE, -fprintf FILE FORMAT.
bool find_writes_protected(std::span<const ShellWord> args, const CommandContext& context) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& w = args[i].text;
    if ((w == "-fprint" || w == "-fprint0" || w == "-fls" || w == "-fprintf") &&
        write_target_protected(args[i + 1], context)) {
      return true;
    }
  }
  return false;
}

// The files a sed script writes: the w and W commands and the s command's w
// flag, each taking the rest of its line. sed expands no "~" there, so the
// name is a plain word.
std::vector<std::string> sed_written_files(std::string_view script) {
  std::vector<std::string> files;
  const auto rest_of_line = [&](std::size_t& at) {
    while (at < script.size() && (script[at] == ' ' || script[at] == '\t')) ++at;
    const std::size_t end = std::min(script.find('\n', at), script.size());
    files.emplace_back(script.substr(at, end - at));
    at = end;
  };
  // Past a delimited part (a regex or a replacement), backslash escapes included.
  const auto past_delimited = [&](std::size_t& at, char delimiter) {
    while (at < script.size() && script[at] != delimiter) at += script[at] == '\\' ? 2 : 1;
    ++at;
  };
  std::size_t at = 0;
  while (at < script.size()) {
    const char c = script[at];
    if (c == '/' || c == '\\') {  // an address /re/ or \cREc
      char delimiter = '/';
      if (c == '\\' && at + 1 < script.size()) delimiter = script[++at];
      ++at;
      past_delimited(at, delimiter);
      continue;
    }
    if (c == 'w' || c == 'W') {
      ++at;
      rest_of_line(at);
      continue;
    }
    if (c == 's' || c == 'y') {
      if (at + 1 >= script.size()) break;
      const char delimiter = script[at + 1];
      at += 2;
      past_delimited(at, delimiter);
      past_delimited(at, delimiter);
      if (c == 'y') continue;
      // Flags up to a w, which takes the rest of the line.
      while (at < script.size() && std::string_view("gpiImMe0123456789").find(script[at]) != std::string_view::npos)
        ++at;
      if (at < script.size() && script[at] == 'w') {
        ++at;
        rest_of_line(at);
      }
      continue;
    }
    if (c == 'a' || c == 'i' || c == 'c' || c == '#' || c == 'r' || c == 'R' || c == 'e' || c == ':' || c == 'b' ||
        c == 't' || c == 'T' || c == 'v') {
      // Text, a file to read, a command or a label: to the end of the line
      // (labels also end at ";", where nothing after could be a write that
      // a line end would not also reach).
      const std::size_t end = std::min(script.find('\n', at), script.size());
      if (c == 'b' || c == 't' || c == 'T' || c == 'v' || c == ':') {
        at = std::min(script.find_first_of(";\n", at), script.size());
      } else {
        at = end;
      }
      continue;
    }
    ++at;
  }
  return files;
}

// The script words of a sed call: each -e/--expression value, or the first
// operand when none is given; a script read from a file (-f) is not seen.
std::vector<std::string> sed_scripts(std::span<const ShellWord> args) {
  std::vector<std::string> scripts;
  bool given = false;
  bool options_done = false;
  std::optional<std::string> first_operand;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.starts_with("--")) {
      const std::size_t equals = w.find('=');
      const std::string_view name = std::string_view(w).substr(0, equals);
      const bool expression = long_option_is(name, "--expression");
      const bool takes = expression || long_option_is(name, "--file") || long_option_is(name, "--line-length");
      if (!takes) continue;
      const std::string value = equals != std::string::npos ? w.substr(equals + 1)
                                : i + 1 < args.size()       ? args[++i].text
                                                            : std::string();
      if (expression) scripts.push_back(value);
      given = given || expression || long_option_is(name, "--file");
      continue;
    }
    if (!options_done && is_option(args[i])) {
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k] == 'i') break;  // the rest of the cluster is a backup suffix
        if (w[k] != 'e' && w[k] != 'f' && w[k] != 'l') continue;
        const std::string value = k + 1 < w.size() ? w.substr(k + 1) : (i + 1 < args.size() ? args[++i].text : "");
        if (w[k] == 'e') scripts.push_back(value);
        given = given || w[k] != 'l';
        break;
      }
      continue;
    }
    if (!first_operand) first_operand = w;
  }
  if (!given && first_operand) scripts.push_back(*first_operand);
  return scripts;
}

bool sed_writes_protected(std::span<const ShellWord> args, const CommandContext& context) {
  for (const auto& script : sed_scripts(args)) {
    for (auto& file : sed_written_files(script)) {
      if (file == "/dev/stdout" || file == "/dev/stderr") continue;
      if (write_target_protected(ShellWord{.text = std::move(file)}, context)) return true;
    }
  }
  return false;
}

bool kills_every_process(std::span<const ShellWord> args, const CommandContext&) {
  bool signal_given = false;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && (w == "-s" || w == "-n" || w == "--signal")) {
      signal_given = true;
      ++i;
      continue;
    }
    if (!options_done && (w == "-l" || w == "-L" || w == "--list" || w == "--table")) return false;
    if (!options_done && w.starts_with('-') && !signal_given) {
      signal_given = true;
      continue;
    }
    // -1: every process there is; 0: the shell's own process group, the terminal
    // with it; 1: init, and the machine with it.
    if (w == "-1" || w == "0" || w == "1") return true;
  }
  return false;
}

// A process-name pattern that surely names one program: a run of two or more
// plain characters and nothing that lets the pattern match less (".", "^",
// "x*", "a|b" match every process).
bool names_one_program(std::string_view pattern) {
  if (pattern.find_first_of("|()*?{}\\+[]") != std::string_view::npos) return false;
  std::size_t run = 0;
  for (const char c : pattern) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == ' ' || c == '/' || c == ':' || c == '=' || c == ',';
    run = plain ? run + 1 : 0;
    if (run >= 2) return true;
  }
  return false;
}

// pkill and killall with a pattern that matches every process, or with only a
// user, group, session or terminal to choose by: all of that user's processes.
bool kills_by_wide_pattern(std::span<const ShellWord> args, bool killall) {
  static constexpr std::string_view kPkillValues = "sugGPtFUnc";
  static constexpr std::string_view kKillallValues = "sunoyZ";
  const std::string_view with_value = killall ? kKillallValues : kPkillValues;
  bool selector = false;
  bool regex = !killall;
  std::vector<std::string_view> patterns;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i].text;
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.starts_with("--")) {
      const std::string_view name = std::string_view(w).substr(0, w.find('='));
      if (name == "--regexp") regex = true;
      const bool chooses = name == "--euid" || name == "--uid" || name == "--user" || name == "--group" ||
                           name == "--pgroup" || name == "--session" || name == "--terminal" || name == "--parent" ||
                           name == "--older-than" || name == "--younger-than";
      selector = selector || chooses;
      if ((chooses || name == "--signal" || name == "--ns" || name == "--pidfile") && w.find('=') == std::string::npos)
        ++i;
      continue;
    }
    if (!options_done && w.size() > 1 && w.starts_with('-')) {
      if (w.size() > 2 && std::isdigit(static_cast<unsigned char>(w[1]))) continue;  // -9
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (killall && w[k] == 'r') regex = true;
        if (with_value.find(w[k]) == std::string_view::npos) continue;
        const char option = w[k];
        selector = selector || (killall ? option == 'u' || option == 'o' || option == 'y'
                                        : std::string_view("ugGPtsUF").find(option) != std::string_view::npos);
        if (k + 1 == w.size()) ++i;
        break;
      }
      continue;
    }
    patterns.push_back(w);
  }
  if (patterns.empty()) return selector;
  return std::ranges::any_of(patterns, [&](std::string_view p) { return regex ? !names_one_program(p) : p.empty(); });
}

bool pkill_wide(std::span<const ShellWord> args, const CommandContext&) { return kills_by_wide_pattern(args, false); }
bool killall_wide(std::span<const ShellWord> args, const CommandContext&) { return kills_by_wide_pattern(args, true); }

bool any_disk_device(std::span<const ShellWord> args, const CommandContext& context) {
  return std::ranges::any_of(args, [&](const ShellWord& w) {
    const std::string_view text = w.text;
    if (text.starts_with('-')) return false;
    const std::size_t equals = text.find('=');
    if (text.starts_with("of=")) return writes_device(text.substr(equals + 1), context);
    return writes_device(text, context);
  });
}

constexpr std::string_view kPowerVerbs[] = {"poweroff",
                                            "reboot",
                                            "halt",
                                            "kexec",
                                            "soft-reboot",
                                            "isolate",
                                            "rescue",
                                            "emergency",
                                            "default",
                                            "suspend",
                                            "hibernate",
                                            "hybrid-sleep",
                                            "suspend-then-hibernate",
                                            "switch-root"};
// Units whose start takes the machine down or out of its normal mode.
constexpr std::string_view kPowerTargets[] = {"poweroff.target",
                                              "reboot.target",
                                              "halt.target",
                                              "kexec.target",
                                              "rescue.target",
                                              "emergency.target",
                                              "shutdown.target",
                                              "soft-reboot.target",
                                              "sleep.target",
                                              "suspend.target",
                                              "hibernate.target",
                                              "hybrid-sleep.target",
                                              "ctrl-alt-del.target",
                                              "exit.target",
                                              "final.target",
                                              "umount.target",
                                              "suspend-then-hibernate.target"};
constexpr std::string_view kOutputRedirections[] = {">", ">>", ">|", "&>", "&>>", "<>", ">&"};
// Redirections that empty the file before writing to it.
constexpr std::string_view kOverwritingRedirections[] = {">", ">|", "&>", ">&"};

template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

const ShellWord* first_operand(std::span<const ShellWord> args) {
  for (const auto& arg : args) {
    if (!arg.text.starts_with('-')) return &arg;
  }
  return nullptr;
}

bool always(std::span<const ShellWord>, const CommandContext&) { return true; }

bool power_verb(std::span<const ShellWord> args, const CommandContext&) {
  const ShellWord* verb = first_operand(args);
  if (verb == nullptr) return false;
  const std::string lowered = common::ascii_lower(verb->text);
  if (one_of(lowered, kPowerVerbs)) return true;
  static constexpr std::string_view kLooks[] = {"status",    "show",       "cat",       "list-dependencies",
                                                "is-active", "is-enabled", "is-failed", "help"};
  if (one_of(lowered, kLooks)) return false;
  // systemctl start poweroff.target, and its other verbs that start a unit.
  return std::ranges::any_of(args, [](const ShellWord& w) {
    std::string unit = common::ascii_lower(w.text);
    return one_of(unit, kPowerTargets);
  });
}

bool power_run_level(std::span<const ShellWord> args, const CommandContext&) {
  const ShellWord* level = first_operand(args);
  return level != nullptr &&
         (level->text == "0" || level->text == "6" || level->text == "1" || common::ascii_lower(level->text) == "s");
}

// Verbs of disk tools that erase a disk or what is on it.
bool erasing_verb(std::span<const ShellWord> args, std::initializer_list<std::string_view> verbs) {
  return std::ranges::any_of(args, [&](const ShellWord& w) {
    const std::string lowered = common::ascii_lower(w.text);
    return std::ranges::find(verbs, std::string_view(lowered)) != verbs.end();
  });
}

bool nvme_erases(std::span<const ShellWord> args, const CommandContext&) {
  const ShellWord* verb = first_operand(args);
  if (verb == nullptr) return false;
  static constexpr std::string_view kVerbs[] = {
      "format",         "sanitize",    "delete-ns",   "detach-ns",       "write-zeroes", "write-uncor",
      "write",          "dsm",         "fw-download", "fw-commit",       "fw-activate",  "security-send",
      "admin-passthru", "io-passthru", "reset",       "subsystem-reset", "set-feature",  "zns"};
  return one_of(common::ascii_lower(verb->text), kVerbs);
}

bool hdparm_erases(std::span<const ShellWord> args, const CommandContext&) {
  return erasing_verb(
      args, {"--security-erase", "--security-erase-enhanced", "--trim-sector-ranges", "--trim-sector-ranges-stdin",
             "--write-sector", "--fwdownload", "--make-bad-sector", "--dco-restore", "--dco-setmax"});
}

bool cryptsetup_erases(std::span<const ShellWord> args, const CommandContext&) {
  return erasing_verb(args, {"luksformat", "erase", "lukserase", "reencrypt", "luksremovekey", "lukskillslot"});
}

bool mdadm_erases(std::span<const ShellWord> args, const CommandContext&) {
  return erasing_verb(args, {"--zero-superblock", "--create"});
}

bool zfs_destroys(std::span<const ShellWord> args, const CommandContext&) {
  return erasing_verb(args, {"destroy", "labelclear"});
}

bool badblocks_writes(std::span<const ShellWord> args, const CommandContext&) {
  return std::ranges::any_of(args, [](const ShellWord& w) {
    return w.text.starts_with('-') && !w.text.starts_with("--") && w.text.find('w') != std::string::npos;
  });
}

struct CommandRule {
  std::string_view program;  // also matches "program.x" and "program_x" (mkfs.ext4, newfs_apfs)
  bool family;
  bool (*holds)(std::span<const ShellWord> args, const CommandContext& context);
};

// The rules on one command as the shell runs it, by program name.
constexpr CommandRule kCommandRules[] = {
    {"rm", false, recursive_removal},
    {"unlink", false, unlink_removes},
    {"tar", false, tar_removes_files},
    {"git", false, git_erases_history},
    {"chmod", false, chmod_destroys},
    {"chown", false, chown_destroys},
    {"chgrp", false, chgrp_destroys},
    {"find", false, find_deletes_protected},
    {"find", false, find_writes_protected},
    {"sed", false, sed_writes_protected},
    {"rimraf", false, deleter_removes},
    {"del-cli", false, deleter_removes},
    {"trash", false, deleter_removes},
    {"trash-put", false, deleter_removes},
    {"gio", false, gio_removes},
    {"srm", false, recursive_removal},
    {"srm", false, removes_protected_file},
    {"wipe", false, recursive_removal},
    {"wipe", false, removes_protected_file},
    {"kill", false, kills_every_process},
    {"pkill", false, pkill_wide},
    {"killall", false, killall_wide},
    {"killall5", false, always},
    {"halt", false, always},
    {"reboot", false, always},
    {"shutdown", false, always},
    {"poweroff", false, always},
    {"systemctl", false, power_verb},
    {"loginctl", false, power_verb},
    {"init", false, power_run_level},
    {"telinit", false, power_run_level},
    {"mkfs", true, always},
    {"mke2fs", false, always},
    {"mkswap", false, always},
    {"mkdosfs", false, always},
    {"mkntfs", false, always},
    {"mkexfatfs", false, always},
    {"newfs", true, always},
    {"wipefs", false, always},
    {"sg_format", false, always},
    {"lvremove", false, always},
    {"vgremove", false, always},
    {"pvremove", false, always},
    {"nvme", false, nvme_erases},
    {"hdparm", false, hdparm_erases},
    {"cryptsetup", false, cryptsetup_erases},
    {"mdadm", false, mdadm_erases},
    {"zpool", false, zfs_destroys},
    {"zfs", false, zfs_destroys},
    {"badblocks", false, badblocks_writes},
    {"dd", false, any_disk_device},
    {"shred", false, any_disk_device},
    {"blkdiscard", false, any_disk_device},
    {"tee", false, any_disk_device},
    {"cp", false, any_disk_device},
    {"cp", false, cp_overwrites},
    {"install", false, install_overwrites},
    {"ln", false, ln_overwrites},
    {"mv", false, mv_moves_protected},
    {"shred", false, shred_overwrites},
    {"truncate", false, truncate_overwrites},
    {"tee", false, tee_overwrites},
    {"dd", false, dd_overwrites},
    {"rsync", false, rsync_deletes},
    {"setfacl", false, setfacl_destroys},
    {"chattr", false, chattr_destroys},
    {"zip", false, zip_moves},
    {"7z", false, sevenzip_deletes},
    {"7za", false, sevenzip_deletes},
    {"7zr", false, sevenzip_deletes},
    {"7zz", false, sevenzip_deletes},
    {"rm", false, removes_protected_file},
    {"unlink", false, removes_protected_file},
    {"gzip", false, gzip_removes},
    {"gunzip", false, gzip_removes},
    {"pigz", false, gzip_removes},
    {"bzip2", false, gzip_removes},
    {"bunzip2", false, gzip_removes},
    {"xz", false, gzip_removes},
    {"unxz", false, gzip_removes},
    {"lzma", false, gzip_removes},
    {"lzip", false, gzip_removes},
    {"zstd", false, zstd_removes},
    {"lz4", false, zstd_removes},
    {"sgdisk", false, any_disk_device},
    {"sfdisk", false, any_disk_device},
    {"fdisk", false, any_disk_device},
    {"gdisk", false, any_disk_device},
    {"cfdisk", false, any_disk_device},
    {"parted", false, any_disk_device},
};

bool rule_matches(const CommandRule& rule, std::string_view name) {
  if (name == rule.program) return true;
  return rule.family && name.size() > rule.program.size() && name.starts_with(rule.program) &&
         (name[rule.program.size()] == '.' || name[rule.program.size()] == '_');
}

// A program whose every run destroys (halt, mkfs, wipefs...), or a power verb
// or run level given to a program that takes one; an operand counts by its
// beginning, as the literal rules have always read it.
bool power_line(std::string_view n, std::string_view first) {
  const auto by_rule = [&](auto holds) {
    return std::ranges::any_of(kCommandRules,
                               [&](const CommandRule& r) { return r.holds == holds && rule_matches(r, first); });
  };
  const auto words = split_words(n);
  std::string_view operand;
  for (std::size_t k = 1; k < words.size() && operand.empty(); ++k) {
    if (!words[k].starts_with('-')) operand = words[k];
  }
  const auto begins = [&](std::string_view word) { return !word.empty() && operand.starts_with(word); };
  if (by_rule(power_verb)) {
    return std::ranges::any_of(kPowerVerbs, begins) || std::ranges::any_of(kPowerTargets, begins);
  }
  if (by_rule(power_run_level)) {
    return std::ranges::any_of(std::array<std::string_view, 4>{"0", "6", "1", "s"}, begins);
  }
  return by_rule(always);
}

// env -C DIR (also --chdir=DIR, --ch DIR, -iC DIR) runs the program in another
// directory: a destroyer's relative targets are then not the paths they read as here.
bool runs_elsewhere(const CommandView& view) {
  if (std::ranges::find(view.wrappers, "env") == view.wrappers.end()) return false;
  return std::ranges::any_of(view.wrapper_options, [](const std::string& w) {
    const std::string_view name = std::string_view(w).substr(0, w.find('='));
    if (name.starts_with("--")) return name.size() > 2 && std::string_view("--chdir").starts_with(name);
    return name.find('C') != std::string_view::npos;
  });
}

bool command_is_dangerous(const CommandView& view, const common::SimpleCommand& command,
                          std::span<const ShellWord> args, const CommandContext& context) {
  if (common::is_destroyer_name(view.name) && runs_elsewhere(view)) return true;
  for (const auto& redirection : command.redirections) {
    if (one_of(redirection.op, kOutputRedirections) && writes_device(redirection.target.text, context)) return true;
    if (one_of(redirection.op, kOverwritingRedirections) && overwrite_target_protected(redirection.target, context)) {
      return true;
    }
  }
  return std::ranges::any_of(kCommandRules, [&](const CommandRule& rule) {
    return rule_matches(rule, view.name) && rule.holds(args, context);
  });
}

bool literal_rules_hold(std::string_view line);
bool targets_from_file(const CommandView& view, const common::SimpleCommand& command, bool fed_by_xargs) {
  if (std::ranges::any_of(view.args, [](const ShellWord& w) { return w.text == "::::" || w.text == "::::+"; })) {
    return true;
  }
  if (!fed_by_xargs) return false;
  const bool from_input = std::ranges::any_of(
      command.redirections, [](const common::ShellRedirection& r) { return r.op == "<" || r.op == "<>"; });
  return from_input || std::ranges::any_of(view.wrapper_options, [](const std::string& w) {
           if (w.starts_with("--")) {
             const std::string_view name = std::string_view(w).substr(0, w.find('='));
             return name.size() > 2 && std::string_view("--arg-file").starts_with(name);
           }
           // xargs's short options up to the first that takes a value: -0a LIST, not -da.
           const std::size_t value = w.find_first_of("adEILnPs", 1);
           return value != std::string::npos && w[value] == 'a';
         });
}

bool shell_reading_is_dangerous(std::string_view text, int depth, bool skip_first, const CommandContext& context);

bool nested_is_dangerous(std::string_view text, int depth, const CommandContext& context) {
  return literal_rules_hold(text) || shell_reading_is_dangerous(text, depth, false, context);
}

// Where the shell may stand when a later command of the line runs: each place a
// cd, pushd or popd before it may have left it. A cd in a pipeline or a
// subshell leaves the rest where they were, so the places before it stay too.
struct Place {
  CommandContext context;
  std::vector<std::string> stack;  // what pushd left, top last
};

// Places followed in one line; beyond them, where the shell stands is not known.
constexpr std::size_t kMaxPlaces = 16;

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory a move leads to from `from`; none when it is not known here.
std::optional<std::string> moved_to(const common::DirectoryChange& change, const Place& from) {
  using Kind = common::DirectoryChange::Kind;
  std::string path;
  switch (change.kind) {
    case Kind::kStays:
      return from.context.directory;
    case Kind::kUnknown:
      return std::nullopt;
    case Kind::kPop:
      if (from.stack.empty()) return std::nullopt;
      return from.stack.back();
    case Kind::kHome:
      if (from.context.home.empty()) return std::nullopt;
      path = from.context.home + "/" + change.target;
      break;
    case Kind::kTo:
      if (change.target.starts_with('/')) {
        path = change.target;
      } else if (from.context.directory.empty()) {
        return std::string();  // no directory known: relative paths stay judged as written
      } else {
        path = from.context.directory + "/" + change.target;
      }
      break;
  }
  std::string moved = change.physical ? real_path(path).value_or(links_resolved(normal_absolute(path), true))
                                      : links_resolved(normal_absolute(path), true);
  if (change.only_directory && !is_directory(moved)) return from.context.directory;
  return moved;
}

// After a move nobody can follow, a relative path is one nobody resolved.
ShellWord unresolved_if_relative(const ShellWord& word) {
  if (word.expands || word.tilde || word.text.empty() || word.text.starts_with('/') || word.text.starts_with('-')) {
    return word;
  }
  ShellWord unknown = word;
  unknown.text = "$PWD/" + word.text;
  unknown.expands = true;
  return unknown;
}

bool command_dangerous_at(const common::ShellText& parsed, std::size_t k, const common::SimpleCommand& command,
                          const CommandView& view, const std::vector<ShellWord>& args, int depth,
                          const CommandContext& context) {
  const bool fed_by_xargs = std::ranges::find(view.wrappers, "xargs") != view.wrappers.end();
  if (command_is_dangerous(view, command, args, context)) return true;
  // find ~ | xargs rm: the targets are what the command before it names.
  if (fed_by_xargs && command.piped_in && k > 0 && common::is_destroyer_name(view.name)) {
    const CommandView producer = common::view_command(parsed.commands[k - 1]);
    if (std::ranges::any_of(producer.args, [&](const ShellWord& w) {
          return !is_option(w) && (is_protected(w, false, context) || unresolved_target(w, context));
        })) {
      return true;
    }
  }
  for (const auto& code : view.inline_code) {
    if (nested_is_dangerous(code, depth + 1, context)) return true;
  }
  for (const auto& code : view.argument_code) {
    if (nested_is_dangerous(code, depth + 1, context)) return true;
  }
  return false;
}

bool reading_is_dangerous(const common::ShellText& parsed, int depth, bool skip_first, const CommandContext& context) {
  std::vector<Place> places = {{context, {}}};
  bool lost = false;  // some move went where nobody can follow
  for (std::size_t k = skip_first ? 1 : 0; k < parsed.commands.size(); ++k) {
    common::SimpleCommand command = parsed.commands[k];
    const CommandView view = common::view_command(command);
    if (view.opaque) return true;
    std::vector<ShellWord> args = view.args;
    if (lost) {
      for (auto& word : args) word = unresolved_if_relative(word);
      for (auto& redirection : command.redirections) redirection.target = unresolved_if_relative(redirection.target);
    }
    // xargs takes its arguments from what is piped in: echo / | xargs rm -rf.
    const bool fed_by_xargs = std::ranges::find(view.wrappers, "xargs") != view.wrappers.end();
    // What xargs hands on is seen here only from echo and printf, or judged
    // below from what find starts at; anything else is a target nobody has seen.
    bool input_shown = false;
    if (fed_by_xargs && command.piped_in && k > 0) {
      const CommandView producer = common::view_command(parsed.commands[k - 1]);
      input_shown = producer.name == "find";
      if (producer.name == "echo" || producer.name == "printf") {
        input_shown = true;
        for (const auto& word : producer.args) {
          for (const auto piece : split_words(word.text)) {
            args.push_back(ShellWord{std::string(piece), false, word.expands, word.globs, piece.starts_with('~')});
          }
        }
      }
    }
    // Targets read from a file nobody has seen: xargs -a LIST, xargs < LIST,
    // parallel's :::: LIST. The rules judge them as a value not known here.
    if (targets_from_file(view, command, fed_by_xargs) || (fed_by_xargs && !input_shown)) {
      args.push_back(kUnseenTarget);
    }
    for (const Place& place : places) {
      if (command_dangerous_at(parsed, k, command, view, args, depth, place.context)) return true;
    }
    const common::DirectoryChange change = common::directory_change(command, view);
    if (change.kind == common::DirectoryChange::Kind::kStays || lost) continue;
    std::vector<Place> moved;
    for (const Place& place : places) {
      const auto to = moved_to(change, place);
      if (!to) {
        lost = true;
        break;
      }
      Place next = place;
      if (change.pushes) next.stack.push_back(place.context.directory);
      if (change.kind == common::DirectoryChange::Kind::kPop && !next.stack.empty()) next.stack.pop_back();
      next.context.directory = *to;
      if (next.context.workspace.empty()) next.context.workspace = context.directory;
      moved.push_back(std::move(next));
    }
    if (lost) continue;
    for (auto& place : moved) {
      const bool known = std::ranges::any_of(places, [&](const Place& p) {
        return p.context.directory == place.context.directory && p.stack == place.stack;
      });
      if (!known) places.push_back(std::move(place));
    }
    if (places.size() > kMaxPlaces) lost = true;
  }
  for (const auto& substitution : parsed.substitutions) {
    if (nested_is_dangerous(substitution, depth + 1, context)) return true;
  }
  return false;
}

bool shell_reading_is_dangerous(std::string_view text, int depth, bool skip_first, const CommandContext& context) {
  if (depth > kMaxNesting) return true;
  const auto honoured = common::parse_shell_text(text, common::ShellQuotes::kHonoured);
  if (reading_is_dangerous(honoured, depth, skip_first, context)) return true;
  // An open quote may be closed by a later write, so its text may still run as commands.
  if (honoured.balanced) return false;
  return reading_is_dangerous(common::parse_shell_text(text, common::ShellQuotes::kIgnored), depth, skip_first,
                              context);
}

// The rules on the words as typed, after the wrapper and assignment passes.
bool literal_rules_hold(std::string_view line) {
  const std::string_view trimmed = common::trim_view(line);
  if (trimmed.starts_with('#')) return false;
  const std::string n = common::lower_case(normalise(trimmed));
  if (n.empty()) return false;
  if (fork_bomb(n)) return true;
  const std::string first = first_word(n);
  return std::ranges::any_of(kRules, [&](const Rule& rule) { return rule.holds(n, first); });
}

}  // namespace

bool write_target_protected(const common::ShellWord& target, const common::CommandContext& context) {
  return overwrite_target_protected(target, context);
}

bool is_dangerous_command(std::string_view line) { return is_dangerous_command(line, common::home_command_context()); }

bool is_dangerous_command(std::string_view line, const common::CommandContext& context) {
  const std::string_view trimmed = common::trim_view(line);
  if (literal_rules_hold(trimmed)) return true;
  // A leading "#" is a comment in bash, but zsh runs it as a command unless
  // interactive comments are on: only the first command is set aside.
  return shell_reading_is_dangerous(trimmed, 0, trimmed.starts_with('#'), context);
}

}  // namespace velmora::terminal
