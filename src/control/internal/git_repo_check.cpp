// Finds the repository git would use from a directory the way git's own
// discovery does (a ".git" directory or "gitdir:" file, else a bare repository
// on the way up) and reads its configuration files for keys that run programs.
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
#include <string>

#include "common/text.hpp"

namespace velmora::control {
namespace {

// Include chains deeper than this are treated as unreadable (git stops at 10).
constexpr int kMaxIncludeDepth = 10;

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

// A value after "=": quotes removed, escapes decoded, an unquoted # or ; ends it.
std::string config_value(std::string_view raw) {
  std::string out;
  bool quoted = false;
  std::size_t pending_space = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (!quoted && (c == '#' || c == ';')) break;
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == '\\' && i + 1 < raw.size()) {
      const char e = raw[++i];
      out.append(pending_space, ' ');
      pending_space = 0;
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!out.empty()) ++pending_space;
      continue;
    }
    out.append(pending_space, ' ');
    pending_space = 0;
    out += c;
  }
  return out;
}

class ConfigReader {
 public:
  explicit ConfigReader(std::string home) : m_home(std::move(home)) {}

  // False when the file runs a program or cannot be read as git would.
  bool read(const std::string& path, int depth) {
    if (depth > kMaxIncludeDepth) return false;
    bool missing = false;
    const auto text = read_whole(path, missing);
    if (!text) return missing;  // git skips a missing file, refuses an unreadable one
    Key section;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      // A value may go on over lines that end in a backslash.
      while (!line.empty() && line.back() == '\\' && lines) {
        std::string more;
        if (!std::getline(lines, more)) break;
        line.pop_back();
        line += more;
      }
      std::string_view rest = common::trim_view(line);
      if (rest.empty() || rest.front() == '#' || rest.front() == ';') continue;
      if (rest.front() == '[') {
        if (!read_section(rest, section)) return false;
        const std::size_t close = rest.find(']');
        rest = common::trim_view(rest.substr(close + 1));
        if (rest.empty() || rest.front() == '#' || rest.front() == ';') continue;
      }
      if (section.section.empty()) return false;
      const std::size_t equals = rest.find('=');
      const std::string name = common::ascii_lower(common::trim(rest.substr(0, equals)));
      if (name.empty() || name.find_first_of(" \t\"[]") != std::string::npos) return false;
      std::optional<std::string> value;
      if (equals != std::string_view::npos) value = config_value(rest.substr(equals + 1));
      Key key = section;
      key.name = name;
      if (key_runs_program(key, value)) return false;
      if (key.section == "core" && key.name == "bare" && truthy(value)) return false;
      if ((key.section == "include" || key.section == "includeif") && key.name == "path") {
        if (!value || value->empty()) continue;
        if (!read(include_path(*value, path), depth + 1)) return false;
      }
    }
    return true;
  }

 private:
  // [section], [section "subsection"], [section.subsection]
  static bool read_section(std::string_view text, Key& key) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view inside = text.substr(1, close - 1);
    const std::size_t quote = inside.find('"');
    key = Key{};
    if (quote == std::string_view::npos) {
      const std::string lowered = common::ascii_lower(common::trim(inside));
      const std::size_t dot = lowered.find('.');
      key.section = lowered.substr(0, dot);
      if (dot != std::string::npos) key.subsection = lowered.substr(dot + 1);
    } else {
      key.section = common::ascii_lower(common::trim(inside.substr(0, quote)));
      key.subsection = std::string(inside.substr(quote + 1));
      if (!key.subsection.empty() && key.subsection.back() == '"') key.subsection.pop_back();
    }
    return !key.section.empty();
  }

  [[nodiscard]] std::string include_path(const std::string& value, const std::string& from) const {
    if (value.starts_with("~/")) return joined(m_home, std::string_view(value).substr(2));
    return joined(parent_of(from), value);
  }

  std::string m_home;
};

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
  ConfigReader reader{std::string(home)};
  for (const auto& file : {common_dir + "/config", common_dir + "/config.worktree", git_dir + "/config.worktree"}) {
    if (!reader.read(file, 0)) return false;
  }
  // git status refreshes the index, and a written index runs this hook.
  return !exists(common_dir + "/hooks/post-index-change") && !exists(git_dir + "/hooks/post-index-change");
}

}  // namespace velmora::control
