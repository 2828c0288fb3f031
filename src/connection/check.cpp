// One connectivity check: TCP probes to public resolvers, then the service's
// /health and /api/config, combined into a snapshot.
#include "connection/check.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"

namespace velmora::connection {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// The JSON body of a 2xx reply, or nothing.
std::optional<common::json> success_json(const common::Result<common::HttpResponse>& reply) {
  // A failed request, a status outside 200–299, a truncated body and a body that is not valid JSON
  // all give nothing, so callers treat them alike.
  if (!reply || !is_success(reply->status) || !reply->body_complete) return std::nullopt;
  try {
    return common::json::parse(reply->body);
  } catch (const common::json::exception&) {
    return std::nullopt;
  }
}

// A /health reply whose object has "status" equal to the text "ok" counts as online at once.
// Otherwise /api/config with a boolean "ssoEnabled" of true also counts as online. Failing both,
// the result rests on the /health attempt alone: a network failure gives kOffline, and any other
// failure or unmatched reply gives kError. For example, a /health timeout followed by a 500 from
// /api/config gives kOffline.
ServiceState probe_service(const common::HttpClient& http, const std::string& base) {
  const auto health = http.send({.method = "GET", .url = base + "/health"});
  ServiceState provisional = ServiceState::kError;
  if (!health) {
    provisional = common::is_network_failure(health.error()) ? ServiceState::kOffline : ServiceState::kError;
  } else if (const auto body = success_json(health)) {
    // The lookup is made only on an object, so an array or scalar body leaves `status` at end()
    // and never matches.
    const auto status = body->is_object() ? body->find("status") : body->end();
    if (body->is_object() && status != body->end() && status->is_string() && *status == "ok") {
      return ServiceState::kOnline;
    }
  }

  // This request is made whenever /health did not prove the service online, even after a network
  // failure. One probe can therefore wait through two client timeouts.
  const auto config = http.send({.method = "GET", .url = base + "/api/config"});
  if (const auto body = success_json(config); body && body->is_object()) {
    const auto sso = body->find("ssoEnabled");
    if (sso != body->end() && sso->is_boolean() && sso->get<bool>()) return ServiceState::kOnline;
  }
  return provisional;
}

// An online service wins even when no internet target answered, so every field reads "ONLINE".
// With internet and a failing service, for example kError, the result is
// "DEGRADED"/"ONLINE"/"ERROR". Without internet, the service state is dropped and all three fields
// read "OFFLINE".
ConnectionSnapshot combine(bool internet, ServiceState service) {
  const auto now = static_cast<std::int64_t>(common::unix_now());
  if (service == ServiceState::kOnline) {
    return {"ONLINE", "ONLINE", "ONLINE", now, "Internet and Tavrin are reachable."};
  }
  if (internet) {
    return {"DEGRADED", "ONLINE", std::string(service_state_label(service)), now,
            "Internet is available. Tavrin is unavailable."};
  }
  return {"OFFLINE", "OFFLINE", "OFFLINE", now, "Internet is unavailable. Local terminals keep working."};
}

// Only numeric text is accepted, IPv4 first and then IPv6. A host name returns false without any
// lookup. `length` tells connect which of the two layouts inside the shared storage holds the
// address.
bool fill_address(std::string_view text, std::uint16_t port, sockaddr_storage& out, socklen_t& length) {
  const std::string address(text);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

// The connect is non-blocking, and UniqueFd closes the socket on every return path. An immediate
// success returns true; any error other than EINPROGRESS returns false.
bool tcp_probe(const ProbeTarget& target, std::chrono::milliseconds limit) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!fill_address(target.address, target.port, address, length)) return false;
  common::UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
  if (errno != EINPROGRESS) return false;

  // The deadline is fixed once, so a poll retried after EINTR waits only for the time left, not a
  // fresh `limit`.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is truncated to whole milliseconds, so less than 1 ms left counts as
    // expired.
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the poll timed out; a negative value other than EINTR is a poll failure.
    if (ready <= 0) return false;
    int error = 0;
    socklen_t error_length = sizeof error;
    // A writable socket only means the attempt ended. SO_ERROR holds its outcome, for example
    // ECONNREFUSED, so only zero counts as connected.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return false;
    return error == 0;
  }
}

// Targets are tried in order and the first success stops the loop. In the worst case, three
// targets at 2000 ms each take 6 s before the service probe starts. An empty span means internet
// is false.
ConnectionSnapshot check_connectivity(ConnectionMonitor& monitor, std::string_view api_base_url,
                                      std::span<const ProbeTarget> internet_targets) {
  bool internet = false;
  for (const auto& target : internet_targets) {
    if (tcp_probe(target, kProbeConnectLimit)) {
      internet = true;
      break;
    }
  }
  const ServiceState service = probe_service(monitor.http(), common::trim_trailing_slashes(api_base_url));
  ConnectionSnapshot snapshot = combine(internet, service);
  // The snapshot is stored before it is returned. If checks run concurrently, the one stored last
  // stays.
  monitor.replace_snapshot(snapshot);
  return snapshot;
}

}  // namespace velmora::connection
