// A small blocking HTTP client over libcurl, shared by the sign-in client, the
// connectivity monitor and the agent probe. One easy handle per request, so a
// client may be used from several threads at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace velmora::common {

struct HttpClientOptions {
  // Whole exchange, connection set-up to the last body byte; zero means none.
  std::chrono::milliseconds timeout{0};
  // Redirects followed; one more is a failure of the exchange.
  long max_redirects = 10;
  // Empty: libcurl sends no User-Agent header.
  std::string user_agent;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // False when the status arrived but reading the body failed; `body` then holds
  // what arrived.
  bool body_complete = true;
};

// The code a failed libcurl result stands for: codes::kTimedOut (the time-out
// expired before a status arrived), kConnectFailed (name resolution, connection
// or TLS set-up), kSendFailed (sending the request) or kHttpFailed (anything
// else: too many redirects, a bad URL, ...).
[[nodiscard]] std::string_view classify_curl_failure(int code);

// Whether a failed exchange points at the network (time-out, connection or
// sending) rather than at the request or the server.
[[nodiscard]] bool is_network_failure(const AppError& error);

// libcurl's process-wide set-up, once; every direct user of libcurl calls it
// before its first handle.
void ensure_curl_initialised();

class HttpClient {
 public:
  // A client with these options; an exchange for which libcurl refuses one of
  // them runs with default options instead, silently.
  [[nodiscard]] static HttpClient build(HttpClientOptions options);
  // No time-out, up to 10 redirects, no User-Agent.
  [[nodiscard]] static HttpClient with_defaults();

  [[nodiscard]] const HttpClientOptions& options() const { return m_options; }

  // Blocking exchange. A failure is returned only when no status arrived; its
  // code is one of classify_curl_failure's, its message libcurl's text.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;

 private:
  explicit HttpClient(HttpClientOptions options) : m_options(std::move(options)) {}

  HttpClientOptions m_options;
};

}  // namespace velmora::common
