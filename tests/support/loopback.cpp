// Loopback sockets and a scripted HTTP server for tests.
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

namespace velmora::testing {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Casts through unsigned char because std::tolower on a negative char is undefined. Only ASCII
// letters change.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Retries on EINTR and advances past partial sends. Any other error, or a zero return, silently
// drops the rest. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Gives the reason phrase for the status line; any code not listed gets "Status".
std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// Returns an empty UniqueFd if socket, bind or listen fails; the result of the SO_REUSEADDR call
// is ignored.
common::UniqueFd listen_loopback(std::uint16_t port, int backlog) {
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = loopback_address(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  if (::listen(fd.get(), backlog) != 0) return {};
  return fd;
}

// Returns 0 when getsockname fails.
std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

common::UniqueFd connect_loopback(std::uint16_t port) {
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// Binds a socket to a kernel-chosen port without listening and returns that port. The socket
// closes on return, so nothing listens there. Returns 0 if the socket or bind fails.
std::uint16_t refused_port() {
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback_address(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
  return local_port(fd.get());
}

// Connects, sends the whole request, then collects data until the peer closes, an error occurs or
// the timeout passes. It returns whatever arrived, or an empty string if the connect failed.
std::string exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds timeout) {
  common::UniqueFd fd = connect_loopback(port);
  if (!fd) return {};
  send_all(fd.get(), request);
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The time left is recomputed before each poll, so all waits together stay within the timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

SilentListener::SilentListener() {
  // Backlog 0 lets the kernel queue a single connection; once it is queued
  // and never accepted, later handshakes are dropped.
  m_listener = listen_loopback(0, 0);
  m_port = local_port(m_listener.get());
  // The connects are non-blocking so the constructor never waits on a handshake that may be
  // dropped. The sockets are kept in m_fillers so the queue stays full.
  for (int i = 0; i < 2; ++i) {
    common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in address = loopback_address(m_port);
    (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    m_fillers.push_back(std::move(fd));
  }
}

// serve stores header names in lower case, so lower_name must be lower case too. Returns the first
// match, or empty text when the header is absent.
std::string HttpExchangeRequest::header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

// m_port is set before the thread starts, and run() uses m_listener, so the thread must be created
// last.
LoopbackHttpServer::LoopbackHttpServer(Handler handler) : m_handler(std::move(handler)) {
  m_listener = listen_loopback(0);
  m_port = local_port(m_listener.get());
  m_thread = std::thread([this] { run(); });
}

// run and serve check m_stop every 20 ms, so join returns soon after the current handler call
// ends.
LoopbackHttpServer::~LoopbackHttpServer() {
  m_stop = true;
  m_thread.join();
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<HttpExchangeRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// The 20 ms poll lets the loop notice m_stop. Connections are served one at a time on this thread.
void LoopbackHttpServer::run() {
  while (!m_stop) {
    pollfd p{m_listener.get(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    common::UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) serve(std::move(connection));
  }
}

// Reads until the head and Content-Length bytes of body have arrived, the peer closes, stop is
// set, or 10 s pass. For example, a head ending at offset 100 with Content-Length 5 needs 100 + 4
// + 5 = 109 bytes. The header is found case-insensitively at a line start; 17 is the length of
// "\r\ncontent-length:", and stoul skips the spaces after it.
void LoopbackHttpServer::serve(common::UniqueFd connection) {
  std::string data;
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_stop && std::chrono::steady_clock::now() < deadline) {
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        const std::string head = lower(data.substr(0, header_end));
        const std::size_t at = head.find("\r\ncontent-length:");
        if (at != std::string::npos) content_length = std::stoul(head.substr(at + 17));
      }
    }
    if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    pollfd p{connection.get(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // Without a complete head the connection is dropped with no reply and nothing is recorded.
  if (header_end == std::string::npos) return;

  HttpExchangeRequest request;
  std::string_view head(data.data(), header_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  // The request line is split at its first two spaces into method and target.
  const std::size_t space1 = line.find(' ');
  const std::size_t space2 = line.find(' ', space1 + 1);
  request.method = std::string(line.substr(0, space1));
  request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view header = rest.substr(0, end);
    const std::size_t colon = header.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Header names are lower-cased while values keep their case, minus leading spaces. Lines
      // without a colon are skipped.
      request.headers.emplace_back(lower(header.substr(0, colon)), std::string(value));
    }
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
  }
  // substr clips the body when fewer bytes arrived before the deadline.
  request.body = data.substr(header_end + 4, content_length);
  {
    // The request is recorded before the handler runs, so requests() shows it even while the
    // handler is still working.
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
  }

  const HttpScriptedReply reply = m_handler(request);
  // A silent reply keeps the connection open in m_held and sends nothing, so the client gets no
  // response.
  if (reply.silent) {
    m_held.push_back(std::move(connection));
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // A 204 gets neither Content-Length nor body. Every reply ends with Connection: close, and the
  // socket closes when connection goes out of scope.
  if (reply.status != 204) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (reply.status != 204) out += reply.body;
  send_all(connection.get(), out);
}

}  // namespace velmora::testing
