// Whether a socket's holder runs inside one of our terminals: found among the
// processes descended from our shells, in their sessions or on their terminals.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace velmora::platform {

// True when a process holding the socket with inode `socket_inode` descends
// from one of `shells`, shares a session with one, or has one's controlling
// terminal. Also true when the process list cannot be read whole, or when such
// a process's descriptors cannot be read and no readable process outside them
// holds the socket: what cannot be ruled out counts as inside. Reads /proc;
// costs one pass over the process list.
[[nodiscard]] bool socket_held_inside(std::uint64_t socket_inode, std::span<const pid_t> shells);

}  // namespace velmora::platform
