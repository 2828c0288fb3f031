// A small blocking HTTP client over libcurl, shared by the sign-in client, the
// connectivity monitor and the agent probe. One easy handle per request, so a
// client may be used from several threads at once.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

enum class HttpFailureKind {
  kTimeout,  // the time-out expired before a status arrived
  kConnect,  // name resolution, connection or TLS set-up failed
  kSend,     // sending the request failed
  kOther,    // anything else (too many redirects, bad URL, ...)
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::kOther;
  std::string message;
};

// The kind of failure a libcurl result code stands for.
[[nodiscard]] HttpFailureKind classify_curl_failure(int code);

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

  // Blocking exchange. A failure is returned only when no status arrived.
  [[nodiscard]] std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

 private:
  explicit HttpClient(HttpClientOptions options) : m_options(std::move(options)) {}

  HttpClientOptions m_options;
};

}  // namespace velmora::common
