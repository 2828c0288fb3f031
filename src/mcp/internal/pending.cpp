// The table of requests waiting for their responses.
#include "mcp/internal/pending.hpp"

#include <utility>

namespace velmora::mcp::internal {

void PendingRequests::insert(std::uint64_t id, ReplySender reply) {
  // Dropped after the lock is released: a sender that can no longer be
  // answered wakes its waiter.
  ReplySender previous;
  {
    common::MutexLock lock(m_mutex);
    if (m_closed) {
      previous = std::move(reply);
    } else {
      previous = std::exchange(m_replies[id], std::move(reply));
    }
  }
}

ReplySender PendingRequests::take(std::uint64_t id) {
  common::MutexLock lock(m_mutex);
  const auto found = m_replies.find(id);
  if (found == m_replies.end()) return {};
  auto reply = std::move(found->second);
  m_replies.erase(found);
  return reply;
}

void PendingRequests::close_all() {
  std::unordered_map<std::uint64_t, ReplySender> replies;
  {
    common::MutexLock lock(m_mutex);
    m_closed = true;
    replies.swap(m_replies);
  }
  // `replies` is dropped here, outside the lock, waking every waiter.
}

}  // namespace velmora::mcp::internal
