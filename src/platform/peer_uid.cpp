// Linux: the peer's own socket is found by its exact address pair through the
// kernel's socket-diagnostics netlink interface (one lookup, however many
// sockets the machine holds, over one netlink socket kept for the process);
// its uid names its owner. Where that interface is missing, the same socket is
// found as a row of /proc/net/tcp (or tcp6).
#include "platform/peer_uid.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "platform/socket_address.hpp"

namespace velmora::platform {
namespace {

// An endpoint as the kernel prints it: the address as 32-bit words in host byte
// order, each printed as %08X, and the port as %04X.
struct ProcEndpoint {
  std::array<std::uint32_t, 4> words{};
  std::size_t word_count = 0;
  std::uint16_t port = 0;

  bool operator==(const ProcEndpoint&) const = default;
};

constexpr std::string_view kTimeWait = "06";

ProcEndpoint endpoint_v4(const in_addr& address, std::uint16_t port) {
  ProcEndpoint endpoint;
  std::memcpy(endpoint.words.data(), &address, 4);
  endpoint.word_count = 1;
  endpoint.port = port;
  return endpoint;
}

ProcEndpoint endpoint_v6(const in6_addr& address, std::uint16_t port) {
  ProcEndpoint endpoint;
  std::memcpy(endpoint.words.data(), &address, 16);
  endpoint.word_count = 4;
  endpoint.port = port;
  return endpoint;
}

// A v4 endpoint as a dual-stack socket on the other side sees it (::ffff:a.b.c.d).
ProcEndpoint mapped_v6(const ProcEndpoint& v4) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], v4.words.data(), 4);
  return endpoint_v6(mapped, v4.port);
}

std::optional<ProcEndpoint> endpoint_of(const SocketAddress& address) {
  if (address.family() == AF_INET) {
    return endpoint_v4(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, address.port());
  }
  if (address.family() == AF_INET6) {
    return endpoint_v6(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, address.port());
  }
  return std::nullopt;
}

bool parse_hex(std::string_view text, std::uint32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:B8D7" into an endpoint of `word_count` words.
std::optional<ProcEndpoint> parse_endpoint(std::string_view text, std::size_t word_count) {
  const auto colon = text.find(':');
  if (colon != word_count * 8) return std::nullopt;
  ProcEndpoint endpoint;
  endpoint.word_count = word_count;
  for (std::size_t i = 0; i < word_count; ++i) {
    if (!parse_hex(text.substr(i * 8, 8), endpoint.words[i])) return std::nullopt;
  }
  std::uint32_t port = 0;
  if (!parse_hex(text.substr(colon + 1), port) || port > 0xFFFF) return std::nullopt;
  endpoint.port = static_cast<std::uint16_t>(port);
  return endpoint;
}

// Splits off the next space-separated field.
std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

std::optional<TcpSocketOwner> find_owner(const char* table, const ProcEndpoint& local, const ProcEndpoint& remote) {
  std::ifstream in(table);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::string_view rest(line);
    next_field(rest);  // sl
    const auto row_local = parse_endpoint(next_field(rest), local.word_count);
    const auto row_remote = parse_endpoint(next_field(rest), local.word_count);
    const std::string_view state = next_field(rest);
    if (!row_local || !row_remote || *row_local != local || *row_remote != remote) continue;
    // A closed socket lingering in TIME_WAIT belongs to nobody; its uid column reads 0.
    if (state == kTimeWait) continue;
    next_field(rest);  // tx_queue:rx_queue
    next_field(rest);  // tr:tm->when
    next_field(rest);  // retrnsmt
    std::uint32_t uid = 0;
    const std::string_view uid_text = next_field(rest);
    const auto [end, ec] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (ec != std::errc() || end != uid_text.data() + uid_text.size()) return std::nullopt;
    next_field(rest);  // timeout
    std::uint64_t inode = 0;
    const std::string_view inode_text = next_field(rest);
    (void)std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode);
    return TcpSocketOwner{static_cast<uid_t>(uid), inode};
  }
  return std::nullopt;
}

// What the socket-diagnostics interface said about one exact address pair.
struct DiagAnswer {
  bool answered = false;                // false: the interface could not be asked
  std::optional<TcpSocketOwner> owner;  // none: no such socket, or one that belongs to nobody
};

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

void copy_words(const ProcEndpoint& endpoint, __be32* into) {
  std::memcpy(into, endpoint.words.data(), endpoint.word_count * 4);
}

// One netlink socket for every lookup: opening one per request cost a socket,
// a bind and a close each time, and a descriptor when they may be scarce.
// Lookups take turns; each is one request and its answer, matched by sequence
// number so that an answer that arrived after its asker gave up is skipped.
class DiagChannel {
 public:
  // Asks the kernel for the TCP socket whose local end is `source` and whose
  // remote end is `destination`. Without NLM_F_DUMP the kernel looks the one
  // socket up in its hash table instead of walking them all.
  DiagAnswer lookup(const ProcEndpoint& source, const ProcEndpoint& destination) {
    common::MutexLock lock(m_mutex);
    if (!m_socket && !open()) return {};
    const DiagAnswer answer = ask(source, destination);
    // A socket that failed may hold a stray answer or be broken: start afresh next time.
    if (!answer.answered) m_socket.reset();
    return answer;
  }

 private:
  bool open() REQUIRES(m_mutex) {
    m_socket.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!m_socket) return false;
    // The kernel answers while handling the request; the limit only guards
    // against a kernel that never does.
    const timeval limit{1, 0};
    (void)::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
  }

  DiagAnswer ask(const ProcEndpoint& source, const ProcEndpoint& destination) REQUIRES(m_mutex) {
    const std::uint32_t sequence = ++m_sequence;
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_family = source.word_count == 1 ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(source.port);
    request.body.id.idiag_dport = htons(destination.port);
    copy_words(source, request.body.id.idiag_src);
    copy_words(destination, request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_socket.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
      return {};
    }
    for (;;) {
      ssize_t got = -1;
      do {
        got = ::recv(m_socket.get(), m_buffer.data(), m_buffer.size(), 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return {};
      if (const auto answer = read_answer(static_cast<unsigned>(got), sequence)) return *answer;
    }
  }

  // The answer to `sequence` in one received datagram; none when the datagram
  // answered an earlier request.
  std::optional<DiagAnswer> read_answer(unsigned length, std::uint32_t sequence) REQUIRES(m_mutex) {
    for (auto* message = reinterpret_cast<const nlmsghdr*>(m_buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != sequence) continue;
      if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return DiagAnswer{};
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        if (error->error == -ENOENT) return DiagAnswer{.answered = true};
        return DiagAnswer{};
      }
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return DiagAnswer{};
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      // A closed socket lingering in TIME_WAIT belongs to nobody; its uid reads 0.
      if (socket->idiag_state == TCP_TIME_WAIT) return DiagAnswer{.answered = true};
      return DiagAnswer{.answered = true,
                        .owner = TcpSocketOwner{static_cast<uid_t>(socket->idiag_uid), socket->idiag_inode}};
    }
    return std::nullopt;
  }

  common::Mutex m_mutex;
  common::UniqueFd m_socket GUARDED_BY(m_mutex);
  std::uint32_t m_sequence GUARDED_BY(m_mutex) = 0;
  alignas(nlmsghdr) std::array<char, 8192> m_buffer GUARDED_BY(m_mutex);
};

DiagAnswer diag_lookup(const ProcEndpoint& source, const ProcEndpoint& destination) {
  // Never destroyed: lookups may run on threads that outlive static destruction.
  static auto* const channel = new DiagChannel;
  return channel->lookup(source, destination);
}

// The /proc tables, for kernels without socket diagnostics.
std::optional<TcpSocketOwner> scan_proc_tables(const ProcEndpoint& local, const ProcEndpoint& peer) {
  if (local.word_count == 1) {
    if (auto owner = find_owner("/proc/net/tcp", peer, local)) return owner;
    // The peer may be a dual-stack IPv6 socket that connected to our v4 address.
    return find_owner("/proc/net/tcp6", mapped_v6(peer), mapped_v6(local));
  }
  return find_owner("/proc/net/tcp6", peer, local);
}

}  // namespace

bool is_own_user_or_root(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool tcp_peer_is_own_user(int fd) {
  const auto owner = tcp_peer_uid(fd);
  return owner && is_own_user_or_root(*owner);
}

std::optional<TcpSocketOwner> tcp_socket_owner_of(const SocketAddress& local_address,
                                                  const SocketAddress& remote_address) {
  const auto local = endpoint_of(local_address);
  const auto remote = endpoint_of(remote_address);
  if (!local || !remote || local->word_count != remote->word_count) return std::nullopt;
  const DiagAnswer answer = diag_lookup(*local, *remote);
  if (answer.owner) return answer.owner;
  // The kernel says "no such socket" also when it has no TCP diagnostics at all.
  // For an accepted connection the other end, ours, surely exists: when the
  // kernel finds that one, its answer about the first stands.
  if (answer.answered && diag_lookup(*remote, *local).owner) return std::nullopt;
  return scan_proc_tables(*remote, *local);
}

std::optional<uid_t> tcp_socket_owner(const SocketAddress& local_address, const SocketAddress& remote_address) {
  const auto owner = tcp_socket_owner_of(local_address, remote_address);
  if (!owner) return std::nullopt;
  return owner->uid;
}

std::optional<TcpSocketOwner> tcp_peer_socket(int fd) {
  const auto ours = local_socket_address(fd);
  const auto theirs = peer_socket_address(fd);
  if (!ours || !theirs) return std::nullopt;
  return tcp_socket_owner_of(*theirs, *ours);
}

std::optional<uid_t> tcp_peer_uid(int fd) {
  const auto peer = tcp_peer_socket(fd);
  if (!peer) return std::nullopt;
  return peer->uid;
}

}  // namespace velmora::platform
