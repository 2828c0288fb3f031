// Forcing a file's contents to stable storage.
#pragma once

#include "common/error.hpp"

namespace velmora::platform {

// F_FULLFSYNC on macOS, fsync elsewhere; retried on EINTR.
[[nodiscard]] common::Result<void> full_flush(int fd);

}  // namespace velmora::platform
