// Opening paths without following symbolic links: openat2 with
// RESOLVE_NO_SYMLINKS where the kernel has it, a walk one name at a time where
// it does not.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {

// Every failure here is PATH_NOT_ALLOWED with the system error text, and keeps
// its errno (AppError::os_error) for the caller to decide on.

// Where a path may lead.
enum class Anchor {
  // Below the starting directory: an absolute path or a ".." name is refused
  // with EXDEV, as openat2's RESOLVE_BENEATH refuses an escape.
  kBeneath,
  // Anywhere; an absolute path starts at "/".
  kAnywhere,
};

// Opens `path` relative to `dirfd` with `flags` (O_CLOEXEC added) and, with
// O_CREAT, `mode`. No symbolic link is followed, on the way or at the end: a
// link met fails with ELOOP. An empty path opens `dirfd` itself.
[[nodiscard]] common::Result<common::UniqueFd> open_no_follow(int dirfd, std::string_view path, int flags, mode_t mode,
                                                              Anchor anchor);

// Opens (O_PATH) the directory at `relative_path` below `dirfd`, creating each
// missing directory on the way (mode 0777, less the umask). No link is
// followed; a last name that exists as something else than a directory fails
// with EEXIST. Refuses what Anchor::kBeneath refuses.
[[nodiscard]] common::Result<common::UniqueFd> make_directories_no_follow(int dirfd, std::string_view relative_path);

enum class MissingDirectories { kFail, kCreate };

// Opens (O_PATH) the directory `path` as named, its links followed: a starting
// point the user chose. With Create, a missing directory and its missing
// ancestors are made first.
[[nodiscard]] common::Result<common::UniqueFd> open_directory(std::string_view path, MissingDirectories missing);

// Opens `path` as named with `flags` (O_CLOEXEC added), links followed.
[[nodiscard]] common::Result<common::UniqueFd> open_as_named(std::string_view path, int flags);

// True for the failures that mean a symbolic link or an escape stood on the path.
[[nodiscard]] bool is_link_refusal(const common::AppError& error);

namespace internal {
// Tests only: false makes every open take the walk used where the kernel lacks openat2.
void use_openat2(bool enabled);
}  // namespace internal

}  // namespace velmora::platform
