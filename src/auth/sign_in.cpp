// Browser sign-in against the maker's service: the flow, its clean-up and
// sign-out.
#include "auth/sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "auth/internal/callback.hpp"
#include "auth/internal/service_request.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"
#include "platform/open_browser.hpp"

namespace velmora::auth {
namespace {

namespace codes = common::codes;
using namespace std::chrono_literals;

// Sent with each session request as one space-separated string.
constexpr std::string_view kScopes = "profile email phone";
// Service messages longer than this are replaced with the generic text in shown_message.
constexpr std::size_t kMaxShownMessage = 180;
constexpr std::size_t kMaxPictureLength = 2048;
constexpr auto kCleanupConnectLimit = 200ms;

// map_error_response compares against this exact text to tell that shown_message fell back, so the
// two must stay in sync.
constexpr std::string_view kUnexpectedFromTavrin = "Unexpected response from Tavrin.";

// Wraps an error in std::unexpected so it can be returned directly from any function that returns
// a Result.
std::unexpected<common::AppError> fail_with(std::string_view code, std::string message) {
  return std::unexpected(common::app_error_with_message(code, std::move(message)));
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Parses any scheme, so that a wrong scheme is reported as such.
Url parse_url(std::string_view text) {
  Url url(curl_url());
  if (!url) return nullptr;
  const std::string copy(text);
  // Any parse error gives nullptr, which callers treat as an invalid URL.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
  return url;
}

// Gives an empty string on any failure, including a missing part, so comparisons against expected
// values simply fail.
std::string url_part(const Url& url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

common::Result<void> check_redirect_uri(const config::AppConfig& config) {
  const Url url = parse_url(config.redirect_uri);
  if (!url) return common::fail(codes::kInvalidCallback, "TAVRIN_REDIRECT_URI is not a valid URL.");
  if (url_part(url, CURLUPART_SCHEME) != "http" || url_part(url, CURLUPART_HOST) != "127.0.0.1") {
    return common::fail(codes::kInvalidCallback, "The desktop callback must be http://127.0.0.1:<port>/callback.");
  }
  // Because of CURLU_DEFAULT_PORT, a URI without a port reports 80, so it matches only a
  // callback_port of 80.
  if (url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT) != std::to_string(config.callback_port)) {
    return common::fail(codes::kInvalidCallback, "TAVRIN_REDIRECT_URI port must match TAVRIN_CALLBACK_PORT.");
  }
  return {};
}

// Port and address are put in network byte order. Binding this address listens on the loopback
// interface only.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The socket, bind and listen failures all share one message that points at the port and the
// setting that changes it.
common::Result<common::UniqueFd> open_callback_listener(std::uint16_t port) {
  const auto cannot_listen = [port] {
    return fail_with(codes::kAuthFailed,
                     fmt::format("Could not listen on 127.0.0.1:{} for the Tavrin callback. Close the program using "
                                 "that port or set TAVRIN_CALLBACK_PORT.",
                                 port));
  };
  // SOCK_CLOEXEC keeps the listening socket out of any program this process starts.
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return cannot_listen();
  // Lets a new sign-in bind while connections of the last one linger in TIME_WAIT.
  const int one = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = loopback_address(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return cannot_listen();
  if (::listen(fd.get(), SOMAXCONN) != 0) return cannot_listen();

  // Non-blocking, so accept returns at once when no connection is waiting.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail_with(codes::kAuthFailed, common::last_system_error_text());
  }
  return fd;
}

// One connection attempt with a short limit, closed at once, so a listener
// blocked in accept would wake; the outcome does not matter.
void poke_callback_port(std::uint16_t port) {
  // The socket is non-blocking, so connect returns at once. On EINPROGRESS, poll waits up to
  // kCleanupConnectLimit for the connection to complete.
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return;
  const sockaddr_in address = loopback_address(port);
  // An immediate success, or any error other than EINPROGRESS, ends the attempt. The socket is
  // closed when fd goes out of scope.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
  if (errno != EINPROGRESS) return;
  pollfd p{fd.get(), POLLOUT, 0};
  (void)::poll(&p, 1, static_cast<int>(kCleanupConnectLimit.count()));
}

// Sends one request and reads the reply as JSON, mapping every failure.
common::Result<common::json> service_request(const AuthService& auth, std::string_view path, const common::json& body) {
  const std::string url = common::trim_trailing_slashes(auth.config().api_url) + std::string(path);
  // The request uses the shared client's time-out, redirect limit and user agent, and redirects
  // are followed only to the same origin because the body carries client_secret.
  const auto reply = internal::post_json_same_origin(auth.http().options(), url, common::to_compact(body));
  if (!reply) {
    // Transport failures become one of two fixed errors, and the underlying libcurl text is
    // dropped.
    return common::is_network_failure(reply.error())
               ? common::fail(codes::kNetworkUnavailable, "Network unavailable.")
               : common::fail(codes::kServerUnavailable, "Tavrin server is unavailable.");
  }
  const bool success = reply->status >= 200 && reply->status <= 299;
  if (!success) {
    // A truncated error body is replaced by an empty one. map_error_response then decides on
    // status alone, with shown_message giving the generic text.
    return std::unexpected(map_error_response(reply->status, reply->body_complete ? reply->body : std::string{},
                                              auth.config().callback_port));
  }
  // A 2xx reply whose body was cut short is not parsed at all.
  if (!reply->body_complete) return common::fail(codes::kUnexpectedResponse, "Unexpected authentication response.");
  try {
    // Any JSON value is accepted here, including non-objects; callers check the shape they need.
    return common::json::parse(reply->body);
  } catch (const common::json::exception&) {
    return common::fail(codes::kUnexpectedResponse, "Unexpected authentication response.");
  }
}

// The service's own message, or nothing when it is unfit to show.
std::string shown_message(std::string_view body) {
  std::string text;
  try {
    // "message" is preferred over "error". If either is absent or not a string, or the parse
    // throws, text stays empty and becomes the generic text below.
    const auto value = common::json::parse(common::utf8_lossy(body));
    if (value.is_object()) {
      const auto message = value.find("message");
      const auto error = value.find("error");
      if (message != value.end() && message->is_string()) {
        text = message->get<std::string>();
      } else if (error != value.end() && error->is_string()) {
        text = error->get<std::string>();
      }
    }
  } catch (const common::json::exception&) {
  }
  const std::string trimmed = common::trim(text);
  // Empty text, text over kMaxShownMessage characters, or text starting with '<' (such as an HTML
  // page) all fall back to the generic text.
  if (trimmed.empty() || trimmed.size() > kMaxShownMessage || trimmed.starts_with('<')) {
    return std::string(kUnexpectedFromTavrin);
  }
  const std::string lower = common::ascii_lower(trimmed);
  // Never echo what might be a credential.
  if (lower.find("secret") != std::string::npos || lower.find("token") != std::string::npos) {
    // The check works on a lower-cased copy, so "Invalid Token" also gives this text.
    return "Authentication failed.";
  }
  return trimmed;
}

// Markers that map_error_response looks for in the shown message.
constexpr std::string_view kExpiredCodes[] = {"CODE_EXPIRED", "SESSION_EXPIRED"};
constexpr std::string_view kRedirectRefusals[] = {"INVALID_REDIRECT", "Invalid redirect", "REDIRECT_MISMATCH"};

// Runs in order: session request carrying state, browser, wait for the callback, token exchange,
// save, restore. Any failure returns at once; sign_in does the clean-up on every path.
common::Result<AuthStatus> finish_sign_in(AuthService& auth, const SignInOptions& options, const std::string& state,
                                          std::future<CallbackResult>& outcome) {
  common::json session_request = common::json::object();
  session_request["app_id"] = auth.config().app_id;
  session_request["client_secret"] = auth.config().client_secret;
  session_request["redirect_uri"] = auth.config().redirect_uri;
  session_request["scopes"] = kScopes;
  // The listener thread was given this same state value.
  session_request["state"] = state;
  VELMORA_TRY_ASSIGN(session, service_request(auth, "/api/sso/sessions", session_request));

  // A reply that is not an object gives end(), which is reported as a missing URL.
  const auto authorize = session.is_object() ? session.find("authorize_url") : session.end();
  if (authorize == session.end() || !authorize->is_string()) {
    return common::fail(codes::kUnexpectedResponse, "Tavrin did not return an authorization URL.");
  }
  const std::string authorize_url = authorize->get<std::string>();
  if (!authorization_url_allowed(authorize_url)) {
    return common::fail(codes::kUnexpectedResponse, "Tavrin returned an authorization URL that is not allowed.");
  }

  common::logger("velmora::auth")->info("opening the system browser for Tavrin Auth");
  const auto opened =
      options.open_browser ? options.open_browser(authorize_url) : platform::open_in_default_browser(authorize_url);
  if (!opened) return common::fail(codes::kAuthFailed, "Could not open the system browser for Tavrin Auth.");

  // The result defaults to timed out. It stays that way if the future is not ready within
  // wait_limit, or if it holds no value.
  CallbackResult result{CallbackResult::Kind::kTimedOut, {}};
  // By default wait_limit (310 s) is a little longer than the listener's deadline (300 s).
  if (outcome.wait_for(options.wait_limit) == std::future_status::ready) {
    try {
      // get throws std::future_error, for example a broken promise, when the promise is destroyed
      // without a value.
      result = outcome.get();
    } catch (const std::future_error&) {
      // The listener ended without an answer: the same as running out of time.
    }
  }
  // Only kCode continues, and result.text then holds the authorisation code. The other kinds end
  // the flow with their own error.
  switch (result.kind) {
    case CallbackResult::Kind::kCode:
      break;
    case CallbackResult::Kind::kFailed:
      return fail_with(codes::kAuthFailed, result.text);
    case CallbackResult::Kind::kCancelled:
      return common::fail(codes::kAuthCancelled, "Authentication cancelled.");
    case CallbackResult::Kind::kTimedOut:
      return common::fail(codes::kAuthFailed, "Authentication timed out.");
  }

  common::json token_request = common::json::object();
  token_request["app_id"] = auth.config().app_id;
  token_request["client_secret"] = auth.config().client_secret;
  token_request["code"] = result.text;
  token_request["redirect_uri"] = auth.config().redirect_uri;
  // The code is exchanged together with the same redirect_uri that was sent with the session
  // request.
  VELMORA_TRY_ASSIGN(token, service_request(auth, "/api/sso/token", token_request));

  VELMORA_TRY_ASSIGN(stored,
                     stored_session_from_profile(token, auth.config(), static_cast<std::int64_t>(common::unix_now())));
  VELMORA_TRY(save_session(auth, stored));
  // The service is marked online only after the session has been saved; a save failure returns
  // first and leaves that state unchanged.
  auth.set_online(true);
  common::logger("velmora::auth")->info("tavrin session established for user {}", stored.user_id);
  // The status handed back is whatever restore_session reads back from the stored session.
  return restore_session(auth);
}

}  // namespace

// Each of the 24 random bytes becomes two lower-case hex digits, for example 0x0a becomes "0a",
// giving 48 characters.
std::string new_state_value() {
  unsigned char bytes[24];
  common::secure_random_bytes(bytes, sizeof bytes);
  std::string text;
  text.reserve(48);
  for (const unsigned char byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

bool authorization_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  const Url parsed = parse_url(url);
  if (!parsed || url_part(parsed, CURLUPART_SCHEME) != "http") return false;
  const std::string host = url_part(parsed, CURLUPART_HOST);
  return host == "127.0.0.1" || host == "localhost";
}

// The order of checks decides the outcome: expiry first, then redirect refusal, then credentials,
// then availability. For example, a 500 whose message names SESSION_EXPIRED reports an expired
// session, not an unavailable server.
common::AppError map_error_response(long status, std::string_view body, std::uint16_t callback_port) {
  const std::string message = shown_message(body);
  if (status == 410 || common::contains_any(message, kExpiredCodes)) {
    return common::new_app_error(codes::kSessionExpired, "Session expired.");
  }
  if (common::contains_any(message, kRedirectRefusals)) {
    return common::app_error_with_message(
        codes::kInvalidCallback,
        fmt::format(
            "The redirect URI is not registered for this Tavrin application. Allow http://127.0.0.1:{}/callback.",
            callback_port));
  }
  if (status == 401 || message.find("INVALID_CLIENT") != std::string_view::npos) {
    return common::new_app_error(codes::kAuthFailed, "Tavrin rejected the application credentials.");
  }
  if (status == 404 || (status >= 500 && status <= 599)) {
    return common::new_app_error(codes::kServerUnavailable, "Tavrin server is unavailable.");
  }
  // The generic fallback gets its own code instead of being shown as an authentication failure.
  if (message == kUnexpectedFromTavrin) return common::new_app_error(codes::kUnexpectedResponse, kUnexpectedFromTavrin);
  // Otherwise the service's filtered message is shown under kAuthFailed.
  return common::app_error_with_message(codes::kAuthFailed, message);
}

common::Result<StoredSession> stored_session_from_profile(const common::json& reply, const config::AppConfig& config,
                                                          std::int64_t now) {
  // null_user gives `user` something to bind to when the reply has no "user" member. The is_object
  // check keeps find from being called on it.
  const common::json null_user;
  const auto user_member = reply.is_object() ? reply.find("user") : reply.end();
  const common::json& user = user_member != reply.end() ? *user_member : null_user;
  const auto id = user.is_object() ? user.find("id") : user.end();
  if (id == user.end() || !id->is_string()) {
    return common::fail(codes::kUnexpectedResponse, "Tavrin did not return a user profile.");
  }

  StoredSession session;
  session.user_id = id->get<std::string>();
  // user is known to be an object here, because the id check above passed.
  const auto email = user.find("email");
  if (email != user.end() && email->is_string()) session.email = email->get<std::string>();
  session.name = common::json_nonempty_string(user, "name");
  session.username = common::json_nonempty_string(user, "username");
  session.nickname = common::json_nonempty_string(user, "nickname");
  session.role = common::json_nonempty_string(user, "role");
  auto picture = common::json_nonempty_string(user, "picture");
  // A picture is kept only when it is https and shorter than kMaxPictureLength; otherwise it is
  // dropped silently.
  if (picture && picture->starts_with("https://") && picture->size() < kMaxPictureLength) {
    session.picture = std::move(picture);
  }
  const auto scopes = reply.find("scopes");
  if (scopes != reply.end() && scopes->is_string()) session.scopes = scopes->get<std::string>();
  session.issued_at = now;
  // The sum saturates instead of overflowing. For example, with now = 100 and a TTL greater than
  // INT64_MAX - 100, expires_at becomes INT64_MAX.
  session.expires_at = config.session_ttl_secs > std::numeric_limits<std::int64_t>::max() - now
                           ? std::numeric_limits<std::int64_t>::max()
                           : now + config.session_ttl_secs;
  session.auth_url = config.auth_url;
  return session;
}

common::Result<AuthStatus> sign_in(AuthService& auth, const SignInOptions& options) {
  // These checks run before any port is opened, so a refusal here leaves nothing to clean up.
  if (!config::credentials_configured(auth.config())) {
    return common::fail(codes::kNotConfigured,
                        "Tavrin Auth is not configured. Set TAVRIN_APP_ID and TAVRIN_CLIENT_SECRET. You can still "
                        "work offline.");
  }
  if (auth.pending_login()) return common::fail(codes::kAuthFailed, "Authentication is already in progress.");

  const std::string state = new_state_value();
  VELMORA_TRY(check_redirect_uri(auth.config()));
  // The listener is opened on the calling thread, so a busy port is reported before the browser
  // opens.
  VELMORA_TRY_ASSIGN(listener, open_callback_listener(auth.config().callback_port));

  auto pending = std::make_shared<PendingLogin>();
  std::promise<CallbackResult> promise;
  std::future<CallbackResult> outcome = promise.get_future();
  // This aliasing shared_ptr points at the cancelled flag but shares ownership of the
  // PendingLogin, so the flag outlives clear_pending_login for as long as the thread holds it.
  std::shared_ptr<const std::atomic<bool>> cancelled(pending, &pending->cancelled);
  // The listener socket and promise move into the thread. state is copied because finish_sign_in
  // still needs it.
  std::jthread listener_thread([listener = std::move(listener), state, cancelled, promise = std::move(promise),
                                timings = options.callback]() mutable {
    serve_auth_callback(std::move(listener), std::move(state), std::move(cancelled), std::move(promise), timings);
  });
  auth.set_pending_login(pending);

  // finish_sign_in may return early on any failure; the clean-up below runs for every result.
  auto result = finish_sign_in(auth, options, state, outcome);

  // Every way out: stop the listener, free the slot, and wait for the thread
  // so the callback port is free again when the result is handed back.
  pending->cancelled.exchange(true, std::memory_order_seq_cst);
  // The flag is set first, so a listener woken by this connection already sees the cancellation.
  poke_callback_port(auth.config().callback_port);
  auth.clear_pending_login();
  listener_thread.join();
  return result;
}

common::Result<AuthStatus> sign_out(AuthService& auth) {
  // Any pending sign-in is cancelled before storage is cleared. If clearing fails, the call
  // returns before going offline.
  cancel_pending_login(auth);
  VELMORA_TRY(clear_stored_session(auth));
  auth.set_online(false);
  common::logger("velmora::auth")->info("local tavrin session cleared");
  return signed_out_status();
}

}  // namespace velmora::auth
