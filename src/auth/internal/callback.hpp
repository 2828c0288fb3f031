// The one-shot loopback responder that receives the browser's return from a
// sign-in, shows the user a one-line page and hands the outcome to the flow.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "auth/sign_in.hpp"
#include "common/unique_fd.hpp"

namespace velmora::auth {

struct CallbackResult {
  enum class Kind { kCode, kFailed, kCancelled, kTimedOut };

  Kind kind = Kind::kTimedOut;
  // The code for Code, the message for the user for Failed, empty otherwise.
  std::string text;

  bool operator==(const CallbackResult&) const = default;
};

inline constexpr std::string_view kCallbackDeclined = "Authentication was declined.";
inline constexpr std::string_view kCallbackFailed = "Authentication failed.";
inline constexpr std::string_view kCallbackInvalid = "Invalid callback.";

// Body of the listener thread. `listener` is bound to the loopback callback
// port and non-blocking; the thread owns and closes it. `cancelled` is the
// pending sign-in's flag, read at every poll. Exactly one result is set on
// `outcome` before the function returns.
void serve_auth_callback(common::UniqueFd listener, std::string expected_state,
                         std::shared_ptr<const std::atomic<bool>> cancelled, std::promise<CallbackResult> outcome,
                         CallbackTimings timings = {});

// The complete HTTP reply for the success page or the failure page.
[[nodiscard]] std::string callback_reply(bool signed_in);

}  // namespace velmora::auth
