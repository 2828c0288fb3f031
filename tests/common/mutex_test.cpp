// The annotated mutex, its scoped lock and the condition variable over them.
#include "common/mutex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace velmora::common {
namespace {

using namespace std::chrono_literals;

struct Flag {
  Mutex mutex;
  CondVar changed;
  int value GUARDED_BY(mutex) = 0;

  void set(int to) {
    {
      MutexLock lock(mutex);
      value = to;
    }
    changed.notify_all();
  }
};

TEST(CondVar, WaitsReturnWithTheLockHeldAndTheirPredicateTrue) {
  Flag flag;
  auto waited = std::async(std::launch::async, [&] {
    MutexLock lock(flag.mutex);
    flag.changed.wait(lock, [&]() REQUIRES(flag.mutex) { return flag.value == 1; });
    flag.value = 2;  // still held: the setter below cannot interleave
    const bool second = flag.changed.wait_for(lock, 120s, [&]() REQUIRES(flag.mutex) { return flag.value == 3; });
    return second;
  });
  flag.set(1);
  for (;;) {
    {
      MutexLock lock(flag.mutex);
      if (flag.value == 2) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  flag.set(3);
  ASSERT_EQ(waited.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(waited.get());
}

TEST(CondVar, TimedWaitsReportAPredicateStillFalse) {
  Flag flag;
  MutexLock lock(flag.mutex);
  EXPECT_FALSE(flag.changed.wait_for(lock, 20ms, [&]() REQUIRES(flag.mutex) { return flag.value != 0; }));
  EXPECT_FALSE(flag.changed.wait_until(lock, std::chrono::steady_clock::now() - 1s,
                                       [&]() REQUIRES(flag.mutex) { return flag.value != 0; }));
  flag.value = 5;  // the lock is held again after a timed-out wait
  EXPECT_TRUE(flag.changed.wait_for(lock, 0s, [&]() REQUIRES(flag.mutex) { return flag.value == 5; }));
}

TEST(MutexLock, StepsOutOfTheLockAndBackIn) {
  Flag flag;
  {
    MutexLock lock(flag.mutex);
    lock.unlock();
    // Another thread takes the mutex while this scope has stepped out.
    std::async(std::launch::async, [&] { flag.set(7); }).get();
    lock.lock();
    EXPECT_EQ(flag.value, 7);
  }
  // The re-taken lock was released at the end of its scope.
  std::async(std::launch::async, [&] { flag.set(8); }).get();
  {
    MutexLock lock(flag.mutex);
    lock.unlock();
  }
  // A scope that ended stepped out does not release the mutex a second time.
  std::async(std::launch::async, [&] { flag.set(9); }).get();
  MutexLock lock(flag.mutex);
  EXPECT_EQ(flag.value, 9);
}

}  // namespace
}  // namespace velmora::common
