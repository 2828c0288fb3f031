// Loopback sign-in callback: accepts one connection, reads one request line,
// checks state and code, writes a fixed page and reports the outcome.
#include "auth/internal/callback.hpp"

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "common/text.hpp"
#include "platform/socket_address.hpp"

namespace velmora::auth {
namespace {

// The responder makes one recv of at most this many bytes; anything beyond is never read, so a
// longer request line is judged only on its first 4096 bytes.
constexpr std::size_t kReadBufferSize = 4096;
// A decoded code must be 1 to 511 bytes long, otherwise the callback counts as invalid.
constexpr std::size_t kMaxCodeLength = 511;

constexpr std::string_view kSuccessMessage = "Signed in. You can return to Velmora.";
constexpr std::string_view kFailureMessage = "Authentication did not complete. Return to Velmora and try again.";

std::string callback_page(std::string_view message) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmora</title></head>"
      "<body style=\"margin:0;background:#0c1018;color:#f2f4f8;font-family:sans-serif;display:grid;"
      "place-items:center;height:100vh\"><p>{}</p></body></html>",
      message);
}

// Runs of white space yield no empty words; e.g. "GET  /callback?x HTTP/1.1" with two spaces still
// gives three words.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    // Invalid sequences decode leniently and never count as space, so stray bytes stay inside a
    // word while length still advances past them.
    const auto [code_point, length, valid] = common::decode_utf8_lenient(text, at);
    const bool space = valid && common::is_unicode_white_space(code_point);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
    at += length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

// Form fields are read as lossy UTF-8.
std::string form_decode(std::string_view text) {
  return common::utf8_lossy(common::percent_decode(text, common::PercentForm::kForm));
}

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// Empty pairs, as in "a&&b", are skipped, a name without '=' gets an empty value, and only the
// first code, state or error is kept: "state=x&state=y" yields x.
CallbackQuery read_query(std::string_view query) {
  CallbackQuery result;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    std::optional<std::string>* slot = name == "code"    ? &result.code
                                       : name == "state" ? &result.state
                                       : name == "error" ? &result.error
                                                         : nullptr;
    if (slot != nullptr && !slot->has_value()) *slot = value;
  }
  return result;
}

// The query of "http://127.0.0.1" + target, or nothing when that is no URL.
std::optional<std::string> target_query(std::string_view target) {
  // Prefixing a fixed loopback origin lets curl parse the bare request target; with flags 0 the
  // query comes back still percent-encoded, so read_query decodes it.
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> result;
  const std::string text = "http://127.0.0.1" + std::string(target);
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* query = nullptr;
    const CURLUcode rc = curl_url_get(url, CURLUPART_QUERY, &query, 0);
    if (rc == CURLUE_OK) {
      result = std::string(query);
      curl_free(query);
    } else if (rc == CURLUE_NO_QUERY) {
      result = std::string{};
    }
  }
  curl_url_cleanup(url);
  return result;
}

CallbackResult failed(std::string_view message) { return {CallbackResult::Kind::kFailed, std::string(message)}; }

CallbackResult decide(std::string_view request, std::string_view expected_state) {
  const std::string text = common::utf8_lossy(request);
  std::string_view line = text;
  // Only the first line is judged, and a trailing CR is dropped so CRLF requests split the same as
  // LF ones.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);

  const auto words = split_white_space(line);
  // The target need only start with /callback, so /callbacks or /callback/x also pass this check.
  if (words.size() < 2 || words[0] != "GET" || !words[1].starts_with("/callback")) return failed(kCallbackInvalid);
  const auto query = target_query(words[1]);
  if (!query) return failed(kCallbackInvalid);

  const CallbackQuery fields = read_query(*query);
  // An error field wins over any code: access_denied reads as declined, any other error as failed.
  if (fields.error) return failed(*fields.error == "access_denied" ? kCallbackDeclined : kCallbackFailed);
  const bool state_matches = fields.state && *fields.state == expected_state;
  const bool code_fits = fields.code && !fields.code->empty() && fields.code->size() <= kMaxCodeLength;
  if (state_matches && code_fits) return {CallbackResult::Kind::kCode, *fields.code};
  return failed(kCallbackInvalid);
}

// One read of at most 4 KiB, bounded by the read time-out; a failure reads nothing.
std::string read_request(int fd, std::chrono::milliseconds timeout) {
  // E.g. 2500 ms becomes tv_sec 2 and tv_usec 500000; a failing setsockopt is ignored.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buffer[kReadBufferSize];
  ssize_t n = 0;
  // Retried only on EINTR; a time-out, error or closed peer returns an empty string, which decide
  // rejects because it has fewer than two words.
  do {
    n = ::recv(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string{};
}

}  // namespace

std::string callback_reply(bool signed_in) {
  const std::string page = callback_page(signed_in ? kSuccessMessage : kFailureMessage);
  // Content-Length is the page's byte count, and Connection: close matches a responder that
  // answers one request only.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      page.size(), page);
}

void serve_auth_callback(common::UniqueFd listener, std::string expected_state,
                         std::shared_ptr<const std::atomic<bool>> cancelled, std::promise<CallbackResult> outcome,
                         CallbackTimings timings) {
  // The deadline is fixed once, so EINTR retries and polling sleeps never extend it.
  const auto deadline = std::chrono::steady_clock::now() + timings.deadline;
  common::UniqueFd connection;
  while (std::chrono::steady_clock::now() < deadline && !cancelled->load()) {
    // The listener is non-blocking, so an idle port gives EAGAIN and the loop sleeps one poll
    // interval before checking the deadline and the cancel flag again.
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      connection.reset(fd);
      break;
    }
    if (errno == EINTR) continue;
    // Any other accept error ends the wait early and is reported like a time-out unless
    // cancellation was already raised.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    std::this_thread::sleep_for(timings.poll);
  }

  if (!connection) {
    // When cancellation and the deadline coincide, cancelled wins, since the flag is read again
    // here.
    outcome.set_value({cancelled->load() ? CallbackResult::Kind::kCancelled : CallbackResult::Kind::kTimedOut, {}});
    return;
  }

  // Linux does not pass O_NONBLOCK on to accepted sockets, so the read below
  // waits for data up to the read time-out.
  const std::string request = read_request(connection.get(), timings.read_timeout);
  CallbackResult result = decide(request, expected_state);
  // The outcome stands whether or not the browser got its page.
  (void)platform::send_all(connection.get(), callback_reply(result.kind == CallbackResult::Kind::kCode));
  // Set after the reply is written; this and the early return above are the only places a result
  // is set.
  outcome.set_value(std::move(result));
}

}  // namespace velmora::auth
