// Where Velmora keeps its per-user files: the data directory and a private
// temporary directory.
#pragma once

#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace velmora::platform {

// HOME when set and non-empty, else the user database entry of the real user
// id when non-empty, else nothing.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// The data directory, computed afresh at each call and not created here.
// Linux: $XDG_DATA_HOME/velmora (absolute values only), else
// <home>/.local/share/velmora, else ./velmora.
[[nodiscard]] std::filesystem::path app_data_dir();

// The same rule with its inputs given; app_data_dir() feeds it the process's.
[[nodiscard]] std::filesystem::path data_dir_from(const char* xdg_data_home,
                                                  const std::optional<std::filesystem::path>& home);

// Creates `dir` and its missing parents with mode 0700 (reduced by the umask).
// An existing directory is left as it is.
[[nodiscard]] common::Result<void> create_private_dir(const std::filesystem::path& dir);

// A per-user private directory for temporary files: <base>/velmora-<uid>,
// base being $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp. Created 0700 on first
// use; refused (STORAGE_ERROR) when it is a symlink, not a directory, or owned
// by another user.
[[nodiscard]] common::Result<std::filesystem::path> user_temp_dir();

}  // namespace velmora::platform
