// Accepting TCP connections without idle wake-ups, and the threads that serve
// them, owned and joined.
//
// Threads: accept_connections runs on the caller's thread and blocks in poll
// on the listener and a StopSignal, with no time-out. ConnectionServer::start
// is called from that accept thread. ConnectionThreads runs each connection on
// its own thread (long-lived connections); ConnectionPool runs them on a
// bounded set of workers that leave when idle (short request-reply ones).
// Shutdown: StopSignal::raise -> the accept loop returns -> the owner calls
// stop(), which shuts every open connection's socket down (a thread blocked
// reading or writing it wakes at once), closes those still waiting, and joins
// every thread.
#pragma once

#include <expected>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "common/mutex.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {

// A one-way switch that a thread blocked in poll sees at once: its descriptor
// turns readable when raised and stays so.
class StopSignal {
 public:
  // The error is the system error text.
  [[nodiscard]] static common::Result<StopSignal> create();

  // Safe to call from any thread, any number of times.
  void raise() const;
  [[nodiscard]] bool raised() const;
  [[nodiscard]] int fd() const { return m_fd.get(); }

 private:
  explicit StopSignal(common::UniqueFd fd) : m_fd(std::move(fd)) {}
  common::UniqueFd m_fd;  // eventfd
};

// The longest accept queue the system grants: /proc/sys/net/core/somaxconn,
// or SOMAXCONN when that cannot be read. A burst of connections then waits in
// the queue instead of being dropped and retried by the clients a second later.
[[nodiscard]] int max_listen_backlog();

// What serves the connections that accept_connections hands over.
class ConnectionServer {
 public:
  using Serve = std::function<void(common::UniqueFd socket)>;

  virtual ~ConnectionServer() = default;

  // Has serve(socket) run. When it cannot (no descriptor or no thread to
  // spare, or stop() has begun) the socket is closed and the error carries the
  // errno value of the cause.
  [[nodiscard]] virtual common::Result<void> start(common::UniqueFd socket, Serve serve) = 0;

  // Wakes every open connection by shutting its socket down, then joins every
  // thread. A thread busy in a tool call ends when that call does. Later
  // start() calls are refused.
  virtual void stop() = 0;
};

// The threads serving one listener's connections, one thread each.
class ConnectionThreads final : public ConnectionServer {
 public:
  ConnectionThreads() = default;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  ~ConnectionThreads() override { stop(); }

  // Runs serve(socket) on a new thread.
  [[nodiscard]] common::Result<void> start(common::UniqueFd socket, Serve serve) override;
  void stop() override;

  [[nodiscard]] std::size_t open_count() const;

 private:
  struct Connection {
    // A duplicate of the served socket, kept open until its thread is done, so
    // stop() never shuts down a descriptor number that was reused meanwhile.
    common::UniqueFd wake_handle;
    std::thread thread;
  };
  void finish(std::list<Connection>::iterator connection);

  mutable common::Mutex m_mutex;
  common::CondVar m_all_done;
  std::list<Connection> m_open GUARDED_BY(m_mutex);
  // The thread that finished last, joined by the next one to finish or by
  // stop(), so finished threads never pile up unjoined.
  std::thread m_finished GUARDED_BY(m_mutex);
  bool m_stopping GUARDED_BY(m_mutex) = false;
};

// At most `max_workers` threads serving connections in the order accepted; the
// rest wait their turn, up to `max_waiting` of them (beyond that a connection
// is refused). A worker idle for `idle_exit` leaves; the last one to leave
// gives the memory freed since back to the system, so a burst of connections
// leaves no threads and no grown heap behind.
class ConnectionPool final : public ConnectionServer {
 public:
  struct Limits {
    std::size_t max_workers = 64;
    std::size_t max_waiting = 1024;
    std::chrono::milliseconds idle_exit{2000};
  };

  ConnectionPool() : ConnectionPool(Limits{}) {}
  explicit ConnectionPool(Limits limits) : m_limits(limits) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool() override { stop(); }

  // Queues serve(socket) for the next free worker, starting one when none is
  // free and the limit allows.
  [[nodiscard]] common::Result<void> start(common::UniqueFd socket, Serve serve) override;
  // Waiting connections are closed unserved.
  void stop() override;

  [[nodiscard]] std::size_t worker_count() const;
  [[nodiscard]] std::size_t serving_count() const;
  [[nodiscard]] std::size_t waiting_count() const;

 private:
  struct Waiting {
    common::UniqueFd socket;
    Serve serve;
  };
  using Worker = std::list<std::thread>::iterator;
  void work(Worker self);

  const Limits m_limits;
  mutable common::Mutex m_mutex;
  common::CondVar m_work;
  common::CondVar m_all_done;
  std::deque<Waiting> m_waiting GUARDED_BY(m_mutex);
  // Duplicates of the sockets being served, for stop() to shut down (as in
  // ConnectionThreads, never a descriptor number reused meanwhile).
  std::list<common::UniqueFd> m_serving GUARDED_BY(m_mutex);
  std::list<std::thread> m_workers GUARDED_BY(m_mutex);
  std::size_t m_idle GUARDED_BY(m_mutex) = 0;
  std::thread m_finished GUARDED_BY(m_mutex);
  bool m_stopping GUARDED_BY(m_mutex) = false;
};

// Accepts on `listener` and hands each connection to `connections`, until `stop` is raised (success) or accepting fails
// in a way that the next attempt would repeat, such as running out of descriptors (the error's message is the system
// error text). A connection that is not taken is closed and reported to `dropped` with the reason.
[[nodiscard]] common::Result<void> accept_connections(int listener, const StopSignal& stop,
                                                      ConnectionServer& connections,
                                                      const ConnectionServer::Serve& serve,
                                                      const std::function<void(const std::string& reason)>& dropped);

}  // namespace velmora::platform
