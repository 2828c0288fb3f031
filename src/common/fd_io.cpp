// Whole-buffer writes on a descriptor.
#include "common/fd_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace velmora::common {

Result<void> write_all(int fd, std::string_view bytes, std::string_view code) {
  while (!bytes.empty()) {
    // A short write drops only the bytes written and loops for the rest; an EINTR retries without
    // consuming input.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail_from_errno(code);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace velmora::common
