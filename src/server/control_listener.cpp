// The control API's accept loop and request reader: one thread polls the
// listener and every connection whose request has not arrived whole; a
// connection takes a worker only once it has a whole request to run. Running
// out of descriptors is pressure to relieve, never a reason to stop.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <unordered_map>

#include "common/log.hpp"
#include "platform/accept_pressure.hpp"
#include "platform/listener.hpp"
#include "platform/socket_address.hpp"
#include "server/internal/control_request.hpp"
#include "server/internal/http_request.hpp"
#include "server/server.hpp"

namespace velmora::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

auto log() { return common::logger("velmora::server"); }

// Local clients send a request at once; one that has not arrived whole by then
// is slow or stuck and must not hold anything longer.
constexpr auto kRequestDeadline = 5s;
constexpr int kWriteTimeoutMs = 15000;
constexpr std::size_t kReadPiece = 65536;
// Accepts per wake-up, so a flood of connections cannot starve the reads.
constexpr int kAcceptBatch = 64;
// How long accepting rests when no descriptor could be freed at all.
constexpr auto kPressureRest = 100ms;
// Pressure this long after the last is a new episode, logged again.
constexpr auto kPressureEpisode = 30s;

constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kStopKey = 1;
constexpr std::uint64_t kFirstConnectionKey = 2;

// A quarter of the open-file limit: the rest stays for terminals, MCP and the
// files the requests themselves open.
std::size_t connection_cap() { return std::clamp<std::size_t>(platform::open_file_limit() / 4, 16, 16384); }

// Errors of one connection that the next accept does not repeat.
bool is_transient_accept_error(int error) {
  constexpr int kTransient[] = {EINTR,     ECONNABORTED, EPROTO,       EPERM,      ENETDOWN,    ENOPROTOOPT,
                                EHOSTDOWN, ENONET,       EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH, ETIMEDOUT};
  return std::ranges::find(kTransient, error) != std::end(kTransient);
}

// A connection whose request is still arriving.
struct Waiting {
  std::uint64_t key = 0;
  common::UniqueFd socket;
  Clock::time_point deadline;
  RequestAssembler request;
  bool watched = false;  // registered with the poller
};

class ControlListener {
 public:
  ControlListener(int listener, const platform::StopSignal& stop, std::shared_ptr<ServerContext> context)
      : m_listener(listener), m_stop(stop), m_context(std::move(context)), m_cap(connection_cap()) {}

  AcceptLoopEnd run() {
    const AcceptLoopEnd end = poll_until_stopped();
    // Requests still arriving are dropped; those being answered are cut short.
    m_keys.clear();
    m_waiting.clear();
    m_workers.stop();
    return end;
  }

 private:
  AcceptLoopEnd poll_until_stopped() {
    m_poller.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!m_poller || !watch(m_stop.fd(), kStopKey) || !watch(m_listener, kListenerKey)) {
      log()->warn("accept failed: {}", common::last_system_error_text());
      return AcceptLoopEnd::kFailed;
    }
    std::array<epoll_event, 256> events;
    for (;;) {
      const int ready = ::epoll_wait(m_poller.get(), events.data(), static_cast<int>(events.size()), wait_ms());
      if (ready < 0) {
        if (errno == EINTR) continue;
        log()->warn("accept failed: {}", common::last_system_error_text());
        return AcceptLoopEnd::kFailed;
      }
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
        if (key == kStopKey) return AcceptLoopEnd::kStopped;
        if (key == kListenerKey) {
          if (!accept_ready()) return AcceptLoopEnd::kFailed;
          continue;
        }
        read_ready(key);
      }
      answer_overdue();
      resume_accepting();
    }
  }

  bool watch(int fd, std::uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return ::epoll_ctl(m_poller.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  }

  // Until the oldest deadline, or the end of a rest from accepting.
  int wait_ms() const {
    std::optional<Clock::time_point> next;
    if (!m_waiting.empty()) next = m_waiting.front().deadline;
    if (m_resting_until) next = next ? std::min(*next, *m_resting_until) : *m_resting_until;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }

  // False on an accept error that every later attempt would repeat.
  bool accept_ready() {
    for (int i = 0; i < kAcceptBatch; ++i) {
      auto taken = m_acceptor.accept(
          m_listener, [this] { return shed_oldest_idle(); }, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (taken.pressure) note_pressure(taken.error);
      switch (taken.outcome) {
        case platform::AcceptUnderPressure::Outcome::kAccepted:
          admit(std::move(taken.socket));
          continue;
        case platform::AcceptUnderPressure::Outcome::kRefused:
          continue;
        case platform::AcceptUnderPressure::Outcome::kStalled:
          rest_from_accepting();
          return true;
        case platform::AcceptUnderPressure::Outcome::kNone:
          break;
      }
      if (taken.pressure || taken.error == EAGAIN || taken.error == EWOULDBLOCK) return true;
      if (is_transient_accept_error(taken.error)) continue;
      log()->warn("accept failed: {}", common::system_error_text(taken.error));
      return false;
    }
    return true;
  }

  // Out of descriptors: the oldest idle connection makes room for the one
  // waiting, else the acceptor took it only to close it. Logged once an episode.
  void note_pressure(int error) {
    const auto now = Clock::now();
    const bool new_episode = !m_last_pressure || now - *m_last_pressure > kPressureEpisode;
    m_last_pressure = now;
    if (new_episode) {
      log()->warn("out of descriptors ({}): closing the oldest idle connections to make room",
                  common::system_error_text(error));
    }
  }

  // Not even the spare could take the connection: accepting rests a moment
  // instead of spinning on a listener that stays readable.
  void rest_from_accepting() {
    epoll_event event{};
    event.data.u64 = kListenerKey;
    (void)::epoll_ctl(m_poller.get(), EPOLL_CTL_MOD, m_listener, &event);
    m_resting_until = Clock::now() + kPressureRest;
  }

  void resume_accepting() {
    if (!m_resting_until || Clock::now() < *m_resting_until) return;
    m_resting_until.reset();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerKey;
    (void)::epoll_ctl(m_poller.get(), EPOLL_CTL_MOD, m_listener, &event);
  }

  std::size_t open_count() const { return m_waiting.size() + m_serving.load(); }

  // No request is running on a connection still waiting for its bytes: the
  // oldest of them is the one a newcomer may replace.
  bool shed_oldest_idle() {
    if (m_waiting.empty()) return false;
    forget(m_waiting.begin());
    return true;
  }

  void forget(std::list<Waiting>::iterator connection) {
    // Closing the socket takes it out of the poller too.
    m_keys.erase(connection->key);
    m_waiting.erase(connection);
  }

  void admit(common::UniqueFd socket) {
    if (open_count() >= m_cap && !shed_oldest_idle()) return;  // every slot is running a request
    const std::uint64_t key = m_next_key++;
    m_waiting.push_back(Waiting{key, std::move(socket), Clock::now() + kRequestDeadline, {}, false});
    const auto connection = std::prev(m_waiting.end());
    m_keys.emplace(key, connection);
    // A local client has usually sent its request by now: read it before
    // paying for a round through the poller.
    if (read_once(connection)) return;
    connection->watched = watch(connection->socket.get(), key);
    if (!connection->watched) forget(connection);
  }

  void read_ready(std::uint64_t key) {
    const auto found = m_keys.find(key);
    if (found == m_keys.end()) return;  // shed earlier in this round
    (void)read_once(found->second);
  }

  // One read; true when it made the request whole and the connection was handed on.
  bool read_once(std::list<Waiting>::iterator connection) {
    const ssize_t got = ::recv(connection->socket.get(), m_piece.data(), m_piece.size(), 0);
    if (got > 0) {
      connection->request.feed(std::string_view(m_piece.data(), static_cast<std::size_t>(got)));
    } else if (got == 0) {
      connection->request.end_of_stream();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      connection->request.read_failed();
    }
    if (!connection->request.done()) return false;
    hand_over(connection);
    return true;
  }

  void hand_over(std::list<Waiting>::iterator connection) {
    common::UniqueFd socket = std::move(connection->socket);
    auto request = std::make_shared<const common::Result<HttpRequest>>(connection->request.take());
    const bool watched = connection->watched;
    forget(connection);
    if (is_quick_request(*request)) {
      // A reply of a few hundred bytes fits the empty send buffer of a new
      // connection; closing the socket then takes it out of the poller.
      answer_control_request(*request, std::move(socket), m_context);
      return;
    }
    // The socket stays open in a worker: the poller must stop watching it now.
    if (watched) (void)::epoll_ctl(m_poller.get(), EPOLL_CTL_DEL, socket.get(), nullptr);
    // Workers write the reply with the blocking calls the one-request handler uses.
    (void)platform::set_nonblocking(socket.get(), false);
    (void)platform::set_socket_timeouts(socket.get(), kWriteTimeoutMs, kWriteTimeoutMs);
    ++m_serving;
    // Queueing takes a descriptor of its own; under pressure the spare is it.
    const bool short_of_descriptors = m_last_pressure && Clock::now() - *m_last_pressure < kPressureEpisode;
    std::optional<platform::AcceptUnderPressure::SpareOut> lent;
    if (short_of_descriptors) lent.emplace(m_acceptor.lend_spare());
    auto started = m_workers.start(std::move(socket), [this, request, context = m_context](common::UniqueFd served) {
      answer_control_request(*request, std::move(served), context);
      --m_serving;
    });
    lent.reset();
    if (!started) {
      --m_serving;
      log()->warn("HTTP connection dropped: could not queue it: {}", started.error().message);
    }
  }

  // Deadlines run in the order of arrival, so the overdue ones lead the list.
  void answer_overdue() {
    const auto now = Clock::now();
    while (!m_waiting.empty() && m_waiting.front().deadline <= now) {
      const std::string& response = request_timeout_response();
      // A few hundred bytes fit an empty socket buffer; a client that left its full gets none.
      (void)::send(m_waiting.front().socket.get(), response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      forget(m_waiting.begin());
    }
  }

  const int m_listener;
  const platform::StopSignal& m_stop;
  const std::shared_ptr<ServerContext> m_context;
  const std::size_t m_cap;
  common::UniqueFd m_poller;
  platform::AcceptUnderPressure m_acceptor;
  std::optional<Clock::time_point> m_last_pressure;
  std::optional<Clock::time_point> m_resting_until;
  std::list<Waiting> m_waiting;  // oldest first
  std::unordered_map<std::uint64_t, std::list<Waiting>::iterator> m_keys;
  std::uint64_t m_next_key = kFirstConnectionKey;
  std::array<char, kReadPiece> m_piece;
  // Requests being answered; workers count themselves out.
  std::atomic<std::size_t> m_serving{0};
  // Declared last: stopped (joined) before the members its workers use go.
  platform::ConnectionPool m_workers;
};

}  // namespace

AcceptLoopEnd run_control_listener(int listener, const platform::StopSignal& stop,
                                   const std::shared_ptr<ServerContext>& context) {
  // On the heap: the read buffer is large for a thread's stack.
  auto loop = std::make_unique<ControlListener>(listener, stop, context);
  return loop->run();
}

}  // namespace velmora::server
