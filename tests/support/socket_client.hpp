// Test helper: a blocking loopback TCP client with line and HTTP exchanges.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing {

class SocketClient {
 public:
  // Connects to 127.0.0.1:port; valid() tells whether it worked.
  explicit SocketClient(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;
  ~SocketClient() {
    if (m_fd >= 0) ::close(m_fd);
  }

  [[nodiscard]] bool valid() const { return m_fd >= 0; }
  [[nodiscard]] int fd() const { return m_fd; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void shutdown_write() { ::shutdown(m_fd, SHUT_WR); }

  // The next line with its line feed; none at end of stream or after the timeout.
  std::optional<std::string> read_line(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (const auto feed = m_buffer.find('\n'); feed != std::string::npos) {
        std::string line = m_buffer.substr(0, feed + 1);
        m_buffer.erase(0, feed + 1);
        return line;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Everything until the peer closes; `closed` tells whether it did before the timeout.
  std::string read_to_end(int timeout_ms, bool* closed = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fill(deadline)) {
    }
    if (closed) *closed = m_eof;
    std::string all = std::move(m_buffer);
    m_buffer.clear();
    return all;
  }

  [[nodiscard]] bool at_end() const { return m_eof; }

 private:
  // Reads once; false at end of stream, on an error or at the deadline.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (m_eof) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{m_fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (got <= 0) {
      m_eof = true;
      return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int m_fd = -1;
  std::string m_buffer;
  bool m_eof = false;
};

struct HttpResult {
  int status = 0;  // 0 when no response arrived
  std::string head;
  std::string body;
};

// Sends raw request bytes and reads the whole response (the server closes after one).
inline HttpResult http_exchange(std::uint16_t port, std::string_view request, int timeout_ms = 20000) {
  SocketClient client(port);
  HttpResult result;
  if (!client.valid() || !client.send(request)) return result;
  const std::string response = client.read_to_end(timeout_ms);
  const auto head_end = response.find("\r\n\r\n");
  if (head_end == std::string::npos || !response.starts_with("HTTP/1.1 ")) return result;
  result.head = response.substr(0, head_end + 4);
  result.body = response.substr(head_end + 4);
  result.status = std::stoi(response.substr(9, 3));
  return result;
}

// A request with the usual head lines; `extra_headers` each end with CR LF.
inline std::string http_request_text(std::string_view method, std::string_view target, std::string_view body = {},
                                     std::string_view extra_headers = {}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += extra_headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

}  // namespace velmora::testing
