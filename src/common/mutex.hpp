// A mutex, its scoped lock and a condition variable that clang's thread-safety
// analysis understands, so the fields a lock guards are checked at compile time.
// With other compilers the annotations expand to nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELMORA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace velmora::common {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  friend class CondVar;
  std::mutex m_mutex;
};

// Holds the mutex for its scope. unlock()/lock() let a scope step out of the
// lock (for I/O or a callback) and back in; the destructor releases only when held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() RELEASE() {
    if (m_held) m_mutex.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    m_mutex.unlock();
    m_held = false;
  }
  void lock() ACQUIRE() {
    m_mutex.lock();
    m_held = true;
  }

 private:
  friend class CondVar;
  Mutex& m_mutex;
  bool m_held = true;
};

// Waits on a MutexLock. The analysis cannot see into the predicate, so a
// predicate that reads guarded fields says so: [&]() REQUIRES(m_mutex) { ... }.
class CondVar {
 public:
  void notify_one() noexcept { m_cv.notify_one(); }
  void notify_all() noexcept { m_cv.notify_all(); }

  template <typename Predicate>
  void wait(MutexLock& lock, Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock native(lock.m_mutex.m_mutex, std::adopt_lock);
    m_cv.wait(native, std::move(ready));
    native.release();
  }

  // False when the deadline passed with the predicate still false.
  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock native(lock.m_mutex.m_mutex, std::adopt_lock);
    const bool result = m_cv.wait_until(native, deadline, std::move(ready));
    native.release();
    return result;
  }

  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout);
    return wait_until(lock, deadline, std::move(ready));
  }

 private:
  std::condition_variable m_cv;
};

}  // namespace velmora::common
