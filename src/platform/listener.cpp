// Accept loops that sleep until a connection or a stop arrives, and the
// registry of connection threads that a stop wakes and joins.
#include "platform/listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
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

common::Result<void> accept_connections(int listener, const StopSignal& stop, ConnectionThreads& connections,
                                        const ConnectionThreads::Serve& serve,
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

}  // namespace velmora::platform
