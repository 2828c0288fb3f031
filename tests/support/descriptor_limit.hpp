// Test helpers for running out of descriptors: a lowered open-file limit for a
// scope, and whether the far end has closed a connection.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace velmora::testing {

// Lowers this process's open-descriptor limit for the scope.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    lowered.rlim_cur = soft;
    m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  [[nodiscard]] bool set() const { return m_set; }

 private:
  rlimit m_saved{};
  bool m_set = false;
};

// True once the peer has closed the connection (end of stream or reset)
// within `timeout_ms`.
inline bool closed_by_peer(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace velmora::testing
