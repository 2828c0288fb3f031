// The status snapshot: one JSON picture of the running system.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "control/app_state.hpp"

namespace velmora::control {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kAppVersion = "0.1.0";
inline constexpr std::string_view kControlApiVersion = "1";
inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";
inline constexpr std::string_view kMcpEndpoint = "127.0.0.1:47823";

// The operating system and processor this program was built for.
[[nodiscard]] std::string_view build_os_name();
[[nodiscard]] std::string_view build_arch_name();

// Never fails: an unreadable sign-in state reads as signed out.
[[nodiscard]] common::json build_status_snapshot(AppState& state);

}  // namespace velmora::control
