// A TCP connection attempt with a deadline: how the stdio mode and the
// command-line client find out whether an instance is running.
#pragma once

#include <chrono>
#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "platform/socket_address.hpp"

namespace velmora::mcp_host::internal {

inline constexpr std::chrono::milliseconds kProbeTimeout{400};

// A blocking, connected socket, or NETWORK_UNAVAILABLE with the system error
// text ("Connection timed out (os error 110)" when nothing answered in time).
[[nodiscard]] common::Result<common::UniqueFd> connect_within(const platform::SocketAddress& address,
                                                              std::chrono::milliseconds timeout);

}  // namespace velmora::mcp_host::internal
