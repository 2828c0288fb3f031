// A /proc text file kept open and read afresh from offset 0 on every read.
#include "platform/proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::platform {

std::optional<std::string> HeldProcFile::read() {
  int fd = -1;
  {
    common::MutexLock lock(m_mutex);
    fd = m_file.get();
  }
  if (fd < 0) {
    // Opened outside the lock; of two threads that race here, the first keeps its descriptor.
    common::UniqueFd opened(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!opened) return std::nullopt;
    common::MutexLock lock(m_mutex);
    if (!m_file) m_file = std::move(opened);
    fd = m_file.get();
  }
  // Positioned reads: readers on other threads never move each other's offset,
  // and a read at 0 starts the kernel's printing over.
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t got = ::pread(fd, block, sizeof block, static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace velmora::platform
