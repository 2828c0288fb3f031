// The desktop's runtime for long or blocking work (sign-in, connectivity
// checks and the monitor loop, the agent probe): each task on its own thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/mutex.hpp"

namespace velmora::common {

// Any thread may spawn. Threads of finished tasks are joined at the next
// spawn. Shutdown (the destructor): request stop on every task, then join them
// all; a task that blocks must watch its stop token or be ended another way
// first (a pending sign-in is cancelled before the runner goes).
class TaskRunner {
 public:
  using Task = std::function<void(std::stop_token)>;

  TaskRunner() = default;
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  void spawn(Task task);
  // Tasks that have not returned yet.
  [[nodiscard]] std::size_t running() const;

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  mutable common::Mutex m_mutex;
  std::vector<Entry> m_tasks GUARDED_BY(m_mutex);
};

}  // namespace velmora::common
