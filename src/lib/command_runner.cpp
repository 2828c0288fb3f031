// The command thread and the task runtime behind the page's commands.
#include <deque>
#include <thread>

#include "common/mutex.hpp"
#include "lib/lib.hpp"

namespace velmora::lib {

// Commands that are not tasks run one at a time on one thread, in submission order; task commands
// run on the TaskRunner alongside it.
struct CommandRunner::Impl {
  struct Call {
    std::uint64_t id;
    const commands::CommandRow* row;
    common::json args;
  };

  std::shared_ptr<commands::DesktopState> state;
  Settle settle;

  common::Mutex mutex;
  common::CondVar wake;
  std::deque<Call> queue GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
  std::thread thread;
  common::TaskRunner tasks;

  void run_in_order() {
    for (;;) {
      Call call;
      {
        common::MutexLock lock(mutex);
        // stopping is tested first, so calls still queued at shutdown are never run or settled.
        wake.wait(lock, [&]() REQUIRES(mutex) { return stopping || !queue.empty(); });
        if (stopping) return;
        call = std::move(queue.front());
        queue.pop_front();
      }
      // The command runs and settles outside the mutex, so submit is not held up meanwhile.
      settle(call.id, commands::run_command(*call.row, *state, call.args));
    }
  }
};

CommandRunner::CommandRunner(std::shared_ptr<commands::DesktopState> state, Settle settle)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->state = std::move(state);
  m_impl->settle = std::move(settle);
  // The thread keeps a raw Impl pointer, which stays valid because the destructor joins the thread
  // before m_impl is released.
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->run_in_order(); });
}

CommandRunner::~CommandRunner() {
  {
    common::MutexLock lock(m_impl->mutex);
    m_impl->stopping = true;
  }
  m_impl->wake.notify_all();
  m_impl->thread.join();
  // Impl's TaskRunner requests stop on every task and joins them.
}

void CommandRunner::submit(std::uint64_t call, std::string name, common::json args) {
  const commands::CommandRow* row = commands::find_command(name);
  // An unknown name is settled at once, on the submitting thread, with the refused reply.
  if (row == nullptr) {
    m_impl->settle(call, commands::refused_command_reply());
    return;
  }
  if (row->runs == commands::CommandRuns::kAsTask) {
    // The stop token is not checked; the task ends when run_command returns.
    m_impl->tasks.spawn([impl = m_impl.get(), call, row, args = std::move(args)](std::stop_token) {
      impl->settle(call, commands::run_command(*row, *impl->state, args));
    });
    return;
  }
  {
    common::MutexLock lock(m_impl->mutex);
    m_impl->queue.push_back({call, row, std::move(args)});
  }
  m_impl->wake.notify_one();
}

void CommandRunner::spawn(common::TaskRunner::Task task) { m_impl->tasks.spawn(std::move(task)); }

}  // namespace velmora::lib
