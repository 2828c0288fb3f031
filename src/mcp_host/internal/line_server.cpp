// The poller and the workers of the MCP endpoint: accepting under pressure,
// reading lines without a thread each, a fair line budget, idle shedding.
#include "mcp_host/internal/line_server.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "control/gate.hpp"
#include "platform/free_memory.hpp"
#include "platform/peer_uid.hpp"
#include "platform/socket_address.hpp"

namespace velmora::mcp_host::internal {

struct LineServer::Connection {
  common::UniqueFd socket;
  std::string buffer;       // received bytes not yet run
  std::size_t scanned = 0;  // leading bytes of buffer known to hold no line feed
  std::size_t charged = 0;  // of buffer's capacity, charged to the line budget
  std::optional<std::string> session;
  enum class End { kOpen, kEof, kError } end = End::kOpen;
  bool busy = false;         // in a worker's hands, or queued for one
  bool close_after = false;  // set by the worker: the connection is done
  bool served = false;       // set by the worker: a whole line of it has run
  bool closed = false;
  Clock::time_point last_active;
  std::list<Connection>::iterator self;
  std::list<Connection*>::iterator idle_position;  // valid while not busy
};

namespace {

auto log() { return common::logger("velmora::mcp_host"); }

// epoll tags of the descriptors that are not connections (never a valid pointer).
constexpr std::uint64_t kStopTag = 1;
constexpr std::uint64_t kWakeTag = 2;
constexpr std::uint64_t kListenerTag = 3;

constexpr std::size_t kReadBlock = 64 * 1024;
// A connection's buffer up to this size is not charged: ordinary messages.
constexpr std::size_t kFreeBytes = 16 * 1024;
constexpr int kAcceptsPerWake = 64;
constexpr auto kListenerBackOff = std::chrono::milliseconds(100);
constexpr auto kWorkerIdleExit = std::chrono::seconds(2);

std::size_t charge_for(std::size_t capacity) { return capacity > kFreeBytes ? capacity - kFreeBytes : 0; }

// Frees the string's memory: assigning an empty string would keep it.
void release(std::string& text) { std::string().swap(text); }

// Another user's process may reach the loopback port; only our own user and root
// may drive our terminals.
bool peer_may_connect(int fd, platform::AcceptUnderPressure& acceptor) {
  auto owner = platform::tcp_peer_uid(fd);
  if (!owner && acceptor.has_spare()) {
    // The lookup needs a descriptor of its own, and the connection may have
    // taken the last one.
    const auto lent = acceptor.lend_spare();
    owner = platform::tcp_peer_uid(fd);
  }
  if (!owner) {
    log()->warn("MCP connection refused: the owner of the connecting process is unknown");
    return false;
  }
  if (platform::is_own_user_or_root(*owner)) return true;
  log()->warn("MCP connection refused: it comes from another user (uid {})", *owner);
  return false;
}

std::size_t default_connection_limit() { return std::clamp<std::size_t>(platform::open_file_limit() / 4, 64, 1024); }

}  // namespace

common::Result<std::unique_ptr<LineServer>> LineServer::start(common::UniqueFd listener, SharedState state,
                                                              McpConnectionTimeouts timeouts,
                                                              McpEndpointLimits limits) {
  using common::codes::kServerUnavailable;
  common::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return common::fail_from_errno(kServerUnavailable);
  common::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return common::fail_from_errno(kServerUnavailable);
  VELMORA_TRY_ASSIGN(stop, platform::StopSignal::create());
  for (const auto& [fd, tag] :
       {std::pair{stop.fd(), kStopTag}, std::pair{wake.get(), kWakeTag}, std::pair{listener.get(), kListenerTag}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) return common::fail_from_errno(kServerUnavailable);
  }
  if (limits.max_connections == 0) limits.max_connections = default_connection_limit();
  limits.max_workers = std::max<std::size_t>(limits.max_workers, 1);
  std::unique_ptr<LineServer> server(new LineServer(std::move(listener), std::move(epoll), std::move(wake),
                                                    std::move(stop), std::move(state), timeouts, limits));
  try {
    server->m_poller = std::thread([raw = server.get()] { raw->poll_loop(); });
  } catch (const std::system_error& error) {
    return common::fail(kServerUnavailable, fmt::format("could not start the MCP thread: {}", error.what()));
  }
  return server;
}

LineServer::LineServer(common::UniqueFd listener, common::UniqueFd epoll, common::UniqueFd wake,
                       platform::StopSignal stop, SharedState state, McpConnectionTimeouts timeouts,
                       McpEndpointLimits limits)
    : m_state(std::move(state)),
      m_timeouts(timeouts),
      m_limits(limits),
      m_listener(std::move(listener)),
      m_epoll(std::move(epoll)),
      m_wake(std::move(wake)),
      m_stop(std::move(stop)),
      m_scratch(kReadBlock) {}

LineServer::~LineServer() { stop(); }

void LineServer::stop() {
  m_stop.raise();
  if (m_poller.joinable()) m_poller.join();
}

void LineServer::poll_loop() {
  epoll_event events[128];
  for (;;) {
    const int ready = ::epoll_wait(m_epoll.get(), events, static_cast<int>(std::size(events)), next_timeout_ms());
    if (ready < 0 && errno != EINTR) {
      log()->warn("MCP poll failed: {}", std::system_category().message(errno));
      std::this_thread::sleep_for(kListenerBackOff);
    }
    bool stopping = false;
    for (int i = 0; i < std::max(ready, 0); ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kStopTag) {
        stopping = true;
      } else if (tag == kWakeTag) {
        std::uint64_t count = 0;
        (void)!::read(m_wake.get(), &count, sizeof count);
        std::vector<Connection*> returned;
        {
          common::MutexLock lock(m_mutex);
          returned.swap(m_returned);
        }
        for (Connection* connection : returned) on_returned(*connection);
      } else if (tag == kListenerTag) {
        accept_waiting();
      } else {
        on_readable(*reinterpret_cast<Connection*>(tag));
      }
    }
    m_closed.clear();
    if (stopping) break;
    expire_idle();
    if (m_listener_paused_until && Clock::now() >= *m_listener_paused_until) pause_listener(false);
  }
  shut_down();
}

int LineServer::next_timeout_ms() const {
  std::optional<Clock::time_point> next = m_listener_paused_until;
  if (!m_waiting.empty()) {
    const auto expiry = m_waiting.front()->last_active + m_timeouts.read;
    if (!next || expiry < *next) next = expiry;
  }
  if (!next) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60 * 1000));
}

void LineServer::accept_waiting() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    auto taken = m_acceptor.accept(m_listener.get(), [this] { return shed_oldest_idle(); });
    if (taken.pressure && !m_short_of_descriptors) {
      m_short_of_descriptors = true;
      log()->warn("MCP is out of descriptors or memory: closing the connections idle longest to take new ones");
    }
    switch (taken.outcome) {
      case platform::AcceptUnderPressure::Outcome::kNone:
        return;
      case platform::AcceptUnderPressure::Outcome::kStalled:
        pause_listener(true);
        return;
      case platform::AcceptUnderPressure::Outcome::kRefused:
        continue;
      case platform::AcceptUnderPressure::Outcome::kAccepted:
        break;
    }
    if (!taken.pressure) m_short_of_descriptors = false;
    admit(std::move(taken.socket));
  }
}

void LineServer::admit(common::UniqueFd socket) {
  if (!peer_may_connect(socket.get(), m_acceptor)) return;
  if (m_connections.size() >= m_limits.max_connections) {
    if (!m_at_connection_limit) {
      m_at_connection_limit = true;
      log()->warn("MCP has {} connections, its limit: closing the one idle longest for each new one",
                  m_connections.size());
    }
    // Every connection is running a call: the newcomer is the one turned away.
    if (!shed_oldest_idle()) return;
  } else if (m_connections.size() + 1 < m_limits.max_connections) {
    m_at_connection_limit = false;
  }
  (void)platform::set_socket_timeouts(socket.get(), static_cast<int>(m_timeouts.read.count()),
                                      static_cast<int>(m_timeouts.write.count()));
  Connection& connection = m_connections.emplace_back();
  connection.self = std::prev(m_connections.end());
  connection.socket = std::move(socket);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = reinterpret_cast<std::uint64_t>(&connection);
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, connection.socket.get(), &event) != 0) {
    m_connections.erase(connection.self);
    return;
  }
  connection.last_active = Clock::now();
  connection.idle_position = m_waiting.insert(m_waiting.end(), &connection);
}

void LineServer::on_readable(Connection& connection) {
  // An event of this batch may name a connection closed or handed on earlier in it.
  if (connection.closed || connection.busy) return;
  const ssize_t got = ::recv(connection.socket.get(), m_scratch.data(), m_scratch.size(), MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    connection.end = Connection::End::kError;
    end_input(connection);
    return;
  }
  if (got == 0) {
    connection.end = Connection::End::kEof;
    end_input(connection);
    return;
  }
  if (!make_room(connection, connection.buffer.size() + static_cast<std::size_t>(got))) {
    close(connection, Farewell::kParseError);
    return;
  }
  connection.buffer.append(m_scratch.data(), static_cast<std::size_t>(got));
  connection.last_active = Clock::now();
  m_waiting.splice(m_waiting.end(), m_waiting, connection.idle_position);
  examine(connection);
}

void LineServer::examine(Connection& connection) {
  const auto feed = connection.buffer.find('\n', connection.scanned);
  if (feed == std::string::npos) {
    connection.scanned = connection.buffer.size();
    if (connection.buffer.size() > kMaxMcpLine) close(connection, Farewell::kParseError);
    return;
  }
  if (feed > kMaxMcpLine) {
    close(connection, Farewell::kParseError);
    return;
  }
  dispatch(connection);
}

void LineServer::end_input(Connection& connection) {
  // Whole lines received before a failed read still run; after the end of the
  // stream an unended last line counts as well.
  const bool eof = connection.end == Connection::End::kEof;
  const bool work_left = eof ? !connection.buffer.empty() : connection.buffer.find('\n') != std::string::npos;
  if (work_left) {
    dispatch(connection);
  } else {
    close(connection, Farewell::kNone);
  }
}

bool LineServer::make_room(Connection& connection, std::size_t size) {
  std::string& buffer = connection.buffer;
  if (size <= buffer.capacity()) return true;
  const std::size_t old_capacity = buffer.capacity();
  const std::size_t capacity = std::min(std::max(size, old_capacity * 2), std::max(size, kMaxMcpLine + kReadBlock));
  const std::size_t charge = charge_for(capacity);
  if (charge > connection.charged) {
    if (!admit_charge(connection, charge - connection.charged)) return false;
    m_held.fetch_add(charge - connection.charged);
    connection.charged = charge;
  }
  buffer.reserve(capacity);
  // The allocator would keep the block just left for later; as a line grows
  // those add up to as much again as the line.
  if (old_capacity > kFreeBytes) platform::release_free_memory();
  return true;
}

bool LineServer::admit_charge(Connection& asking, std::size_t extra) {
  const std::size_t limit = m_limits.held_bytes;
  const std::size_t after = asking.charged + extra;
  while (m_held.load() + extra > limit) {
    std::size_t holders = asking.charged == 0 ? 1 : 0;
    for (const Connection& other : m_connections) holders += other.charged > 0 ? 1 : 0;
    const std::size_t fair_share = std::max(std::min(m_limits.fair_share_floor, limit), limit / holders);
    // Only a connection in the poller's hands can be closed from here.
    Connection* largest = nullptr;     // holding the most past its share
    Connection* stranger = nullptr;    // holding the most of those never served a whole line
    Connection* any_holder = nullptr;  // holding the most
    const auto more = [](Connection* best, const Connection& other) {
      return best == nullptr || other.charged > best->charged;
    };
    for (Connection& other : m_connections) {
      if (other.charged == 0 || &other == &asking || other.busy) continue;
      if (other.charged > fair_share && more(largest, other)) largest = &other;
      if (!other.served && more(stranger, other)) stranger = &other;
      if (more(any_holder, other)) any_holder = &other;
    }
    Connection* victim = nullptr;
    if (after > fair_share) {
      // Past its own share, the asker gives way only to one holding more.
      if (largest != nullptr && largest->charged > after) victim = largest;
    } else if (largest != nullptr) {
      victim = largest;
    } else {
      // Every holder is within its share (more of them than the floor
      // allows): a client that has had lines served before is kept over one
      // that has sent nothing whole yet.
      victim = stranger != nullptr ? stranger : any_holder;
    }
    if (victim == nullptr) return false;
    log()->warn("MCP connection closed: its unfinished line held {} bytes while lines passed {} bytes", victim->charged,
                limit);
    close(*victim, Farewell::kParseError);
  }
  return true;
}

void LineServer::dispatch(Connection& connection) {
  connection.busy = true;
  (void)::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, connection.socket.get(), nullptr);
  m_waiting.erase(connection.idle_position);
  common::MutexLock lock(m_mutex);
  m_queue.push_back(&connection);
  // Idle workers outnumbering the queue will each take one.
  if (m_idle >= m_queue.size() || m_workers.size() >= m_limits.max_workers) {
    m_work.notify_one();
    return;
  }
  const auto worker = m_workers.emplace(m_workers.end());
  try {
    // The new worker's first lock waits for this one, so its handle is stored first.
    *worker = std::thread([this, worker] { work(worker); });
  } catch (const std::system_error& error) {
    m_workers.erase(worker);
    // Served by a worker already running, if there is one.
    if (!m_workers.empty()) return;
    m_queue.pop_back();
    lock.unlock();
    log()->warn("MCP connection dropped: could not start a thread for it: {}", error.what());
    connection.busy = false;
    connection.idle_position = m_waiting.insert(m_waiting.end(), &connection);
    close(connection, Farewell::kNone);
  }
}

void LineServer::work(std::list<std::thread>::iterator self) {
  common::MutexLock lock(m_mutex);
  for (;;) {
    if (m_stopping) break;
    if (m_queue.empty()) {
      ++m_idle;
      const bool woken =
          m_work.wait_for(lock, kWorkerIdleExit, [&]() REQUIRES(m_mutex) { return m_stopping || !m_queue.empty(); });
      --m_idle;
      if (!woken) break;
      continue;
    }
    Connection* connection = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    serve_lines(*connection);
    lock.lock();
    m_returned.push_back(connection);
    const std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);
  }
  std::thread previous = std::exchange(m_finished, std::move(*self));
  m_workers.erase(self);
  const bool last = m_workers.empty();
  if (last) m_all_done.notify_all();
  const bool trim = last && !m_stopping;
  lock.unlock();
  if (previous.joinable()) previous.join();
  // The burst is over: what its calls grew, in every thread's arena, goes back.
  if (trim) platform::release_free_memory();
}

void LineServer::serve_lines(Connection& connection) {
  const std::string& buffer = connection.buffer;
  std::size_t start = 0;
  for (;;) {
    const auto feed = buffer.find('\n', start);
    std::string_view line;
    if (feed == std::string::npos) {
      if (connection.end != Connection::End::kEof || start == buffer.size()) break;
      line = std::string_view(buffer).substr(start);
      start = buffer.size();
    } else {
      if (feed - start > kMaxMcpLine) {
        (void)platform::send_all(connection.socket.get(), parse_error_reply());
        connection.close_after = true;
        break;
      }
      line = std::string_view(buffer).substr(start, feed - start);
      start = feed + 1;
    }
    connection.served = true;
    if (run_mcp_line(m_state, connection.session, line, connection.socket.get()) == LineEnd::kClose) {
      connection.close_after = true;
      break;
    }
  }
  connection.buffer.erase(0, start);
  connection.scanned = 0;
  if (connection.end != Connection::End::kOpen) connection.close_after = true;
}

void LineServer::on_returned(Connection& connection) {
  connection.busy = false;
  connection.idle_position = m_waiting.insert(m_waiting.end(), &connection);
  if (connection.close_after) {
    close(connection, Farewell::kNone);
    return;
  }
  settle(connection);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = reinterpret_cast<std::uint64_t>(&connection);
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, connection.socket.get(), &event) != 0) {
    close(connection, Farewell::kNone);
    return;
  }
  connection.last_active = Clock::now();
  examine(connection);
}

void LineServer::settle(Connection& connection) {
  std::string& buffer = connection.buffer;
  if (buffer.empty()) {
    release(buffer);
  } else if (buffer.capacity() > kFreeBytes && buffer.size() <= buffer.capacity() / 4) {
    buffer.shrink_to_fit();
  }
  const std::size_t charge = charge_for(buffer.capacity());
  if (charge >= connection.charged) return;
  m_held.fetch_sub(connection.charged - charge);
  connection.charged = charge;
  platform::release_free_memory();
}

bool LineServer::shed_oldest_idle() {
  if (m_waiting.empty()) return false;
  close(*m_waiting.front(), Farewell::kNone);
  return true;
}

void LineServer::close(Connection& connection, Farewell farewell) {
  if (farewell == Farewell::kParseError) {
    const std::string reply = parse_error_reply();
    (void)!::send(connection.socket.get(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  m_waiting.erase(connection.idle_position);
  // A shell started meanwhile may still hold the socket until its exec; the
  // poller must hear nothing more of this connection, which is freed soon.
  (void)::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, connection.socket.get(), nullptr);
  connection.socket.reset();
  const bool held = connection.charged > 0;
  m_held.fetch_sub(connection.charged);
  connection.charged = 0;
  release(connection.buffer);
  if (connection.session) control::close_ai_session(*m_state, *connection.session);
  connection.closed = true;
  m_closed.splice(m_closed.end(), m_connections, connection.self);
  if (held) platform::release_free_memory();
}

void LineServer::expire_idle() {
  const auto now = Clock::now();
  while (!m_waiting.empty() && m_waiting.front()->last_active + m_timeouts.read <= now) {
    close(*m_waiting.front(), Farewell::kNone);
  }
  m_closed.clear();
}

void LineServer::pause_listener(bool paused) {
  epoll_event event{};
  event.events = paused ? 0u : static_cast<std::uint32_t>(EPOLLIN);
  event.data.u64 = kListenerTag;
  (void)::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, m_listener.get(), &event);
  m_listener_paused_until = paused ? std::optional(Clock::now() + kListenerBackOff) : std::nullopt;
}

void LineServer::shut_down() {
  std::deque<Connection*> unserved;
  std::vector<Connection*> returned;
  {
    common::MutexLock lock(m_mutex);
    m_stopping = true;
    unserved.swap(m_queue);
    // A worker blocked writing to its connection wakes at once.
    for (Connection& connection : m_connections) {
      if (connection.busy) ::shutdown(connection.socket.get(), SHUT_RDWR);
    }
    m_work.notify_all();
    m_all_done.wait(lock, [&]() REQUIRES(m_mutex) { return m_workers.empty(); });
    std::thread last = std::move(m_finished);
    returned.swap(m_returned);
    lock.unlock();
    // Each leaving worker joined the one before it; joining the last joins them all.
    if (last.joinable()) last.join();
  }
  for (Connection& connection : m_connections) {
    if (connection.busy) {
      connection.busy = false;
      connection.idle_position = m_waiting.insert(m_waiting.end(), &connection);
    }
  }
  while (!m_connections.empty()) close(m_connections.front(), Farewell::kNone);
  m_closed.clear();
}

}  // namespace velmora::mcp_host::internal
