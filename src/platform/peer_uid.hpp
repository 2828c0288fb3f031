// Which user owns the other end of a loopback TCP connection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/socket_address.hpp"

namespace velmora::platform {

// A TCP socket's owner, and its inode (0 when the system does not say), which
// names it among the descriptors of the processes that hold it.
struct TcpSocketOwner {
  uid_t uid = 0;
  std::uint64_t inode = 0;
};

// The uid owning the peer socket of the accepted loopback connection `fd`, or none
// when it cannot be found (the peer already closed, or the system does not say).
[[nodiscard]] std::optional<uid_t> tcp_peer_uid(int fd);

// The uid owning the TCP socket bound to `local` and connected to `remote`, or
// none when no live socket has that pair (a socket in TIME_WAIT has no owner).
// One lookup in the kernel's socket table, whatever its size.
[[nodiscard]] std::optional<uid_t> tcp_socket_owner(const SocketAddress& local, const SocketAddress& remote);

// tcp_peer_uid with the peer socket's inode.
[[nodiscard]] std::optional<TcpSocketOwner> tcp_peer_socket(int fd);

// tcp_socket_owner with the socket's inode.
[[nodiscard]] std::optional<TcpSocketOwner> tcp_socket_owner_of(const SocketAddress& local,
                                                                const SocketAddress& remote);

// True for this process's user and root: the only local users whose processes
// may drive this user's terminals without a token.
[[nodiscard]] bool is_own_user_or_root(uid_t owner);

// is_own_user_or_root for the peer of `fd`; an owner that cannot be found is
// not trusted.
[[nodiscard]] bool tcp_peer_is_own_user(int fd);

}  // namespace velmora::platform
