// Per-user private directory for start-up files of our child processes.
#include "platform/private_runtime_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using common::codes::kTerminalStartFailed;

// Null and the empty string are treated alike, so an empty variable falls back as if unset.
const char* nonempty(const char* value) { return (value != nullptr && *value != '\0') ? value : nullptr; }

std::unexpected<common::AppError> system_failure() { return common::fail_from_errno(kTerminalStartFailed); }

// A directory someone else could have planted, redirected or could write into
// would let them choose what our shells run.
bool is_private_directory(const struct stat& info) {
  // Mode & 022 rejects group or other write permission: 0755 passes, while 0775 or 0777 fail.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

common::Result<PrivateDir> open_checked(int parent_fd, const fs::path& path, const char* name) {
  // mkdirat creates it with 0700; an existing entry (EEXIST) is accepted here and judged by the
  // checks below instead.
  if (::mkdirat(parent_fd, name, 0700) != 0 && errno != EEXIST) return system_failure();
  // O_NOFOLLOW refuses a link in the last component; fstat checks what we opened.
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP is a link as the last name, ENOTDIR something other than a directory; both get the
    // readable refusal instead of the raw error.
    if (errno == ELOOP || errno == ENOTDIR) {
      return common::fail(kTerminalStartFailed, fmt::format("Not a private directory: {}", path.string()));
    }
    return system_failure();
  }
  common::UniqueFd owned(fd);
  struct stat info {};
  // The checks use the opened descriptor, so the directory judged is the one returned, even if the
  // name is swapped meanwhile.
  if (::fstat(owned.get(), &info) != 0) return system_failure();
  if (!is_private_directory(info)) {
    return common::fail(kTerminalStartFailed, fmt::format("Not a private directory: {}", path.string()));
  }
  return PrivateDir{path, std::move(owned)};
}

}  // namespace

common::Result<PrivateDir> open_private_runtime_dir_from(const char* xdg_runtime_dir, const char* tmpdir) {
  fs::path path;
  if (const char* runtime = nonempty(xdg_runtime_dir)) {
    path = fs::path(runtime) / "velmora";
  } else {
    const char* tmp = nonempty(tmpdir);
    // Without XDG_RUNTIME_DIR the name carries the effective uid, e.g. /tmp/velmora-1000, so users
    // sharing /tmp get separate directories.
    path = fs::path(tmp != nullptr ? tmp : "/tmp") / fmt::format("velmora-{}", ::geteuid());
  }
  const std::string parent = path.parent_path().string();
  const std::string leaf = path.filename().string();
  // The parent itself is opened following links; only the leaf is created and checked, and an
  // empty parent opens '.'.
  const int parent_fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return system_failure();
  common::UniqueFd parent_owned(parent_fd);
  return open_checked(parent_owned.get(), path, leaf.c_str());
}

common::Result<PrivateDir> open_private_runtime_dir() {
  return open_private_runtime_dir_from(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
}

common::Result<PrivateDir> open_private_subdir(const PrivateDir& parent, const std::string& name) {
  // Only a single plain name is accepted: nothing empty, no '.' or '..', no separator or NUL, so
  // the subdirectory sits directly inside parent.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return common::fail(kTerminalStartFailed, fmt::format("Invalid directory name: {}", name));
  }
  return open_checked(parent.fd.get(), parent.path / name, name.c_str());
}

// TMPDIR comes before XDG_RUNTIME_DIR here, the reverse of open_private_runtime_dir_from, and
// nothing checks the result is private.
fs::path system_temp_dir() {
  if (const char* tmp = nonempty(std::getenv("TMPDIR"))) return tmp;
  if (const char* runtime = nonempty(std::getenv("XDG_RUNTIME_DIR"))) return runtime;
  return "/tmp";
}

}  // namespace velmora::platform
