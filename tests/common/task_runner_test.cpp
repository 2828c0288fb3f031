// The thread-per-task runner: tasks run concurrently, and shutdown stops and joins them.
#include "common/task_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>

namespace velmora::common {
namespace {

using namespace std::chrono_literals;

// Polls running() for up to 500 × 10 ms = 5 s, because the count can lag behind the work each task
// does.
TEST(TaskRunner, TasksRunConcurrently) {
  TaskRunner runner;
  std::promise<void> first_started;
  std::promise<void> release;
  auto released = release.get_future().share();
  runner.spawn([&](std::stop_token) {
    first_started.set_value();
    released.wait();
  });
  // Waiting here ensures the first task is already blocked before the second is spawned, so the
  // second finishing proves the two run side by side.
  first_started.get_future().wait();
  // The first task is blocked; a second one still runs and finishes.
  std::promise<int> second;
  runner.spawn([&](std::stop_token) { second.set_value(7); });
  auto result = second.get_future();
  // The ten-second bound turns a runner that runs tasks one after another into a test failure
  // instead of a hang.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
  release.set_value();
  for (int i = 0; i < 500 && runner.running() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runner.running(), 0u);
}

TEST(TaskRunner, ShutdownStopsAndJoinsLoopingTasks) {
  std::atomic<int> stopped{0};
  {
    TaskRunner runner;
    for (int i = 0; i < 3; ++i) {
      runner.spawn([&](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is always false, so the wait returns only once stop is requested on this
        // task's token.
        wake.wait(lock, stop, [] { return false; });
        ++stopped;
      });
    }
    for (int i = 0; i < 500 && runner.running() < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runner.running(), 3u);
  }
  // Leaving the block destroyed the runner, so a count of 3 shows that destruction requested stop
  // on every task and joined all of them.
  EXPECT_EQ(stopped, 3);
}

TEST(TaskRunner, FinishedTasksAreReaped) {
  TaskRunner runner;
  for (int i = 0; i < 50; ++i) runner.spawn([](std::stop_token) {});
  for (int i = 0; i < 500 && runner.running() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runner.running(), 0u);
}

}  // namespace
}  // namespace velmora::common
