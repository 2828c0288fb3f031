// Helpers for driving the real `velmora` binary against the MCP port: a child
// whose standard input stays open until the test closes it, and a scripted
// peer that takes one connection on a fixed loopback port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "support/loopback.hpp"
#include "support/spawn.hpp"

namespace velmora::testing {

// A running program with piped standard streams; killed if still running at the end.
class PipedChild {
 public:
  PipedChild(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : m_child(spawn_child(program, args, env)) {}

  [[nodiscard]] bool started() const { return m_child.started(); }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(m_child.in().get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_stdin() { m_child.in().reset(); }

  // The next line of standard output with its line feed; none at its end or after 20 s.
  std::optional<std::string> read_line(int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (const auto feed = m_out_buffer.find('\n'); feed != std::string::npos) {
        std::string line = m_out_buffer.substr(0, feed + 1);
        m_out_buffer.erase(0, feed + 1);
        return line;
      }
      if (!fill(m_child.out().get(), m_out_buffer, deadline)) return std::nullopt;
    }
  }

  // The exit status once the program ends, or none when it runs past the timeout.
  std::optional<int> wait(int timeout_ms = 20000) { return m_child.wait_for(std::chrono::milliseconds(timeout_ms)); }

  // Whatever is left on standard output and everything on standard error (after the end).
  std::string rest_of_stdout() {
    drain(m_child.out().get(), m_out_buffer);
    return std::exchange(m_out_buffer, {});
  }
  std::string all_of_stderr() {
    std::string err;
    drain(m_child.err().get(), err);
    return err;
  }

 private:
  static bool fill(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
  static void drain(int fd, std::string& into) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fill(fd, into, deadline)) {
    }
  }

  Child m_child;
  std::string m_out_buffer;
};

// Reads one line (without its line feed) from a socket, up to 20 s.
inline std::optional<std::string> read_socket_line(int fd, std::string& buffer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (const auto feed = buffer.find('\n'); feed != std::string::npos) {
      std::string line = buffer.substr(0, feed);
      buffer.erase(0, feed + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

inline void send_text(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Listens on 127.0.0.1:port and runs `script` on the first connection, on its own
// thread. Counts every connection attempt it accepts within its life.
class ScriptedPeer {
 public:
  using Script = std::function<void(int fd)>;

  ScriptedPeer(std::uint16_t port, Script script) : m_listener(listen_loopback(port)) {
    if (!m_listener) return;
    ::fcntl(m_listener.get(), F_SETFL, O_NONBLOCK);
    m_thread = std::thread([this, script = std::move(script)] { run(script); });
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

  [[nodiscard]] bool listening() const { return m_listener.valid(); }
  [[nodiscard]] int accepted() const { return m_accepted; }

 private:
  void run(const Script& script) {
    while (!m_stop) {
      pollfd ready{m_listener.get(), POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      common::UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      ++m_accepted;
      if (m_accepted == 1) script(connection.get());
    }
  }

  common::UniqueFd m_listener;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

// A data directory whose settings put the AI permission at full control, for
// tool calls that would otherwise wait for a desktop to confirm them.
inline std::vector<std::string> full_control_env(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "data" / "velmora");
  std::ofstream(root / "data" / "velmora" / "settings.json") << R"({"aiPermission":"full-control"})";
  return {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string()};
}

}  // namespace velmora::testing
