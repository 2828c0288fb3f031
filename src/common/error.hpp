// The error record every fallible operation returns, and the system error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::common {

// The complete vocabulary of error codes a client can see, and below them the
// few that never leave the process.
namespace codes {
inline constexpr std::string_view kStorageError = "STORAGE_ERROR";
inline constexpr std::string_view kPtyError = "PTY_ERROR";
inline constexpr std::string_view kTerminalStartFailed = "TERMINAL_START_FAILED";
inline constexpr std::string_view kShellUnavailable = "SHELL_UNAVAILABLE";
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kNeedsConfirm = "NEEDS_CONFIRM";
inline constexpr std::string_view kBadRequest = "BAD_REQUEST";
inline constexpr std::string_view kUnauthorized = "UNAUTHORIZED";
inline constexpr std::string_view kMcpDisabled = "MCP_DISABLED";
inline constexpr std::string_view kAiDisabled = "AI_DISABLED";
inline constexpr std::string_view kAiPaused = "AI_PAUSED";
inline constexpr std::string_view kPermissionDenied = "PERMISSION_DENIED";
inline constexpr std::string_view kConfirmationRequired = "CONFIRMATION_REQUIRED";
inline constexpr std::string_view kWorkspaceBusy = "WORKSPACE_BUSY";
inline constexpr std::string_view kInvalidArgument = "INVALID_ARGUMENT";
inline constexpr std::string_view kWorkspaceNotFound = "WORKSPACE_NOT_FOUND";
inline constexpr std::string_view kCommandTimeout = "COMMAND_TIMEOUT";
inline constexpr std::string_view kPathNotAllowed = "PATH_NOT_ALLOWED";
inline constexpr std::string_view kCommandFailed = "COMMAND_FAILED";
inline constexpr std::string_view kNotConfigured = "NOT_CONFIGURED";
inline constexpr std::string_view kAuthCancelled = "AUTH_CANCELLED";
inline constexpr std::string_view kAuthFailed = "AUTH_FAILED";
inline constexpr std::string_view kInvalidCallback = "INVALID_CALLBACK";
inline constexpr std::string_view kSessionExpired = "SESSION_EXPIRED";
inline constexpr std::string_view kNetworkUnavailable = "NETWORK_UNAVAILABLE";
inline constexpr std::string_view kServerUnavailable = "SERVER_UNAVAILABLE";
inline constexpr std::string_view kUnexpectedResponse = "UNEXPECTED_RESPONSE";

// Internal: the caller that receives one of these decides what to report, in
// the codes above; none is ever shown or logged as it is.
// No answer before the deadline (an HTTP exchange, an MCP request, a one-shot wait).
inline constexpr std::string_view kTimedOut = "TIMED_OUT";
// No answer will come: the peer went away, or a one-shot sender was dropped unsent.
inline constexpr std::string_view kDisconnected = "DISCONNECTED";
// An HTTP exchange could not resolve, connect or set up TLS.
inline constexpr std::string_view kConnectFailed = "CONNECT_FAILED";
// An HTTP request could not be sent.
inline constexpr std::string_view kSendFailed = "SEND_FAILED";
// Any other HTTP failure before a status arrived (too many redirects, bad URL, ...).
inline constexpr std::string_view kHttpFailed = "HTTP_FAILED";
}  // namespace codes

struct AppError {
  std::string code;
  std::string message;
  // Members a tool's failed result carries beside code and message (what a
  // timed-out command printed so far); null for most errors.
  nlohmann::json details = nullptr;
  // The errno value a system failure came from (0: none), for callers that
  // decide on the cause; it is never reported.
  int os_error = 0;

  // Two errors are the same when they report the same.
  bool operator==(const AppError& other) const {
    return code == other.code && message == other.message && details == other.details;
  }
};

template <typename T>
using Result = std::expected<T, AppError>;

[[nodiscard]] AppError new_app_error(std::string_view code, std::string_view message);
[[nodiscard]] AppError app_error_with_message(std::string_view code, std::string message);
[[nodiscard]] nlohmann::json app_error_to_json(const AppError& error);

// Shorthand for returning a failure from a function that yields Result<T>.
[[nodiscard]] inline std::unexpected<AppError> fail(std::string_view code, std::string_view message) {
  return std::unexpected(new_app_error(code, message));
}

// "<strerror> (os error N)" for an errno value.
[[nodiscard]] std::string system_error_text(int error_number);
// system_error_text of the current errno.
[[nodiscard]] std::string last_system_error_text();

// An AppError whose message is the system error text of error_number, which it keeps.
[[nodiscard]] AppError from_errno(std::string_view code, int error_number);
// from_errno of the current errno, as a failure for a Result<T>.
[[nodiscard]] std::unexpected<AppError> fail_from_errno(std::string_view code);

}  // namespace velmora::common

// Passing a failure up. Both forms return the failed Result's error from the
// enclosing function, whose own return type converts from std::unexpected.
//   VELMORA_TRY(expr);                // expr yields Result<void> (or any expected)
//   VELMORA_TRY_ASSIGN(name, expr);   // declares name = the success value of expr
// Variadic so that a lambda with commas can be passed whole.
#define VELMORA_TRY(...)                                                \
  do {                                                                  \
    if (auto velmora_try_result_ = (__VA_ARGS__); !velmora_try_result_) \
      return std::unexpected(std::move(velmora_try_result_).error());   \
  } while (false)

#define VELMORA_TRY_ASSIGN(name, ...)                                           \
  auto name##_result = (__VA_ARGS__);                                           \
  if (!name##_result) return std::unexpected(std::move(name##_result).error()); \
  auto name = std::move(*name##_result)
