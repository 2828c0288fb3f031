// Accept loops that sleep until a connection or a stop arrives, and the
// registry of connection threads that a stop wakes and joins.
#include "platform/listener.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

#include "common/error.hpp"

namespace velmora::platform {
namespace {

// Never shown to a client: the listeners log the message.
constexpr std::string_view kAcceptFailed = common::codes::kNetworkUnavailable;

// Errors after which the next accept can still succeed.
bool is_transient_accept_error(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

}  // namespace

int max_listen_backlog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  std::string text;
  int value = 0;
  if (std::getline(file, text)) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && value > 0) return value;
  }
  return SOMAXCONN;
}

common::Result<StopSignal> StopSignal::create() {
  common::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return common::fail_from_errno(common::codes::kNetworkUnavailable);
  return StopSignal(std::move(fd));
}

void StopSignal::raise() const {
  // Never read back: the counter stays above zero, so the descriptor stays readable.
  const std::uint64_t one = 1;
  (void)!::write(m_fd.get(), &one, sizeof one);
}

bool StopSignal::raised() const {
  pollfd ready{m_fd.get(), POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

common::Result<void> accept_connections(int listener, const StopSignal& stop, ConnectionServer& connections,
                                        const ConnectionServer::Serve& serve,
                                        const std::function<void(const std::string&)>& dropped) {
  for (;;) {
    pollfd ready[2] = {{stop.fd(), POLLIN, 0}, {listener, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return common::fail_from_errno(kAcceptFailed);
    }
    if (ready[0].revents != 0) return {};
    if (ready[1].revents == 0) continue;
    // Without SOCK_NONBLOCK the accepted socket is blocking, whatever the listener is.
    common::UniqueFd socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) {
      if (is_transient_accept_error(errno)) continue;
      return common::fail_from_errno(kAcceptFailed);
    }
    auto started = connections.start(std::move(socket), serve);
    if (started) continue;
    // Out of descriptors, as accept itself would soon be: the same hard failure.
    const int cause = started.error().os_error;
    if (cause == EMFILE || cause == ENFILE) return std::unexpected(std::move(started.error()));
    dropped(started.error().message);
  }
}

common::Result<void> ConnectionThreads::start(common::UniqueFd socket, Serve serve) {
  common::UniqueFd wake_handle(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!wake_handle) return common::fail_from_errno(kAcceptFailed);
  common::MutexLock lock(m_mutex);
  if (m_stopping) return std::unexpected(common::from_errno(kAcceptFailed, ECANCELED));
  const auto connection = m_open.emplace(m_open.end());
  connection->wake_handle = std::move(wake_handle);
  try {
    // The new thread's finish() waits for this lock, so the handle is stored first.
    connection->thread =
        std::thread([this, connection, socket = std::move(socket), serve = std::move(serve)]() mutable {
          serve(std::move(socket));
          finish(connection);
        });
  } catch (const std::system_error& error) {
    m_open.erase(connection);
    return std::unexpected(common::from_errno(kAcceptFailed, error.code().value()));
  }
  return {};
}

void ConnectionThreads::finish(std::list<Connection>::iterator connection) {
  std::thread previous;
  {
    common::MutexLock lock(m_mutex);
    // The served socket was closed by serve(); this last descriptor releases it.
    connection->wake_handle.reset();
    previous = std::exchange(m_finished, std::move(connection->thread));
    m_open.erase(connection);
    // Notified under the lock: once it is released, stop() may return and the
    // registry may be gone.
    if (m_open.empty()) m_all_done.notify_all();
  }
  if (previous.joinable()) previous.join();
}

void ConnectionThreads::stop() {
  common::MutexLock lock(m_mutex);
  m_stopping = true;
  for (const Connection& connection : m_open) ::shutdown(connection.wake_handle.get(), SHUT_RDWR);
  m_all_done.wait(lock, [&]() REQUIRES(m_mutex) { return m_open.empty(); });
  std::thread last = std::move(m_finished);
  lock.unlock();
  // Each finished thread joined the one before it; joining the last joins them all.
  if (last.joinable()) last.join();
}

std::size_t ConnectionThreads::open_count() const {
  common::MutexLock lock(m_mutex);
  return m_open.size();
}

common::Result<void> ConnectionPool::start(common::UniqueFd socket, Serve serve) {
  common::MutexLock lock(m_mutex);
  if (m_stopping) return std::unexpected(common::from_errno(kAcceptFailed, ECANCELED));
  if (m_waiting.size() >= m_limits.max_waiting) return std::unexpected(common::from_errno(kAcceptFailed, EAGAIN));
  m_waiting.push_back({std::move(socket), std::move(serve)});
  // Waiting workers outnumbering the queue will each take one.
  if (m_idle >= m_waiting.size() || m_workers.size() >= m_limits.max_workers) {
    m_work.notify_one();
    return {};
  }
  const auto worker = m_workers.emplace(m_workers.end());
  try {
    // The new worker's first lock waits for this one, so its handle is stored first.
    *worker = std::thread([this, worker] { work(worker); });
  } catch (const std::system_error& error) {
    m_workers.erase(worker);
    // Served by a worker already running, if there is one.
    if (!m_workers.empty()) return {};
    m_waiting.pop_back();
    return std::unexpected(common::from_errno(kAcceptFailed, error.code().value()));
  }
  return {};
}

void ConnectionPool::work(Worker self) {
  common::MutexLock lock(m_mutex);
  for (;;) {
    if (m_stopping) break;
    if (m_waiting.empty()) {
      ++m_idle;
      const bool woken = m_work.wait_for(lock, m_limits.idle_exit,
                                         [&]() REQUIRES(m_mutex) { return m_stopping || !m_waiting.empty(); });
      --m_idle;
      if (!woken) break;
      continue;
    }
    Waiting next = std::move(m_waiting.front());
    m_waiting.pop_front();
    common::UniqueFd wake_handle(::fcntl(next.socket.get(), F_DUPFD_CLOEXEC, 0));
    // Without a handle for stop() the connection is not served: closed at once.
    if (!wake_handle) continue;
    const auto serving = m_serving.insert(m_serving.end(), std::move(wake_handle));
    lock.unlock();
    next.serve(std::move(next.socket));
    // Whatever the serve function kept alive goes before the lock is taken again.
    next.serve = nullptr;
    lock.lock();
    m_serving.erase(serving);
  }
  std::thread previous = std::exchange(m_finished, std::move(*self));
  m_workers.erase(self);
  const bool last = m_workers.empty();
  if (last) m_all_done.notify_all();
  const bool trim = last && !m_stopping;
  lock.unlock();
  if (previous.joinable()) previous.join();
  // The burst is over: the heap it grew, in every thread's arena, goes back.
  if (trim) ::malloc_trim(0);
}

void ConnectionPool::stop() {
  std::deque<Waiting> unserved;
  common::MutexLock lock(m_mutex);
  m_stopping = true;
  unserved.swap(m_waiting);
  for (const auto& socket : m_serving) ::shutdown(socket.get(), SHUT_RDWR);
  m_work.notify_all();
  m_all_done.wait(lock, [&]() REQUIRES(m_mutex) { return m_workers.empty(); });
  std::thread last = std::move(m_finished);
  lock.unlock();
  // Each leaving worker joined the one before it; joining the last joins them all.
  if (last.joinable()) last.join();
}

std::size_t ConnectionPool::worker_count() const {
  common::MutexLock lock(m_mutex);
  return m_workers.size();
}

std::size_t ConnectionPool::serving_count() const {
  common::MutexLock lock(m_mutex);
  return m_serving.size();
}

std::size_t ConnectionPool::waiting_count() const {
  common::MutexLock lock(m_mutex);
  return m_waiting.size();
}

}  // namespace velmora::platform
