// Shell integration: how each kind of shell is started so that it reports its
// working directory (OSC 7) before every prompt or on every change of directory.
#pragma once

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

}  // namespace velmora::terminal::internal
