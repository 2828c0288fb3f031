// Requests waiting for their responses: the sending end of a one-shot channel
// per request id, handed to the output reader when the response arrives.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "common/json.hpp"
#include "common/mutex.hpp"
#include "common/one_shot.hpp"

namespace velmora::mcp::internal {

// The first response sent wins; dropping it unsent tells the waiter
// DISCONNECTED.
using ReplySender = common::OneShotSender<common::ordered_json>;

class PendingRequests {
 public:
  // Registers `reply` under `id`; a sender it replaces is dropped. Once closed,
  // `reply` is dropped at once.
  void insert(std::uint64_t id, ReplySender reply);
  // Removes and returns the sender of `id`; an empty one, which sends nothing,
  // when there is none.
  [[nodiscard]] ReplySender take(std::uint64_t id);
  // Drops every sender, now and later: the server will answer no more.
  void close_all();

 private:
  common::Mutex m_mutex;
  std::unordered_map<std::uint64_t, ReplySender> m_replies GUARDED_BY(m_mutex);
  bool m_closed GUARDED_BY(m_mutex) = false;
};

}  // namespace velmora::mcp::internal
