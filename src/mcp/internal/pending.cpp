// One-shot reply slots and the table of requests waiting for them.
#include "mcp/internal/pending.hpp"

#include <utility>

namespace velmora::mcp::internal {

void ReplySlot::deliver(common::ordered_json message) {
  {
    common::MutexLock lock(m_mutex);
    if (m_closed || m_message) return;
    m_message = std::move(message);
  }
  m_changed.notify_all();
}

void ReplySlot::close() {
  {
    common::MutexLock lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

std::expected<common::ordered_json, WaitFailure> ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline) {
  common::MutexLock lock(m_mutex);
  const bool settled =
      m_changed.wait_until(lock, deadline, [&]() REQUIRES(m_mutex) { return m_message.has_value() || m_closed; });
  if (m_message) return std::move(*m_message);
  if (!settled) return std::unexpected(WaitFailure::kTimedOut);
  return std::unexpected(WaitFailure::kDisconnected);
}

void PendingRequests::insert(std::uint64_t id, std::shared_ptr<ReplySlot> slot) {
  std::shared_ptr<ReplySlot> previous;
  {
    common::MutexLock lock(m_mutex);
    if (m_closed) {
      previous = std::move(slot);
    } else {
      auto& entry = m_slots[id];
      previous = std::exchange(entry, std::move(slot));
    }
  }
  // A slot that can no longer be answered tells its waiter so.
  if (previous) previous->close();
}

std::shared_ptr<ReplySlot> PendingRequests::take(std::uint64_t id) {
  common::MutexLock lock(m_mutex);
  const auto found = m_slots.find(id);
  if (found == m_slots.end()) return nullptr;
  auto slot = std::move(found->second);
  m_slots.erase(found);
  return slot;
}

void PendingRequests::close_all() {
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> slots;
  {
    common::MutexLock lock(m_mutex);
    m_closed = true;
    slots.swap(m_slots);
  }
  for (auto& [id, slot] : slots) slot->close();
}

}  // namespace velmora::mcp::internal
