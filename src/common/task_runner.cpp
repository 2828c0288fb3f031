// Thread-per-task runner with stop tokens and joins of finished tasks.
#include "common/task_runner.hpp"

#include <algorithm>

namespace velmora::common {

TaskRunner::~TaskRunner() {
  std::vector<Entry> tasks;
  {
    common::MutexLock lock(m_mutex);
    tasks.swap(m_tasks);
  }
  for (auto& task : tasks) task.thread.request_stop();
  tasks.clear();  // joins
}

void TaskRunner::spawn(Task task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([task = std::move(task), done](std::stop_token stop) {
    task(stop);
    done->store(true);
  });
  std::vector<Entry> finished;
  {
    common::MutexLock lock(m_mutex);
    const auto split =
        std::stable_partition(m_tasks.begin(), m_tasks.end(), [](const Entry& entry) { return !entry.done->load(); });
    std::move(split, m_tasks.end(), std::back_inserter(finished));
    m_tasks.erase(split, m_tasks.end());
    m_tasks.push_back(Entry{std::move(done), std::move(thread)});
  }
  // Joined outside the lock; these threads have already returned from their task.
  finished.clear();
}

std::size_t TaskRunner::running() const {
  common::MutexLock lock(m_mutex);
  return static_cast<std::size_t>(
      std::count_if(m_tasks.begin(), m_tasks.end(), [](const Entry& entry) { return !entry.done->load(); }));
}

}  // namespace velmora::common
