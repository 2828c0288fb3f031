// Full flush of a file descriptor.
#include "platform/full_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::platform {

common::Result<void> full_flush(int fd) {
  for (;;) {
#ifdef __APPLE__
    const int rc = ::fcntl(fd, F_FULLFSYNC);
#else
    const int rc = ::fsync(fd);
#endif
    // A call interrupted by a signal is repeated. Any other failure becomes a storage error
    // carrying the errno value.
    if (rc == 0) return {};
    if (errno == EINTR) continue;
    return common::fail_from_errno(common::codes::kStorageError);
  }
}

}  // namespace velmora::platform
