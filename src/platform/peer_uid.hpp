// Which user owns the other end of a loopback TCP connection.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/socket_address.hpp"

namespace velmora::platform {

// The uid owning the peer socket of the accepted loopback connection `fd`, or none
// when it cannot be found (the peer already closed, or the system does not say).
[[nodiscard]] std::optional<uid_t> tcp_peer_uid(int fd);

// The uid owning the TCP socket bound to `local` and connected to `remote`, or
// none when no live socket has that pair (a socket in TIME_WAIT has no owner).
// One lookup in the kernel's socket table, whatever its size.
[[nodiscard]] std::optional<uid_t> tcp_socket_owner(const SocketAddress& local, const SocketAddress& remote);

// True for this process's user and root: the only local users whose processes
// may drive this user's terminals without a token.
[[nodiscard]] bool is_own_user_or_root(uid_t owner);

// is_own_user_or_root for the peer of `fd`; an owner that cannot be found is
// not trusted.
[[nodiscard]] bool tcp_peer_is_own_user(int fd);

}  // namespace velmora::platform
