// Shell integration: how each kind of shell is started so that it reports its
// working directory (OSC 7) before every prompt or on every change of directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace velmora::terminal::internal {

enum class ShellKind { kBash, kZsh, kFish, kPowerShell, kCmd, kOther };

// From the path's last component, ASCII lower-cased, without a final ".exe".
[[nodiscard]] ShellKind shell_kind(std::string_view shell_path);

struct IntegrationFile {
  std::string name;
  std::string text;
};

// The files written into the integration directory, in order.
[[nodiscard]] std::vector<IntegrationFile> integration_files(ShellKind kind);
// The arguments after the program.
[[nodiscard]] std::vector<std::string> shell_arguments(ShellKind kind, const std::string& integration_dir);
// Whether ZDOTDIR is set to the integration directory.
[[nodiscard]] bool uses_zdotdir(ShellKind kind);

// The snippet texts.
extern const std::string_view kBashRc;
extern const std::string_view kZshEnv;
extern const std::string_view kZshRc;
extern const std::string_view kFishCommand;
extern const std::string_view kPowerShellCommand;

// Creates (or reuses) the session's integration directory, velmora-<id> inside
// the per-user private directory, and writes the files into it (each replacing
// an earlier one, never through a link). Returns the directory's path.
[[nodiscard]] common::Result<std::string> prepare_integration_dir(std::string_view id,
                                                                  const std::vector<IntegrationFile>& files);

// "velmora-" and the id, with "%", "/" and NUL escaped so that any id stays one
// path component of its own.
[[nodiscard]] std::string integration_dir_name(std::string_view id);

void remove_integration_dir(const std::string& path);

// Finds, in a terminal's output chunk by chunk, the working-directory reports
// the integration prints before each of the shell's own prompts (and never at
// a continuation prompt or a `read`), a report split across chunks included.
class PromptReports {
 public:
  // Where in `chunk` the last whole report ending inside it ends (just past
  // its terminator); nothing when none ends there.
  [[nodiscard]] std::optional<std::size_t> feed(std::string_view chunk);

 private:
  std::string m_open;  // the unfinished report (or its first bytes) the last chunk ended with
};

// The file given to a POSIX shell as ENV: loads the user's own file named by
// `user_env` (when given), then puts the report in front of the prompt.
[[nodiscard]] IntegrationFile posix_env_file(const std::optional<std::string>& user_env);
// Whether ENV is set to that file in the integration directory.
[[nodiscard]] bool uses_env_file(ShellKind kind);

}  // namespace velmora::terminal::internal
