// A process's working directory through /proc/<pid>/cwd.
#include "platform/process_cwd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>

namespace velmora::platform {

std::optional<std::string> process_working_directory(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  std::string directory(buffer, static_cast<std::size_t>(length));
  if (directory.front() != '/') return std::nullopt;  // not a path (a pseudo file system's name)
  // The kernel marks a removed directory by appending this to its old name; a
  // directory really named so still exists under that name.
  constexpr std::string_view kRemoved = " (deleted)";
  if (directory.ends_with(kRemoved)) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  }
  return directory;
}

}  // namespace velmora::platform
