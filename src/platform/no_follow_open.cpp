// openat2 with RESOLVE_NO_SYMLINKS, and the walk one name at a time that
// stands in for it on kernels before 5.6 or where a filter refuses the call.
#include "platform/no_follow_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace velmora::platform {
namespace {

using common::UniqueFd;

// Only internal::use_openat2 stores to it; relaxed order suffices because the flag only picks a
// way to open.
std::atomic<bool> g_use_openat2{true};

std::unexpected<common::AppError> open_failure(int error_number) {
  return std::unexpected(common::from_errno(common::codes::kPathNotAllowed, error_number));
}

// Adds O_CLOEXEC to every open and retries while a signal interrupts it.
int retry_open(int dirfd, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ENOTDIR from an O_DIRECTORY|O_NOFOLLOW open of a link means a link is there.
int classify_not_directory(int dirfd, const char* name) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW looks at the name itself, so a link there turns ENOTDIR into ELOOP, which
  // is_link_refusal counts.
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return ENOTDIR;
}

bool escapes_beneath(std::string_view path, const std::vector<std::string_view>& parts) {
  // A leading '/' or any '..' name is refused, so 'a/../b' is refused although it stays inside.
  return (!path.empty() && path.front() == '/') || std::find(parts.begin(), parts.end(), "..") != parts.end();
}

// One name at a time, never following a link: the portable form of openat2's
// RESOLVE_NO_SYMLINKS.
common::Result<UniqueFd> walk_open(int dirfd, const std::vector<std::string_view>& parts, int flags, mode_t mode) {
  // current holds the latest directory; reset closes the previous one only after it has served as
  // the base for the next open.
  UniqueFd current;
  int at = dirfd;
  // Every name but the last must be a directory reached without following a link; for a/b/c, a
  // then b are opened O_PATH, and c with the caller's flags.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name(parts[i]);
    int fd = retry_open(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0) return open_failure(errno == ENOTDIR ? classify_not_directory(at, name.c_str()) : errno);
    current.reset(fd);
    at = fd;
  }
  // An empty path opens '.', the starting directory itself.
  std::string last = parts.empty() ? std::string(".") : std::string(parts.back());
  int fd = retry_open(at, last.c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) {
    // ENOTDIR hints at a link only when the caller asked for a directory.
    return open_failure((errno == ENOTDIR && (flags & O_DIRECTORY)) ? classify_not_directory(at, last.c_str()) : errno);
  }
  UniqueFd opened(fd);
  // O_PATH|O_NOFOLLOW opens a link itself instead of failing.
  struct stat st {};
  // Without O_PATH a final link has already failed with ELOOP above.
  if ((flags & O_PATH) && ::fstat(opened.get(), &st) == 0 && S_ISLNK(st.st_mode)) return open_failure(ELOOP);
  return opened;
}

}  // namespace

namespace internal {
void use_openat2(bool enabled) { g_use_openat2.store(enabled, std::memory_order_relaxed); }
}  // namespace internal

common::Result<UniqueFd> open_no_follow(int dirfd, std::string_view path, int flags, mode_t mode, Anchor anchor) {
  const auto parts = common::path_components(path);
  // Both ways refuse alike: openat2 alone would let "a/../b" through beneath.
  if (anchor == Anchor::kBeneath && escapes_beneath(path, parts)) return open_failure(EXDEV);
  std::string text = path.empty() ? std::string(".") : std::string(path);
  struct open_how how {};
  // O_CLOEXEC is added here because openat2 bypasses retry_open; openat2 rejects a nonzero mode
  // when nothing is created.
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (anchor == Anchor::kBeneath ? RESOLVE_BENEATH : 0);
  // EINTR and EAGAIN retry; ENOSYS or EPERM falls to the walk for this call only, since the flag
  // stays set; other errors are final.
  while (g_use_openat2.load(std::memory_order_relaxed)) {
    long fd = ::syscall(SYS_openat2, dirfd, text.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM) break;  // no openat2 here, or filtered out
    return open_failure(errno);
  }
  // The walk resolves names from its base, so an absolute kAnywhere path starts at a descriptor
  // for '/' rather than dirfd.
  if (anchor == Anchor::kAnywhere && !path.empty() && path.front() == '/') {
    UniqueFd slash(retry_open(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
    if (!slash) return open_failure(errno);
    return walk_open(slash.get(), parts, flags, mode);
  }
  return walk_open(dirfd, parts, flags, mode);
}

common::Result<UniqueFd> make_directories_no_follow(int dirfd, std::string_view relative_path) {
  const auto parts = common::path_components(relative_path);
  if (escapes_beneath(relative_path, parts)) return open_failure(EXDEV);
  UniqueFd current;
  int at = dirfd;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name(parts[i]);
    int fd = retry_open(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    // A missing name is created, then reopened; EEXIST means it appeared meanwhile, and the reopen
    // still refuses a link.
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return open_failure(errno);
      fd = retry_open(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    }
    if (fd < 0) {
      int error = errno;
      if (error == ENOTDIR) {
        error = classify_not_directory(at, name.c_str());
        // Only the last name turns a non-directory into EEXIST; a file earlier on the way stays
        // ENOTDIR.
        if (error == ENOTDIR && i + 1 == parts.size()) error = EEXIST;
      }
      return open_failure(error);
    }
    current.reset(fd);
    at = fd;
  }
  // An empty path leaves current unset, so the caller gets a fresh O_PATH descriptor of dirfd
  // itself.
  if (!current) {
    int fd = retry_open(dirfd, ".", O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return open_failure(errno);
    current.reset(fd);
  }
  return current;
}

common::Result<UniqueFd> open_directory(std::string_view path, MissingDirectories missing) {
  const std::string named = path.empty() ? std::string(".") : std::string(path);
  int fd = retry_open(AT_FDCWD, named.c_str(), O_PATH | O_DIRECTORY, 0);
  // Only a missing path (ENOENT) leads to creation; other errors fail at once.
  if (fd < 0 && errno == ENOENT && missing == MissingDirectories::kCreate) {
    // Each prefix is made in turn, e.g. '/a/b/c' gives mkdir of /a, /a/b, /a/b/c; EEXIST is
    // skipped and links are followed.
    std::string prefix = named.front() == '/' ? "/" : "";
    for (auto part : common::path_components(named)) {
      if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
      prefix.append(part);
      if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return open_failure(errno);
    }
    fd = retry_open(AT_FDCWD, named.c_str(), O_PATH | O_DIRECTORY, 0);
  }
  if (fd < 0) return open_failure(errno);
  return UniqueFd(fd);
}

common::Result<UniqueFd> open_as_named(std::string_view path, int flags) {
  const std::string named(path);
  int fd = retry_open(AT_FDCWD, named.c_str(), flags, 0);
  if (fd < 0) return open_failure(errno);
  return UniqueFd(fd);
}

// ELOOP comes from a link met, EXDEV from an escape refused beneath dirfd.
bool is_link_refusal(const common::AppError& error) { return error.os_error == ELOOP || error.os_error == EXDEV; }

}  // namespace velmora::platform
