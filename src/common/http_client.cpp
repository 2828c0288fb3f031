// libcurl-backed HTTP exchanges with a fixed time-out, redirect limit and user agent.
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmora::common {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl delivers the body in pieces; each is appended to the string given as WRITEDATA, and
// returning the full size tells libcurl every byte was taken.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Applies the client-wide options to a fresh handle; false when libcurl refuses one.
bool apply_options(CURL* handle, const HttpClientOptions& options) {
  // &= does not short-circuit, so every option is still attempted after a refusal, and the result
  // is false if any was refused.
  bool ok = true;
  // Keeps libcurl from using signals for its time-outs, which matters when several threads send.
  ok &= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects) == CURLE_OK;
  // Restricts both the first request and every redirect target to http and https.
  ok &= curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // The time-out bounds the whole exchange, redirects and body included.
  ok &= curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) == CURLE_OK;
  if (!options.user_agent.empty()) {
    ok &= curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK;
  }
  return ok;
}

}  // namespace

// Codes not listed here, such as too many redirects, all become kHttpFailed.
std::string_view classify_curl_failure(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return codes::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return codes::kConnectFailed;
    case CURLE_SEND_ERROR:
      return codes::kSendFailed;
    default:
      return codes::kHttpFailed;
  }
}

// Only time-outs, connect failures and send failures count; kHttpFailed does not.
bool is_network_failure(const AppError& error) {
  return error.code == codes::kTimedOut || error.code == codes::kConnectFailed || error.code == codes::kSendFailed;
}

void ensure_curl_initialised() {
  static std::once_flag once;
  // call_once keeps the global initialisation to a single run even when first sends race.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl is loaded and initialised at the first exchange, not here: services
// build their clients at start-up whether or not they ever send.
HttpClient HttpClient::build(HttpClientOptions options) { return HttpClient(std::move(options)); }

HttpClient HttpClient::with_defaults() { return HttpClient(HttpClientOptions{}); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  ensure_curl_initialised();
  EasyHandle handle(curl_easy_init());
  if (!handle) return fail(codes::kHttpFailed, "could not create an HTTP handle");
  // When the client's options are refused, a fresh handle with default options is used instead,
  // and the result of that second setup is not checked.
  if (!apply_options(handle.get(), m_options)) {
    handle.reset(curl_easy_init());
    if (!handle) return fail(codes::kHttpFailed, "could not create an HTTP handle");
    apply_options(handle.get(), HttpClientOptions{});
  }
  CURL* easy = handle.get();

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // On failure the old list stays owned by headers and is freed on return; on success it is
    // released first, so reset does not free the head that the grown list still uses.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return fail(codes::kHttpFailed, "out of memory");
    headers.release();
    headers.reset(grown);
  }

  HttpResponse response;
  // libcurl writes its detailed error text here during perform, so the buffer must outlive that
  // call.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  // Any method other than GET, and a GET with a body, gets POSTFIELDS: DELETE with an empty body
  // gets a size-0 body and then CUSTOMREQUEST "DELETE".
  const bool is_get = request.method == "GET";
  if (is_get) curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (!is_get || !request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (!is_get && request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  // The status stays 0 when no response line arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK) {
    response.status = status;
    return response;
  }
  // A final status that arrived before a body failure is still the server's
  // answer; a 3xx here belongs to a redirect that failed further on.
  const bool final_status_arrived = status != 0 && (status < 300 || status >= 400);
  // A 200 followed by a body failure returns with body_complete false; a 302 or a status of 0
  // falls through to the error below.
  if (final_status_arrived) {
    response.status = status;
    response.body_complete = false;
    return response;
  }
  // libcurl's own detail text is preferred; an empty buffer falls back to the generic text for the
  // code.
  std::string message = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
  return std::unexpected(app_error_with_message(classify_curl_failure(code), std::move(message)));
}

}  // namespace velmora::common
