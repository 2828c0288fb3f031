// Requests waiting for their responses: a one-shot reply slot per request id.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_map>

#include "common/json.hpp"
#include "common/mutex.hpp"

namespace velmora::mcp::internal {

enum class WaitFailure { kTimedOut, kDisconnected };

// Filled once by the output reader, waited on by the requesting thread.
class ReplySlot {
 public:
  // The first delivery wins; later ones and deliveries after close are dropped.
  void deliver(common::ordered_json message);
  // No response will come: the waiter gets kDisconnected.
  void close();
  [[nodiscard]] std::expected<common::ordered_json, WaitFailure> wait_until(
      std::chrono::steady_clock::time_point deadline);

 private:
  common::Mutex m_mutex;
  common::CondVar m_changed;
  std::optional<common::ordered_json> m_message GUARDED_BY(m_mutex);
  bool m_closed GUARDED_BY(m_mutex) = false;
};

class PendingRequests {
 public:
  // Registers `slot` under `id`. Once closed, the slot is closed at once.
  void insert(std::uint64_t id, std::shared_ptr<ReplySlot> slot);
  // Removes and returns the slot of `id`, if any.
  [[nodiscard]] std::shared_ptr<ReplySlot> take(std::uint64_t id);
  // Closes every slot, now and later: the server will answer no more.
  void close_all();

 private:
  common::Mutex m_mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> m_slots GUARDED_BY(m_mutex);
  bool m_closed GUARDED_BY(m_mutex) = false;
};

}  // namespace velmora::mcp::internal
