// Test helpers on 127.0.0.1: listeners on ephemeral ports, a client socket,
// and a tiny HTTP/1.1 server whose replies a test scripts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/unique_fd.hpp"

namespace velmora::testing {

// A TCP listener on 127.0.0.1 (port 0 picks a free one).
common::UniqueFd listen_loopback(std::uint16_t port = 0, int backlog = 16);
std::uint16_t local_port(int fd);
// A blocking connection to 127.0.0.1:port, or an invalid fd.
common::UniqueFd connect_loopback(std::uint16_t port);
// A port on which nothing listens (bound once, then released).
std::uint16_t refused_port();
// Sends everything, then reads until the peer closes or `timeout` passes.
std::string exchange(std::uint16_t port, const std::string& request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A listener whose backlog is full, so new connection attempts get no answer
// and run into their own time-out.
class SilentListener {
 public:
  SilentListener();
  [[nodiscard]] std::uint16_t port() const { return m_port; }

 private:
  common::UniqueFd m_listener;
  std::vector<common::UniqueFd> m_fillers;
  std::uint16_t m_port = 0;
};

struct HttpExchangeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  [[nodiscard]] std::string header(const std::string& lower_name) const;
};

struct HttpScriptedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the connection is held open and never answered.
  bool silent = false;
};

// Serves one connection at a time on its own thread; every request is
// recorded. The destructor stops and joins the thread.
class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpScriptedReply(const HttpExchangeRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::vector<HttpExchangeRequest> requests() const;

 private:
  void run();
  void serve(common::UniqueFd connection);

  Handler m_handler;
  common::UniqueFd m_listener;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<HttpExchangeRequest> m_requests;  // guarded by m_mutex
  std::vector<common::UniqueFd> m_held;         // silent connections, touched only by the thread
  std::thread m_thread;
};

}  // namespace velmora::testing
