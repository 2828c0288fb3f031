// Shell kinds, their start-up arguments and files, and the integration directory.
#include "terminal/internal/integration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/unique_fd.hpp"
#include "platform/private_runtime_dir.hpp"

namespace velmora::terminal::internal {

// Bash gets this through --rcfile, which takes the place of its usual start-up file, so the
// snippet loads the system and user bashrc itself before defining the reporter. The case test
// wraps PROMPT_COMMAND in semicolons and adds the hook only when it is not already there, so
// sourcing the file twice adds it once; the hook goes in front of any command the user set.
const std::string_view kBashRc =
    "\n"
    "[ -f /etc/bash.bashrc ] && . /etc/bash.bashrc\n"
    "[ -f \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\"\n"
    "__velmora_cwd() { printf '\\033]7;file://%s%s\\a' \"${HOSTNAME:-localhost}\" \"$PWD\"; }\n"
    "case \";${PROMPT_COMMAND:-};\" in\n"
    "  *\";__velmora_cwd;\"*) ;;\n"
    "  *) PROMPT_COMMAND=\"__velmora_cwd${PROMPT_COMMAND:+;$PROMPT_COMMAND}\" ;;\n"
    "esac\n";

// Written as .zshenv into the directory zsh gets as ZDOTDIR, so zsh reads this file instead of the
// user's; it sources the user's own file from HOME to keep it in effect.
const std::string_view kZshEnv =
    "\n"
    "[ -f \"$HOME/.zshenv\" ] && . \"$HOME/.zshenv\"\n";

// The reporter runs as a precmd hook, before every prompt; errors from autoload and add-zsh-hook
// are thrown away so a zsh without them still starts.
const std::string_view kZshRc =
    "\n"
    "[ -f \"$HOME/.zshrc\" ] && . \"$HOME/.zshrc\"\n"
    "__velmora_cwd() { printf '\\033]7;file://%s%s\\a' \"${HOST:-localhost}\" \"$PWD\"; }\n"
    "autoload -Uz add-zsh-hook 2>/dev/null\n"
    "add-zsh-hook precmd __velmora_cwd 2>/dev/null\n";

// Given to fish after -C; the function runs on every fish_prompt event.
const std::string_view kFishCommand =
    "function __velmora_cwd --on-event fish_prompt; printf '\\033]7;file://%s%s\\a' (hostname) \"$PWD\"; end";

// The POSIX shell expands parameters in PS1 at every primary prompt, never in PS2.
const std::string_view kPosixPrompt =
    "PS1=\"$(printf '\\033]7;file://%s' \"${HOSTNAME:-localhost}\")\\${PWD}$(printf '\\a')${PS1-\\$ }\"\n";

const std::string_view kPowerShellCommand =
    "\n"
    "function global:prompt {\n"
    "  $path = (Get-Location).Path -replace '\\\\','/'\n"
    "  if ($path -match '^[A-Za-z]:') { $uri = \"file://localhost/$path\" } else { $uri = \"file://localhost$path\" }\n"
    "  $esc = [char]27\n"
    "  Write-Host -NoNewline ($esc + ']7;' + $uri + [char]7)\n"
    "  'PS ' + (Get-Location).Path + '> '\n"
    "}\n";

namespace {

// The opening bytes of a report, ESC ] 7 ;, which feed searches for.
constexpr std::string_view kReportStart = "\x1b]7;";
// A report is a short line; a longer unfinished one is not ours.
constexpr std::size_t kLongestReport = 8192;

// Where the report starting at `from` ends (just past its terminator), if it ends in `text`.
std::optional<std::size_t> report_end(std::string_view text, std::size_t from) {
  // Either terminator ends the report: BEL, or ESC followed by backslash. An ESC as the very last
  // byte may be the first half of that pair, so the answer waits for more text; an ESC followed by
  // anything else counts as body.
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == '\a') return at + 1;
    if (text[at] == '\x1b') {
      if (at + 1 == text.size()) return std::nullopt;
      if (text[at + 1] == '\\') return at + 2;
    }
  }
  return std::nullopt;
}

struct KindName {
  std::string_view name;
  ShellKind kind;
};

// Matched exactly against the lower-cased name; both powershell and pwsh give kPowerShell.
constexpr KindName kKindNames[] = {
    {"bash", ShellKind::kBash},       {"zsh", ShellKind::kZsh},
    {"fish", ShellKind::kFish},       {"powershell", ShellKind::kPowerShell},
    {"pwsh", ShellKind::kPowerShell}, {"cmd", ShellKind::kCmd},
};

std::unexpected<common::AppError> system_failure() {
  return common::fail_from_errno(common::codes::kTerminalStartFailed);
}

// With O_EXCL the open fails if anything took the name again between the unlink and the open. The
// loop resumes after a partial write or EINTR, and UniqueFd closes the file on every return.
common::Result<void> write_file(int dir_fd, const IntegrationFile& file) {
  // A fresh file each time: whatever had the name before (a link included) is gone.
  if (::unlinkat(dir_fd, file.name.c_str(), 0) != 0 && errno != ENOENT) return system_failure();
  const int fd = ::openat(dir_fd, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return system_failure();
  common::UniqueFd owned(fd);
  std::string_view rest = file.text;
  while (!rest.empty()) {
    const ssize_t written = ::write(owned.get(), rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_failure();
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

// Example: "C:\Tools\PWSH.EXE" keeps "PWSH.EXE", lower-cases to "pwsh.exe", drops ".exe" and gives
// kPowerShell; a name not in the table gives kOther.
ShellKind shell_kind(std::string_view shell_path) {
  const std::size_t separator = shell_path.find_last_of("/\\");
  std::string name(separator == std::string_view::npos ? shell_path : shell_path.substr(separator + 1));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  for (const auto& row : kKindNames) {
    if (row.name == name) return row.kind;
  }
  return ShellKind::kOther;
}

// Only bash and zsh get files here; fish and PowerShell take their code as arguments.
std::vector<IntegrationFile> integration_files(ShellKind kind) {
  switch (kind) {
    case ShellKind::kBash:
      return {{"bashrc", std::string(kBashRc)}};
    case ShellKind::kZsh:
      return {{".zshenv", std::string(kZshEnv)}, {".zshrc", std::string(kZshRc)}};
    default:
      return {};
  }
}

// zsh finds its files through ZDOTDIR, so it gets the same plain "-i" as an unknown shell.
std::vector<std::string> shell_arguments(ShellKind kind, const std::string& integration_dir) {
  switch (kind) {
    case ShellKind::kBash:
      return {"--rcfile", (std::filesystem::path(integration_dir) / "bashrc").string(), "-i"};
    case ShellKind::kFish:
      return {"-i", "-C", std::string(kFishCommand)};
    case ShellKind::kPowerShell:
      return {"-NoLogo", "-NoExit", "-Command", std::string(kPowerShellCommand)};
    case ShellKind::kCmd:
      return {"/Q", "/K"};
    case ShellKind::kZsh:
    case ShellKind::kOther:
      break;
  }
  return {"-i"};
}

bool uses_zdotdir(ShellKind kind) { return kind == ShellKind::kZsh; }

// Example: id "a/b%c" gives "velmora-a%2Fb%25c". Because "%" itself is escaped, an id holding
// "%2F" becomes "%252F" and never meets one that held "/".
std::string integration_dir_name(std::string_view id) {
  std::string name = "velmora-";
  for (const char c : id) {
    switch (c) {
      case '%':
        name += "%25";
        break;
      case '/':
        name += "%2F";
        break;
      case '\0':
        name += "%00";
        break;
      default:
        name += c;
    }
  }
  return name;
}

// Files are written in order; the first failure stops and returns, leaving files already written
// in place.
common::Result<std::string> prepare_integration_dir(std::string_view id, const std::vector<IntegrationFile>& files) {
  VELMORA_TRY_ASSIGN(base, platform::open_private_runtime_dir());
  VELMORA_TRY_ASSIGN(dir, platform::open_private_subdir(base, integration_dir_name(id)));
  for (const auto& file : files) {
    VELMORA_TRY(write_file(dir.fd.get(), file));
  }
  return dir.path.string();
}

// Unfinished bytes from the last chunk are joined in front of this one; positions found in the
// joined text are shifted back by `carried` so the returned offset indexes `chunk`.
std::optional<std::size_t> PromptReports::feed(std::string_view chunk) {
  std::string joined;
  std::string_view text = chunk;
  const std::size_t carried = m_open.size();
  if (!m_open.empty()) {
    joined = std::exchange(m_open, {});
    joined += chunk;
    text = joined;
  }
  std::optional<std::size_t> ended;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = text.find(kReportStart, pos);
    if (start == std::string_view::npos) break;
    const std::size_t body = start + kReportStart.size();
    // A report cut short by the start of another is no report.
    const std::size_t next = text.find(kReportStart, body);
    const auto end = report_end(text.substr(0, next == std::string_view::npos ? text.size() : next), body);
    if (end) {
      ended = *end - carried;
      pos = *end;
      continue;
    }
    if (next != std::string_view::npos) {
      pos = next;
      continue;
    }
    // With no later start, the unfinished report waits for the next chunk if it is at most
    // kLongestReport bytes; a longer one is dropped and never reported.
    if (text.size() - start <= kLongestReport) m_open = text.substr(start);
    return ended;
  }
  // The start of a report may be cut after any of its first bytes.
  for (std::size_t keep = std::min(kReportStart.size() - 1, text.size() - pos); keep > 0; --keep) {
    if (kReportStart.starts_with(text.substr(text.size() - keep))) {
      m_open = text.substr(text.size() - keep);
      break;
    }
  }
  return ended;
}

// Each single quote becomes '\'' (close, escaped quote, reopen), so /x/a'b is written as
// '/x/a'\''b'. With no file or an empty name only the prompt line is written.
IntegrationFile posix_env_file(const std::optional<std::string>& user_env) {
  std::string text = "\n";
  if (user_env && !user_env->empty()) {
    std::string quoted = "'";
    for (const char c : *user_env) {
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    quoted += "'";
    text += "[ -f " + quoted + " ] && . " + quoted + "\n";
  }
  text += kPosixPrompt;
  return {"shrc", std::move(text)};
}

bool uses_env_file(ShellKind kind) { return kind == ShellKind::kOther; }

// Errors are ignored through the error_code overload; an empty path is skipped rather than given
// to remove_all.
void remove_integration_dir(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace velmora::terminal::internal
