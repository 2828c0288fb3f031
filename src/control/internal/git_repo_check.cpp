// Finds the repository git would use from a directory the way git's own
// discovery does (a ".git" directory or "gitdir:" file, else a bare repository
// on the way up) and has git itself list its configuration, looking for keys
// that run programs: a second parser would disagree with git's somewhere.
#include "control/internal/git_repo_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>
#include <string>

#include "common/text.hpp"
#include "platform/child_process.hpp"

namespace velmora::control {
namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joined(const std::string& base, std::string_view rest) {
  if (rest.starts_with('/')) return std::string(rest);
  return base == "/" ? "/" + std::string(rest) : base + "/" + std::string(rest);
}

std::string real_or_same(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// The whole file; none when it cannot be read. A missing file is `missing`.
std::optional<std::string> read_whole(const std::string& path, bool& missing) {
  missing = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    missing = errno == ENOENT || !exists(path);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// HEAD, objects (or a commondir file) and refs: what git takes for a repository.
bool is_git_directory(const std::string& dir) {
  return is_file(dir + "/HEAD") && (is_directory(dir + "/objects") || is_file(dir + "/commondir")) &&
         is_directory(dir + "/refs");
}

// Sections every key of which names a program or a command, or stores one.
constexpr std::array<std::string_view, 20> kProgramSections = {
    "alias",     "pager",   "filter",    "credential", "gpg",       "ssh",        "difftool",
    "mergetool", "browser", "man",       "web",        "sendemail", "uploadpack", "receive",
    "protocol",  "tar",     "fsmonitor", "hook",       "trailer",   "instaweb",
};

struct Key {
  std::string section;     // lower case
  std::string subsection;  // as written
  std::string name;        // lower case
};

bool falsy(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = common::ascii_lower(common::trim(*value));
  return v.empty() || v == "false" || v == "no" || v == "off" || v == "0";
}

// Values that turn a program off: git takes a pager of "cat" or "" for none.
bool turns_program_off(const Key& key, const std::optional<std::string>& value) {
  const bool no_pager = value && (common::trim(*value) == "cat" || common::trim(*value).empty());
  if (key.section == "core" && key.name == "pager") return no_pager;
  if (key.section == "pager") return no_pager || falsy(value);
  if (key.section == "core" && key.name == "fsmonitor") return falsy(value);
  return false;
}

bool key_runs_program(const Key& key, const std::optional<std::string>& value) {
  if (turns_program_off(key, value)) return false;
  const std::string_view s = key.section;
  const std::string_view n = key.name;
  if (std::ranges::find(kProgramSections, s) != kProgramSections.end()) return true;
  if (s == "core") {
    static constexpr std::array<std::string_view, 8> kCore = {
        "pager", "editor", "askpass", "fsmonitor", "sshcommand", "hookspath", "gitproxy", "alternaterefscommand"};
    return std::ranges::find(kCore, n) != kCore.end();
  }
  if (s == "sequence") return n == "editor";
  if (s == "diff") return n == "external" || n == "command" || n == "textconv" || n == "tool" || n == "guitool";
  if (s == "merge") return n == "driver" || n == "tool" || n == "guitool";
  if (s == "interactive") return n == "difffilter";
  if (s == "remote") return n == "uploadpack" || n == "receivepack" || n == "vcs";
  if (s == "submodule") return n == "update";
  if (s == "color") return n == "pager";
  return false;
}

bool truthy(const std::optional<std::string>& value) {
  if (!value) return true;  // a key without "=" is true
  const std::string v = common::ascii_lower(common::trim(*value));
  return v == "true" || v == "yes" || v == "on" || v == "1";
}

// "section.sub.section.name" as git prints it: section and name lower case,
// the subsection as written.
Key key_of(std::string_view text) {
  Key key;
  const std::size_t first = text.find('.');
  const std::size_t last = text.rfind('.');
  if (first == std::string_view::npos) return key;
  key.section = common::ascii_lower(text.substr(0, first));
  key.name = common::ascii_lower(text.substr(last + 1));
  if (last > first) key.subsection = std::string(text.substr(first + 1, last - first - 1));
  return key;
}

struct ConfigEntry {
  Key key;
  std::optional<std::string> value;
};

// The repository's own configuration files, as git itself reads them (quoting,
// continued lines, includes and conditional includes): `scope` is "--local" or
// "--worktree". Nothing from the system, the user or our own environment goes
// in, and `git config` starts no program of the configuration's; the output
// comes through a pipe. None when git fails in any way.
// What git prints, run in a clean environment: no system or user configuration,
// none of our environment; None when it fails in any way or says too much.
std::optional<std::string> clean_git_output(std::vector<std::string> args, std::string_view home,
                                            std::optional<std::string> cwd = std::nullopt) {
  platform::ChildOptions options;
  options.only_given_env = true;
  if (cwd) options.cwd = std::move(*cwd);
  const char* path = std::getenv("PATH");
  options.env = {
      {"PATH", path != nullptr ? path : "/usr/bin:/bin"},
      // "~/" in an include path names the user's home, as it does for the git the shell runs.
      {"HOME", home.empty() ? "/nonexistent" : std::string(home)},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"LC_ALL", "C"},
  };
  auto ran = platform::run_child(args, options);
  if (!ran || ran->exit_code != 0 || ran->timed_out || ran->out.size() >= options.max_output_bytes) {
    return std::nullopt;
  }
  return std::move(ran->out);
}

std::optional<std::vector<ConfigEntry>> read_config(const std::string& git_dir, std::string_view home,
                                                    std::string_view scope) {
  const auto out = clean_git_output(
      {"git", "--git-dir=" + git_dir, "config", std::string(scope), "--list", "--includes", "-z"}, home);
  if (!out) return std::nullopt;
  std::vector<ConfigEntry> entries;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t line_feed = entry.find('\n');
    ConfigEntry parsed{key_of(entry.substr(0, line_feed)), std::nullopt};
    if (parsed.key.section.empty()) return std::nullopt;
    if (line_feed != std::string_view::npos) parsed.value = std::string(entry.substr(line_feed + 1));
    entries.push_back(std::move(parsed));
  }
  return entries;
}

// False when a key runs a program or makes the repository bare.
bool config_runs_nothing(const std::vector<ConfigEntry>& entries) {
  return std::ranges::none_of(entries, [](const ConfigEntry& e) {
    return key_runs_program(e.key, e.value) || (e.key.section == "core" && e.key.name == "bare" && truthy(e.value));
  });
}

std::string current_directory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

}  // namespace

bool git_repository_runs_nothing(std::string_view directory, std::string_view home) {
  std::string dir = real_or_same(directory.empty() ? current_directory() : std::string(directory));
  if (!dir.starts_with('/')) return false;
  std::string git_dir;
  for (;;) {
    const std::string dot_git = joined(dir, ".git");
    if (is_directory(dot_git)) {
      git_dir = dot_git;
      break;
    }
    if (is_file(dot_git)) {
      bool missing = false;
      const auto text = read_whole(dot_git, missing);
      if (!text || !text->starts_with("gitdir:")) return false;
      git_dir = joined(dir, common::trim(std::string_view(*text).substr(7)));
      break;
    }
    if (exists(dot_git)) return false;        // a link to nowhere, a device: not what git expects
    if (is_git_directory(dir)) return false;  // a bare repository
    if (dir == "/") return true;              // no repository: git runs nothing of one
    dir = parent_of(dir);
  }
  git_dir = real_or_same(git_dir);
  std::string common_dir = git_dir;
  if (is_file(git_dir + "/commondir")) {
    bool missing = false;
    const auto text = read_whole(git_dir + "/commondir", missing);
    if (!text) return false;
    common_dir = real_or_same(joined(git_dir, common::trim(*text)));
  }
  const auto local = read_config(git_dir, home, "--local");
  if (!local || !config_runs_nothing(*local)) return false;
  // The worktree's own file counts only where the repository turns it on; git
  // then reads it too.
  const bool worktree_files = std::ranges::any_of(*local, [](const ConfigEntry& e) {
    return e.key.section == "extensions" && e.key.name == "worktreeconfig" && truthy(e.value);
  });
  if (worktree_files) {
    const auto worktree = read_config(git_dir, home, "--worktree");
    if (!worktree || !config_runs_nothing(*worktree)) return false;
  }
  // git status refreshes the index, and a written index runs this hook.
  return !exists(common_dir + "/hooks/post-index-change") && !exists(git_dir + "/hooks/post-index-change");
}

std::optional<std::vector<std::string>> tracked_files(std::string_view directory, std::string_view home) {
  if (directory.empty() || !git_repository_runs_nothing(directory, home)) return std::nullopt;
  const auto out = clean_git_output({"git", "ls-files", "-z", "--", ":/"}, home, std::string(directory));
  if (!out) return std::nullopt;
  std::vector<std::string> files;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    files.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return files;
}

}  // namespace velmora::control
