// Linux: a pidfd becomes readable when its process exits (kernel 5.3 and later).
#include "platform/child_exit.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "common/mutex.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {
namespace {

common::UniqueFd open_pidfd(pid_t pid) {
  // A pidfd is always close-on-exec.
  return common::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Without a pidfd a child's exit is looked for this often.
constexpr int kCollectPollMs = 100;

struct Orphan {
  pid_t pid = -1;
  common::UniqueFd exited;  // empty without pidfd_open
};

// The children handed to collect_when_exited and the thread that collects them.
class Collector {
 public:
  ~Collector() {
    std::thread thread;
    {
      common::MutexLock lock(m_mutex);
      m_stopping = true;
      thread = std::move(m_thread);
    }
    wake();
    if (thread.joinable()) thread.join();
  }

  void add(pid_t pid) {
    common::MutexLock lock(m_mutex);
    if (m_stopping) return;
    if (!m_wake) m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_orphans.push_back(Orphan{pid, open_pidfd(pid)});
    if (m_thread.joinable()) {
      wake_locked();
      return;
    }
    m_thread = std::thread(&Collector::run, this);
  }

 private:
  void wake() {
    common::MutexLock lock(m_mutex);
    wake_locked();
  }
  void wake_locked() REQUIRES(m_mutex) {
    if (!m_wake) return;
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(m_wake.get(), &one, sizeof one);
    (void)ignored;
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds;
      bool without_pidfd = false;
      {
        common::MutexLock lock(m_mutex);
        // Collect whoever has exited; a failure other than "still running"
        // means the child is not ours to wait for any more.
        std::erase_if(m_orphans, [](const Orphan& orphan) {
          int status = 0;
          pid_t got = -1;
          do {
            got = ::waitpid(orphan.pid, &status, WNOHANG);
          } while (got < 0 && errno == EINTR);
          return got != 0;
        });
        if (m_stopping) return;
        fds.push_back({m_wake.get(), POLLIN, 0});
        // Without a wake-up descriptor, new children and the stop are looked for by time.
        without_pidfd = !m_wake;
        for (const auto& orphan : m_orphans) {
          if (orphan.exited) fds.push_back({orphan.exited.get(), POLLIN, 0});
          without_pidfd = without_pidfd || !orphan.exited;
        }
      }
      // The descriptors stay open meanwhile: only this thread closes them, by
      // collecting. With nothing to collect it waits for the next child.
      (void)::poll(fds.data(), fds.size(), without_pidfd ? kCollectPollMs : -1);
      std::uint64_t count = 0;
      ssize_t ignored = ::read(fds.front().fd, &count, sizeof count);
      (void)ignored;
    }
  }

  common::Mutex m_mutex;
  std::vector<Orphan> m_orphans GUARDED_BY(m_mutex);
  common::UniqueFd m_wake GUARDED_BY(m_mutex);
  bool m_stopping GUARDED_BY(m_mutex) = false;
  std::thread m_thread GUARDED_BY(m_mutex);
};

}  // namespace

void collect_when_exited(pid_t pid) {
  static Collector collector;
  collector.add(pid);
}

void wait_for_child_exit(pid_t pid, std::chrono::milliseconds limit) {
  const common::UniqueFd exited = open_pidfd(pid);
  if (!exited) {
    // Without pidfd_open there is nothing to wait on: the whole bound, as a sleep.
    std::this_thread::sleep_for(limit);
    return;
  }
  struct pollfd ready {
    exited.get(), POLLIN, 0
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (::poll(&ready, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) return;
  }
}

}  // namespace velmora::platform
