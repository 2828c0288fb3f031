// Whether git, started in a directory, would work on a repository whose own
// configuration makes it run no program of the repository's choosing. The
// configuration is listed by `git config` itself, in a clean environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::control {

// True when no repository is found above `directory`, or when the one git would
// use is not bare and its local and worktree configuration files (and every file
// they include) set no key that names a program, a pager, an editor, a hook
// directory or an alias, and no hook runs on an index refresh. `home` expands
// "~/" in include paths. Anything git cannot read, or git failing, answers false.
[[nodiscard]] bool git_repository_runs_nothing(std::string_view directory, std::string_view home);

// The files of the repository git would use from `directory`, as paths relative
// to it ("../x" above it), listed by git in the same clean environment. None
// when there is no repository, git fails, or its configuration runs a program.
[[nodiscard]] std::optional<std::vector<std::string>> tracked_files(std::string_view directory, std::string_view home);

}  // namespace velmora::control
