// A per-user directory for files that our own child processes read back (shell
// start-up files): private to the user and checked before every use.
#pragma once

#include <filesystem>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {

struct PrivateDir {
  std::filesystem::path path;
  common::UniqueFd fd;  // the opened directory, for *at() calls that cannot be redirected
};

// $XDG_RUNTIME_DIR/velmora when XDG_RUNTIME_DIR is set and not empty, else
// <tmp>/velmora-<uid> with tmp = TMPDIR (when not empty) or /tmp. Created with
// mode 0700 when missing. Refused when it is a link, not a directory, owned by
// someone else, or writable by group or others (TERMINAL_START_FAILED).
[[nodiscard]] common::Result<PrivateDir> open_private_runtime_dir();

// The same rule with its inputs given (null or empty = unset).
[[nodiscard]] common::Result<PrivateDir> open_private_runtime_dir_from(const char* xdg_runtime_dir, const char* tmpdir);

// Opens (creating it with mode 0700 when missing) the directory `name`, a single
// path component, inside `parent`, with the same checks.
[[nodiscard]] common::Result<PrivateDir> open_private_subdir(const PrivateDir& parent, const std::string& name);

// The system temporary directory: TMPDIR, else XDG_RUNTIME_DIR, else /tmp.
[[nodiscard]] std::filesystem::path system_temp_dir();

}  // namespace velmora::platform
