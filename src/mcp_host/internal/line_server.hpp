// The MCP endpoint's connections after the listener: one poller reads every
// connection that waits for its next line; a connection holding a whole line
// goes to one of a bounded set of workers, which runs its lines and hands it back.
//
// Threads: the poller (started by start(), joined by stop()) accepts, reads,
// sheds and closes; it starts workers as lines arrive (at most max_workers, each
// leaving after 2 s without work). Only the poller touches a waiting connection
// and the line budget; only the worker that took a connection touches it until
// it is handed back. stop(): the stop signal ends the poller's loop; the poller
// then shuts down the sockets of connections in a worker, waits for the workers,
// closes every connection (closing its AI session) and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/accept_pressure.hpp"
#include "platform/listener.hpp"

namespace velmora::mcp_host::internal {

enum class LineEnd { kGoOn, kClose };

// One received line of a connection (line feed removed): checked, handled and
// answered on `socket`; kClose when the connection must end.
[[nodiscard]] LineEnd run_mcp_line(const SharedState& state, std::optional<std::string>& session, std::string_view line,
                                   int socket);

class LineServer {
 public:
  // Takes the bound, non-blocking listener and starts the poller.
  [[nodiscard]] static common::Result<std::unique_ptr<LineServer>> start(common::UniqueFd listener, SharedState state,
                                                                         McpConnectionTimeouts timeouts,
                                                                         McpEndpointLimits limits);
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;
  ~LineServer();

  void stop();

  // Bytes the connections' unfinished lines hold against the budget now.
  [[nodiscard]] std::size_t held_line_bytes() const { return m_held.load(); }

  struct Connection;

 private:
  using Clock = std::chrono::steady_clock;

  LineServer(common::UniqueFd listener, common::UniqueFd epoll, common::UniqueFd wake, platform::StopSignal stop,
             SharedState state, McpConnectionTimeouts timeouts, McpEndpointLimits limits);

  // Poller side.
  void poll_loop();
  int next_timeout_ms() const;
  void accept_waiting();
  void admit(common::UniqueFd socket);
  void on_readable(Connection& connection);
  void examine(Connection& connection);
  void end_input(Connection& connection);
  [[nodiscard]] bool make_room(Connection& connection, std::size_t size);
  [[nodiscard]] bool admit_charge(Connection& connection, std::size_t extra);
  void dispatch(Connection& connection);
  void on_returned(Connection& connection);
  void settle(Connection& connection);
  [[nodiscard]] bool shed_oldest_idle();
  enum class Farewell { kNone, kParseError };
  void close(Connection& connection, Farewell farewell);
  void expire_idle();
  void pause_listener(bool paused);
  void shut_down();

  // Worker side.
  void work(std::list<std::thread>::iterator self);
  void serve_lines(Connection& connection);

  const SharedState m_state;
  const McpConnectionTimeouts m_timeouts;
  const McpEndpointLimits m_limits;
  common::UniqueFd m_listener;
  common::UniqueFd m_epoll;
  common::UniqueFd m_wake;  // eventfd: a worker handed a connection back
  platform::StopSignal m_stop;
  std::thread m_poller;

  // Poller only.
  platform::AcceptUnderPressure m_acceptor;
  std::list<Connection> m_connections;
  std::list<Connection> m_closed;      // freed after the batch of events that may still name them
  std::list<Connection*> m_waiting;    // connections in the poller, the one idle longest first
  std::atomic<std::size_t> m_held{0};  // bytes charged to the line budget; written by the poller only
  bool m_short_of_descriptors = false;
  bool m_at_connection_limit = false;
  std::optional<Clock::time_point> m_listener_paused_until;
  std::vector<char> m_scratch;

  // Shared between the poller and the workers.
  common::Mutex m_mutex;
  common::CondVar m_work;
  common::CondVar m_all_done;
  std::deque<Connection*> m_queue GUARDED_BY(m_mutex);
  std::vector<Connection*> m_returned GUARDED_BY(m_mutex);
  std::list<std::thread> m_workers GUARDED_BY(m_mutex);
  std::thread m_finished GUARDED_BY(m_mutex);
  std::size_t m_idle GUARDED_BY(m_mutex) = 0;
  bool m_stopping GUARDED_BY(m_mutex) = false;
};

}  // namespace velmora::mcp_host::internal
