// The shared HTTP client against a loopback server: what it sends, the redirect
// limit, and how failures before a status are classified.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/http_client.hpp"
#include "common/unique_fd.hpp"

namespace velmora::common {
namespace {

using namespace std::chrono_literals;

// One-thread HTTP server on 127.0.0.1 at an ephemeral port. `reply` maps the raw
// request to the raw response; an empty response means "say nothing and hold
// the connection until the server stops".
class LoopbackServer {
 public:
  using Reply = std::function<std::string(const std::string& request)>;

  // The zeroed address carries port 0, so bind takes a free port and getsockname reads it back. If
  // any of these calls fails, the constructor returns with no thread and m_port still 0, so url()
  // names port 0.
  explicit LoopbackServer(Reply reply) : m_reply(std::move(reply)) {
    m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener.get(), 16) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
    // The thread starts last, once the listener and m_port are set.
    m_thread = std::jthread([this] { serve(); });
  }
  // Setting m_stop first ends readable()'s loop within one 20 ms poll. Assigning an empty jthread
  // then requests stop and joins the old thread, so serving has ended before the members it uses
  // are destroyed.
  ~LoopbackServer() {
    m_stop = true;
    m_thread = {};
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
  }
  // A copy taken under the mutex, since serve() may still be appending from its own thread.
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  // Polls with a short timeout so the stop flag is seen promptly.
  bool readable(int fd) const {
    // Returns false only once m_stop is set; a timeout or a poll error simply polls again.
    while (!m_stop) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }

  // One connection at a time: accept, read the whole request, record it, then send the reply and
  // close. For an empty reply it instead holds the connection until the peer closes or the server
  // stops.
  void serve() {
    while (readable(m_listener.get())) {
      UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept is skipped and the loop waits for the next connection.
      if (!connection) continue;
      std::string request;
      char buffer[4096];
      // Headers, then as many body bytes as Content-Length names.
      while (readable(connection.get())) {
        const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        const auto end = request.find("\r\n\r\n");
        // Until the blank line has arrived nothing is known about the body, so reading goes on.
        if (end == std::string::npos) continue;
        std::size_t body_length = 0;
        if (const auto at = request.find("Content-Length: "); at != std::string::npos) {
          body_length = std::stoul(request.substr(at + 16));
        }
        // The request is complete once its bytes reach the header end, plus four for the blank
        // line, plus the body length: headers ending at index 100 with a 7-byte body need 111
        // bytes. The length is found only under the exact spelling "Content-Length: " and is 0
        // without it.
        if (request.size() >= end + 4 + body_length) break;
      }
      {
        std::lock_guard lock(m_mutex);
        // Recorded before m_reply runs, so requests() shows it even while an empty reply holds the
        // connection open.
        m_requests.push_back(request);
      }
      const std::string response = m_reply(request);
      if (response.empty()) {
        // Reading and discarding until the client closes or the server stops leaves the client's
        // own timeout as its only way out.
        while (readable(connection.get())) {
          if (::recv(connection.get(), buffer, sizeof buffer, 0) <= 0) break;
        }
        continue;
      }
      ::send(connection.get(), response.data(), response.size(), MSG_NOSIGNAL);
    }
  }

  Reply m_reply;
  UniqueFd m_listener;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;  // guarded by m_mutex
  std::jthread m_thread;
};

// Builds a raw HTTP/1.1 reply with any reason phrase, a Content-Length matching the body and
// Connection: close. extra_headers must end each line with CRLF itself, e.g. "Location: /r1\r\n"
// for a redirect with an empty body.
std::string response(int status, std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// Every client allows two redirects, which the redirect test crosses with three hops. Each also
// carries the user agent the first test looks for on the wire.
HttpClient client(std::chrono::milliseconds timeout = 10s) {
  return HttpClient::build(HttpClientOptions{.timeout = timeout, .max_redirects = 2, .user_agent = "Velmora/0.1.0"});
}

// Checks the bytes as sent: the request line with method and path, the configured user agent, the
// caller's header, and the body as the last seven bytes of the request.
TEST(HttpClient, SendsMethodHeadersBodyAndUserAgent) {
  LoopbackServer server([](const std::string&) { return response(201, R"({"ok":true})"); });
  const auto reply = client().send(HttpRequest{
      .method = "POST",
      .url = server.url("/api/sso/sessions"),
      .headers = {{"Content-Type", "application/json"}},
      .body = R"({"a":1})",
  });
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"({"ok":true})");
  EXPECT_TRUE(reply->body_complete);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /api/sso/sessions HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Velmora/0.1.0\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].substr(requests[0].size() - 7), R"({"a":1})");
}

// A 503 comes back as a value with its status and body, not as an error, so telling good statuses
// from bad is the caller's job.
TEST(HttpClient, ErrorStatusesAreAnswersNotFailures) {
  LoopbackServer server([](const std::string&) { return response(503, "<html>down</html>"); });
  const auto reply = client().send(HttpRequest{.url = server.url("/health")});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, "<html>down</html>");
  EXPECT_EQ(server.requests().at(0).rfind("GET /health HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpClient, FollowsTwoRedirectsAndFailsOnTheThird) {
  // /r3 -> /r2 -> /r1 -> /r0 (answers 200): three redirects in all from /r3.
  LoopbackServer server([](const std::string& request) {
    const auto at = request.find("GET /r");
    // "GET /r" is six characters, so the digit after it is the hop count: a request for /r3 gives
    // 3 and is redirected to /r2.
    const int hops = request.at(at + 6) - '0';
    if (hops == 0) return response(200, "arrived");
    return response(302, "", "Location: /r" + std::to_string(hops - 1) + "\r\n");
  });
  // /r2 takes two redirects, exactly the limit, and arrives. /r3 takes three and fails as
  // HTTP_FAILED, which does not count as a network failure.
  const auto two = client().send(HttpRequest{.url = server.url("/r2")});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->status, 200);
  EXPECT_EQ(two->body, "arrived");

  const auto three = client().send(HttpRequest{.url = server.url("/r3")});
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error().code, codes::kHttpFailed);
  EXPECT_FALSE(is_network_failure(three.error()));
}

TEST(HttpClient, FailuresBeforeAStatusAreClassified) {
  // A port held by a bound socket that never listens refuses every connection.
  UniqueFd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(held.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(held.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The port stays bound by held for the rest of the test, so no other socket can start listening
  // on it meanwhile.
  const int closed_port = ntohs(address.sin_port);
  const auto refused = client().send(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, codes::kConnectFailed);
  EXPECT_TRUE(is_network_failure(refused.error()));

  LoopbackServer silent([](const std::string&) { return std::string(); });
  // The silent server never answers, so only the 300 ms timeout ends the request, as TIMED_OUT,
  // which counts as a network failure.
  const auto timed_out = client(300ms).send(HttpRequest{.url = silent.url("/health")});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().code, codes::kTimedOut);
  EXPECT_TRUE(is_network_failure(timed_out.error()));

  // A scheme other than http fails as HTTP_FAILED. Unlike a refused or timed-out connection, it is
  // not a network failure.
  const auto bad_scheme = client().send(HttpRequest{.url = "file:///etc/passwd"});
  ASSERT_FALSE(bad_scheme.has_value());
  EXPECT_EQ(bad_scheme.error().code, codes::kHttpFailed);
  EXPECT_FALSE(is_network_failure(bad_scheme.error()));
}

}  // namespace
}  // namespace velmora::common
