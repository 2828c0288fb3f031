// The browser sign-in flow, sign-out, and the pieces of the flow that stand on
// their own: reading the service's error replies and its profile reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace velmora::auth {

// Opens the authorisation page; fails when the browser cannot be opened.
// How long the loopback callback waits for the browser, and how often it looks.
struct CallbackTimings {
  std::chrono::milliseconds deadline{300'000};
  std::chrono::milliseconds poll{40};
  std::chrono::milliseconds read_timeout{3'000};
};

using BrowserOpener = std::function<common::Result<void>(const std::string& url)>;

struct SignInOptions {
  // Empty: the system's default browser. Tests stand in for the browser here.
  BrowserOpener open_browser;
  CallbackTimings callback;
  std::chrono::milliseconds wait_limit{310'000};
};

// The whole flow: session request, browser, loopback callback, token exchange,
// stored session. Blocks the calling thread until the user finishes, cancels,
// or the wait runs out (about five minutes). Safe to run on any thread; a
// second call while one is waiting fails at once.
[[nodiscard]] common::Result<AuthStatus> sign_in(AuthService& auth, const SignInOptions& options = {});

// Cancels a pending sign-in, forgets the stored session and reports signed out.
[[nodiscard]] common::Result<AuthStatus> sign_out(AuthService& auth);

// The error for a service reply whose status is outside 200..299.
// `callback_port` goes into the hint about registering the redirect URI.
[[nodiscard]] common::AppError map_error_response(long status, std::string_view body, std::uint16_t callback_port);

// The session record from a token reply, issued at `now` (Unix seconds).
[[nodiscard]] common::Result<StoredSession> stored_session_from_profile(const common::json& reply,
                                                                        const config::AppConfig& config,
                                                                        std::int64_t now);

// Any https URL, or an http URL whose host is exactly 127.0.0.1 or localhost.
[[nodiscard]] bool authorization_url_allowed(std::string_view url);

// 24 random bytes as 48 lower-case hexadecimal digits.
[[nodiscard]] std::string new_state_value();

}  // namespace velmora::auth
