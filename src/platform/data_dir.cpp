// The per-user data directory and private temporary directory.
#include "platform/data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace velmora::platform {
namespace fs = std::filesystem;
namespace {

// A variable that is set but empty counts as unset, so HOME="" falls back to the user database and
// XDG_DATA_HOME="" falls back to the home-based default.
const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::optional<fs::path> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system suggests no size, so the first try uses 16384 bytes.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats. From 16384
    // this goes 32768, 65536, … up to 1048576. An ERANGE at that size reaches the next check and
    // yields nothing.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return fs::path(found->pw_dir);
  }
}

// Reads errno when called, so it must come straight after the failing system call.
common::AppError storage_error_here() { return common::from_errno(common::codes::kStorageError, errno); }

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* home = nonempty_env("HOME")) return fs::path(home);
  return home_from_user_database();
}

fs::path data_dir_from(const char* xdg_data_home, const std::optional<fs::path>& home) {
#ifdef __APPLE__
  (void)xdg_data_home;
  if (home) return *home / "Library/Application Support" / "velmora";
#else
  // Relative values are invalid by the XDG rules and ignored.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') return fs::path(xdg_data_home) / "velmora";
  if (home) return *home / ".local/share" / "velmora";
#endif
  return fs::path(".") / "velmora";
}

fs::path app_data_dir() { return data_dir_from(nonempty_env("XDG_DATA_HOME"), home_dir()); }

common::Result<void> create_private_dir(const fs::path& dir) {
  // An empty path succeeds without touching the filesystem.
  if (dir.empty()) return {};
  std::vector<fs::path> missing;
  fs::path at = dir;
  struct stat info {};
  // Walks upward, collecting each path that stat reports missing, until an ancestor exists. For
  // "a/b/c" with only "a" present: missing = {a/b/c, a/b}, and info holds the stat of "a". The
  // parent == at test stops the walk at "/".
  while (!at.empty() && ::stat(at.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected(storage_error_here());
    missing.push_back(at);
    const fs::path parent = at.parent_path();
    if (parent == at) break;
    at = parent;
  }
  // info is checked only when `dir` itself exists; otherwise it describes an ancestor.
  if (missing.empty() && !S_ISDIR(info.st_mode)) {
    return std::unexpected(common::from_errno(common::codes::kStorageError, ENOTDIR));
  }
  // Reverse order creates the shallowest path first, so each mkdir finds its parent in place.
  // EEXIST covers a directory that appeared after the stat.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(storage_error_here());
  }
  return {};
}

common::Result<fs::path> user_temp_dir() {
  const char* base = nonempty_env("XDG_RUNTIME_DIR");
  if (base == nullptr) base = nonempty_env("TMPDIR");
  if (base == nullptr) base = "/tmp";
  const uid_t uid = ::geteuid();
  // The effective uid in the name gives each user a separate directory under a shared base.
  const fs::path dir = fs::path(base) / fmt::format("velmora-{}", uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(storage_error_here());
  // Someone else may have made the name first in a shared directory.
  struct stat info {};
  // lstat, not stat, so a symlink at this name is seen as a link and refused by the next check.
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(storage_error_here());
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid) {
    return common::fail(common::codes::kStorageError,
                        fmt::format("temporary directory {} is not a private directory", dir.string()));
  }
  // A directory found with group or other permission bits has them removed. One created at the
  // mkdir above is already 0700 or narrower.
  if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(storage_error_here());
  }
  return dir;
}

}  // namespace velmora::platform
