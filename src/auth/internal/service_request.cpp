// libcurl exchange with manual, same-origin-only redirect following.
#include "auth/internal/service_request.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>

namespace velmora::auth::internal {
namespace {

namespace codes = common::codes;

// Each deleter lets a unique_ptr release its libcurl object on every return path, including the
// early failures inside the redirect loop of post_json_same_origin.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

// Returns the part as an owned string and frees libcurl's copy at once. Any libcurl error,
// including a part the URL does not have, gives nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// With flags 0, libcurl rejects URLs whose scheme it does not support, so such a URL never has an
// origin.
std::optional<Origin> origin_of(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(url.get(), CURLUPART_HOST, 0);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

// libcurl write callback, which gets the std::string set through CURLOPT_WRITEDATA. Returning any
// count other than size * count would make libcurl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Only these five statuses are followed. Any other 3xx, such as 300 or 304, comes back to the
// caller as an ordinary response.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Scheme and port must match exactly, while hosts are compared without regard to ASCII case. If
// either URL fails to parse the result is false, so a malformed Location is refused.
bool same_origin(std::string_view a, std::string_view b) {
  const auto first = origin_of(a);
  const auto second = origin_of(b);
  return first && second && first->scheme == second->scheme && first->port == second->port &&
         ::strcasecmp(first->host.c_str(), second->host.c_str()) == 0;
}

common::Result<common::HttpResponse> post_json_same_origin(const common::HttpClientOptions& options,
                                                           const std::string& url, const std::string& json_body) {
  common::ensure_curl_initialised();

  // A zero or negative time-out means no limit: timeout_ms then stays 0, which libcurl reads as no
  // time-out.
  const bool limited = options.timeout.count() > 0;
  // One deadline covers every hop, and each hop gets only what is left. For example, a 10 s budget
  // with 7 s already spent leaves 3000 ms for the next hop.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  bool post = true;
  for (long redirects = 0;; ++redirects) {
    // A fresh easy handle is made for each hop, so no method, header or body setting from the
    // previous hop carries over.
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return common::fail(codes::kHttpFailed, "could not create an HTTP handle");
    CURL* easy = handle.get();
    long timeout_ms = 0;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return common::fail(codes::kTimedOut, "the request timed out");
      timeout_ms = static_cast<long>(left.count());
    }

    std::unique_ptr<curl_slist, ListDeleter> headers;
    common::HttpResponse response;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // libcurl never follows a Location itself; the loop below checks each target first.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
    if (post) {
      headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
      if (!headers) return common::fail(codes::kHttpFailed, "out of memory");
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
      // CURLOPT_POSTFIELDS does not copy the data, so json_body must stay alive until perform
      // returns. Setting the size explicitly keeps libcurl from measuring the body with strlen.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json_body.data());
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    // status stays 0 when no response line was received.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
      // With no status, nothing usable arrived. The handle's error buffer is preferred over
      // libcurl's generic text for that code.
      if (status == 0) {
        return common::fail(common::classify_curl_failure(code),
                            error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
      }
      // The status arrived; only the body failed.
      response.status = status;
      // Callers must check body_complete before trusting body.
      response.body_complete = false;
      return response;
    }

    char* location = nullptr;
    // libcurl reports the Location resolved to an absolute URL. It is null when the reply has no
    // Location.
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(status) || location == nullptr) {
      response.status = status;
      return response;
    }
    // redirects counts the hops already followed. With max_redirects 2, the third redirect
    // response fails; with 0, the first one fails.
    if (redirects >= options.max_redirects) return common::fail(codes::kHttpFailed, "too many redirects");
    const std::string next(location);
    // The check is made against the current hop, so every hop in a chain must stay on the origin
    // of the URL first given.
    if (!same_origin(current, next)) return common::fail(codes::kHttpFailed, "redirect to another origin refused");
    // 307 and 308 leave post set, so the same JSON body is sent again.
    if (status == 301 || status == 302 || status == 303) post = false;
    current = next;
  }
}

}  // namespace velmora::auth::internal
