// One descriptor held back for the moment the others run out: given up, it
// lets one more accept succeed so that the connection can be shed instead of
// left in the queue, where it would keep the listener readable for ever.
#pragma once

#include <fcntl.h>

#include "common/unique_fd.hpp"

namespace velmora::server {

class SpareDescriptor {
 public:
  SpareDescriptor() { take(); }

  // Frees the descriptor; false when none was held.
  bool release() {
    if (!m_fd) return false;
    m_fd.reset();
    return true;
  }
  // Holds a descriptor again when one can be had; true when one is held.
  bool take() {
    if (!m_fd) m_fd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return static_cast<bool>(m_fd);
  }

 private:
  common::UniqueFd m_fd;
};

}  // namespace velmora::server
