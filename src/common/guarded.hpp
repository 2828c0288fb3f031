// A value and the lock that guards it, reached only through with_locked, so the
// annotated mutex of mutex.hpp is never forgotten.
#pragma once

#include <utility>

#include "common/mutex.hpp"

namespace velmora::common {

// A value behind its own lock. Every access goes through with_locked, so the
// lock is never forgotten and never held past the callback.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <typename F>
  decltype(auto) with_locked(F&& fn) {
    MutexLock lock(m_mutex);
    return std::forward<F>(fn)(m_value);
  }
  template <typename F>
  decltype(auto) with_locked(F&& fn) const {
    MutexLock lock(m_mutex);
    return std::forward<F>(fn)(m_value);
  }
  // A copy taken under the lock.
  [[nodiscard]] T copy() const {
    MutexLock lock(m_mutex);
    return m_value;
  }

 private:
  mutable Mutex m_mutex;
  T m_value GUARDED_BY(m_mutex);
};

}  // namespace velmora::common
