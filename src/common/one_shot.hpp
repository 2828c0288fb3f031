// A one-shot channel: one sender delivers a single value to any number of
// waiters. A sender dropped without sending ends every wait at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "common/mutex.hpp"

namespace velmora::common {

namespace internal {
template <typename T>
struct OneShotSlot {
  Mutex mutex;
  CondVar ready;
  std::optional<T> value GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;  // sent, or the sender is gone
};
}  // namespace internal

// The sending end; move-only. Sending spends it; destroying it unsent closes
// the channel empty.
template <typename T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<internal::OneShotSlot<T>> slot) : m_slot(std::move(slot)) {}
  OneShotSender(OneShotSender&& other) noexcept : m_slot(std::move(other.m_slot)) {}
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close(std::nullopt);
      m_slot = std::move(other.m_slot);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(std::nullopt); }

  // Delivers the value; does nothing on a spent or empty sender.
  void send(T value) { close(std::move(value)); }

 private:
  void close(std::optional<T> value) {
    if (!m_slot) return;
    {
      MutexLock lock(m_slot->mutex);
      if (!m_slot->closed) {
        m_slot->value = std::move(value);
        m_slot->closed = true;
      }
    }
    m_slot->ready.notify_all();
    m_slot.reset();
  }

  std::shared_ptr<internal::OneShotSlot<T>> m_slot;
};

// The receiving end; copies share the channel, and every copy sees the value.
template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<internal::OneShotSlot<T>> slot) : m_slot(std::move(slot)) {}

  // A copy of the value, or none when the deadline passed or the sender was
  // dropped without sending.
  [[nodiscard]] std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) const {
    auto& slot = *m_slot;
    MutexLock lock(slot.mutex);
    slot.ready.wait_until(lock, deadline, [&]() REQUIRES(slot.mutex) { return slot.closed; });
    return slot.value;
  }

  // Moves the value out, for a channel that this receiver alone reads: copies
  // find it empty afterwards. Fails with TIMED_OUT when the deadline passed
  // first, DISCONNECTED when the sender was dropped unsent (or the value was
  // taken already).
  [[nodiscard]] Result<T> take_until(std::chrono::steady_clock::time_point deadline) {
    auto& slot = *m_slot;
    MutexLock lock(slot.mutex);
    if (!slot.ready.wait_until(lock, deadline, [&]() REQUIRES(slot.mutex) { return slot.closed; })) {
      return fail(codes::kTimedOut, "no value before the deadline");
    }
    if (!slot.value) return fail(codes::kDisconnected, "the sender is gone");
    T value = std::move(*slot.value);
    slot.value.reset();
    return value;
  }

  // Whether two receivers read the same channel.
  friend bool operator==(const OneShotReceiver& a, const OneShotReceiver& b) { return a.m_slot == b.m_slot; }

 private:
  std::shared_ptr<internal::OneShotSlot<T>> m_slot;
};

template <typename T>
[[nodiscard]] std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto slot = std::make_shared<internal::OneShotSlot<T>>();
  return {OneShotSender<T>(slot), OneShotReceiver<T>(std::move(slot))};
}

}  // namespace velmora::common
