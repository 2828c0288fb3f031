// Linux: the peer's own socket is a row of /proc/net/tcp (or tcp6) whose local
// address is our peer address and whose remote address is our local address; the
// row's uid column names its owner.
#include "platform/peer_uid.hpp"

#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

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

std::optional<uid_t> find_owner(const char* table, const ProcEndpoint& local, const ProcEndpoint& remote) {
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
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

bool is_own_user_or_root(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool tcp_peer_is_own_user(int fd) {
  const auto owner = tcp_peer_uid(fd);
  return owner && is_own_user_or_root(*owner);
}

std::optional<uid_t> tcp_peer_uid(int fd) {
  const auto ours = local_socket_address(fd);
  const auto theirs = peer_socket_address(fd);
  if (!ours || !theirs) return std::nullopt;
  const auto local = endpoint_of(*ours);
  const auto peer = endpoint_of(*theirs);
  if (!local || !peer) return std::nullopt;
  if (local->word_count == 1) {
    if (auto owner = find_owner("/proc/net/tcp", *peer, *local)) return owner;
    // The peer may be a dual-stack IPv6 socket that connected to our v4 address.
    return find_owner("/proc/net/tcp6", mapped_v6(*peer), mapped_v6(*local));
  }
  return find_owner("/proc/net/tcp6", *peer, *local);
}

}  // namespace velmora::platform
