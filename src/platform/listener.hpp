// Accepting TCP connections without idle wake-ups, and the threads that serve
// them, owned and joined.
//
// Threads: accept_connections runs on the caller's thread and blocks in poll
// on the listener and a StopSignal, with no time-out. ConnectionThreads::start
// is called from that accept thread; each connection runs on its own thread.
// Shutdown: StopSignal::raise -> the accept loop returns -> the owner calls
// ConnectionThreads::stop, which shuts every open connection's socket down (a
// thread blocked reading or writing it wakes at once) and joins every thread.
#pragma once

#include <expected>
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

// The threads serving one listener's connections.
class ConnectionThreads {
 public:
  using Serve = std::function<void(common::UniqueFd socket)>;

  ConnectionThreads() = default;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  ~ConnectionThreads() { stop(); }

  // Runs serve(socket) on a new thread. When it cannot (no descriptor or no
  // thread to spare, or stop() has begun) the socket is closed and the error
  // carries the errno value of the cause.
  [[nodiscard]] common::Result<void> start(common::UniqueFd socket, Serve serve);

  // Wakes every open connection by shutting its socket down, then joins every
  // thread. A thread busy in a tool call ends when that call does. Later
  // start() calls are refused.
  void stop();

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

// Accepts on `listener` and serves each connection on its own thread in
// `connections`, until `stop` is raised (success) or accepting fails in a way
// that the next attempt would repeat, such as running out of descriptors (the
// error's message is the system error text). A connection that gets no thread
// is closed and reported to `dropped` with the reason.
[[nodiscard]] common::Result<void> accept_connections(int listener, const StopSignal& stop,
                                                      ConnectionThreads& connections,
                                                      const ConnectionThreads::Serve& serve,
                                                      const std::function<void(const std::string& reason)>& dropped);

}  // namespace velmora::platform
