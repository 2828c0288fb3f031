// The HTTP control API: one request per connection, bearer-token check, and the
// terminal routes, dispatched from a table.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "platform/host_identity.hpp"
#include "platform/peer_uid.hpp"
#include "platform/socket_address.hpp"
#include "platform/socket_holder.hpp"
#include "server/internal/control_request.hpp"
#include "server/internal/http_request.hpp"
#include "server/internal/http_response.hpp"
#include "server/internal/server_status.hpp"
#include "server/server.hpp"

namespace velmora::server {
namespace {

using common::json;
using common::codes::kBadRequest;
using common::codes::kNotFound;
using common::codes::kPermissionDenied;
using common::codes::kUnauthorized;

// Used as both the receive and the send timeout, in milliseconds, which handle_control_request
// sets on the socket before it reads; a failure to set them is ignored.
constexpr int kSocketTimeoutMs = 15000;
// Upper bound on a terminal id's length. It applies both to ids taken from a path and to the id a
// create request may supply.
constexpr std::size_t kMaxTerminalId = 64;
// Terminal routes are this prefix, then an id, then an optional suffix such as "/input".
constexpr std::string_view kTerminalsPrefix = "/api/v1/terminals/";
// Resize values are clamped to this before the cast to std::uint16_t, so 70000 columns become
// 65535 rather than wrapping to 4464.
constexpr std::uint64_t kMaxDimension = 65535;

// Returned by route when no table row matches both the method and the path.
HttpReply not_found() { return error_reply(404, common::new_app_error(kNotFound, "Not found.")); }

// Given for any request that fails is_authorized, whether or not a token is configured.
HttpReply unauthorized() {
  return error_reply(401, common::new_app_error(kUnauthorized, "A server token is required."));
}

// Sent only when sender_is_inside_a_terminal holds; the health check never reaches this reply.
HttpReply forbidden() {
  return error_reply(403,
                     common::new_app_error(kPermissionDenied, "Requests from inside a Velmora terminal are refused."));
}

// Accepts 1 to kMaxTerminalId ASCII letters, digits, '-' or '_'. Any other byte, including '/',
// '.' or a percent-decoded byte, is refused, so an accepted id never contains a path separator.
bool is_valid_terminal_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxTerminalId) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Example: "/api/v1/terminals/abc/input" with suffix "/input" leaves "abc". With suffix "" the
// whole remainder must be a valid id, so the same path gives nothing for the snapshot and close
// rows, because '/' is refused.
std::optional<std::string> terminal_id_from_path(std::string_view path, std::string_view suffix) {
  if (path.size() <= 17 || !path.starts_with(kTerminalsPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kTerminalsPrefix.size());
  // An empty suffix means the bare terminal path, which GET (snapshot) and DELETE (close) use.
  if (!suffix.empty()) {
    if (!rest.ends_with(suffix)) return std::nullopt;
    rest.remove_suffix(suffix.size());
  }
  if (!is_valid_terminal_id(rest)) return std::nullopt;
  return std::string(rest);
}

// An empty body counts as an empty object, so create, whose fields are all optional, accepts a
// POST with no body. A parse exception becomes a kBadRequest result instead of propagating.
common::Result<json> parse_json_body(const std::string& body) {
  if (body.empty()) return json::object();
  try {
    return json::parse(body);
  } catch (const json::exception&) {
    return common::fail(kBadRequest, "Request body must be JSON.");
  }
}

// An absent or null member, or a body that is not an object, gives nullopt and leaves the field
// unset. Only a present non-string value is an error: {"title": 5} fails with "title must be a
// string."
common::Result<std::optional<std::string>> optional_string_field(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(key);
  if (member == value.end() || member->is_null()) return std::nullopt;
  if (member->is_string()) return member->get<std::string>();
  return std::unexpected(common::app_error_with_message(kBadRequest, std::string(key) + " must be a string."));
}

// Compares without an early exit, so the time taken does not reveal how much matched.
bool tokens_equal(std::string_view presented, std::string_view expected) {
  // Different lengths make difference nonzero from the start, and the shorter side is padded with
  // zero bytes, so the loop always runs over the longer length. For "ab" against "abc", 2 ^ 3 is
  // 1, so they never compare equal.
  const std::size_t longer = std::max(presented.size(), expected.size());
  std::size_t difference = presented.size() ^ expected.size();
  for (std::size_t i = 0; i < longer; ++i) {
    const auto a = static_cast<unsigned char>(i < presented.size() ? presented[i] : 0);
    const auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
    difference |= static_cast<std::size_t>(a ^ b);
  }
  // Keep the compiler from turning the loop back into an early exit.
  volatile std::size_t settled = difference;
  return settled == 0;
}

bool bearer_token_matches(const HttpRequest& request, std::string_view token) {
  // Header names are stored lowercased, so the lookup uses "authorization". A missing or empty
  // header fails at once.
  const std::string* authorization = request.header("authorization");
  if (!authorization || authorization->empty()) return false;
  const std::string_view value(*authorization);
  // The scheme ends at the first white-space character.
  const auto space = find_white_space(value);
  // The scheme must be "bearer" in any letter case and must be followed by white space; a header
  // with no white space fails.
  if (!space || !common::ascii_iequals(value.substr(0, space->position), "bearer")) return false;
  // The token starts after the whole white-space character, whose length may be several bytes for
  // a multi-byte character, and it then passes through common::trim_view. An empty result never
  // matches.
  const std::string_view presented = common::trim_view(value.substr(space->position + space->length));
  return !presented.empty() && tokens_equal(presented, token);
}

// "127.0.0.1", "localhost" or "[::1]", each with or without ":port".
bool is_loopback_host(std::string_view host) {
  constexpr std::string_view kNames[] = {"127.0.0.1", "localhost", "[::1]"};
  for (const auto name : kNames) {
    if (host.size() < name.size() || !common::ascii_iequals(host.substr(0, name.size()), name)) continue;
    const std::string_view rest = host.substr(name.size());
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() == 1) continue;
    if (rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos) return true;
  }
  return false;
}

// Without a token the API trusts the local machine; a request a web page makes
// (it carries Origin, or a foreign Host after DNS rebinding) is not the machine's.
bool is_browser_request(const HttpRequest& request) {
  // Any Origin header marks the request as browser-made, whatever its value. A request with no
  // Host header at all is not counted as browser-made.
  if (request.header("origin")) return true;
  const std::string* host = request.header("host");
  return host && !is_loopback_host(*host);
}

// The peer's socket, looked up once per request and only when a rule needs it.
class PeerSocket {
 public:
  // Only the descriptor is stored here; the lookup waits for the first get().
  explicit PeerSocket(int socket) : m_socket(socket) {}
  // The first call runs platform::tcp_peer_socket and caches the result, an empty one included, so
  // a failed lookup is not retried. is_authorized and sender_is_inside_a_terminal share one
  // instance, so each request looks up its peer at most once.
  const std::optional<platform::TcpSocketOwner>& get() {
    if (!m_looked_up) {
      m_owner = platform::tcp_peer_socket(m_socket);
      m_looked_up = true;
    }
    return m_owner;
  }

 private:
  int m_socket;
  bool m_looked_up = false;
  std::optional<platform::TcpSocketOwner> m_owner;
};

// Compares the method and the path exactly. The parser has already split off the query, so "GET
// /health?x=1" still matches, but "HEAD /health" does not.
bool is_health_check(const HttpRequest& request) { return request.method == "GET" && request.path == "/health"; }

// Without a token the API trusts the local machine's owner only: another
// user's process on the same machine could otherwise type into our terminals.
bool is_authorized(const HttpRequest& request, std::string_view token, PeerSocket& peer) {
  // With no token configured there is no bearer check. Instead the request must not look
  // browser-made, and its peer socket must resolve to a process of the same user or of root; a
  // failed lookup denies.
  if (token.empty()) {
    if (is_browser_request(request)) return false;
    const auto& owner = peer.get();
    return owner && platform::is_own_user_or_root(owner->uid);
  }
  // With a token configured, /health is open to anyone, and every other route needs the matching
  // bearer token. The peer's user is not checked in this branch.
  if (is_health_check(request)) return true;
  return bearer_token_matches(request, token);
}

// A program running in one of our terminals (the AI's own commands among
// them) must not drive the terminals, nor answer their confirmations, through
// this API. A sender that cannot be told apart from one counts as one.
bool sender_is_inside_a_terminal(const ServerContext& context, PeerSocket& peer) {
  // Gathers the pids of running terminals that report one. When none are running, no sender can be
  // inside a terminal, so the peer lookup is skipped.
  std::vector<pid_t> shells;
  for (const auto& info : terminal::list_terminals(*context.terminals)) {
    if (info.running && info.pid) shells.push_back(static_cast<pid_t>(*info.pid));
  }
  if (shells.empty()) return false;
  const auto& owner = peer.get();
  // An unresolved peer, or an inode of 0, cannot be traced to a process, so it is refused.
  if (!owner || owner->inode == 0) return true;
  return platform::socket_held_inside(owner->inode, shells);
}

// ---- route bodies ----

struct RouteCall {
  // Held by reference: a RouteCall lives only for a single run of a route inside route().
  const HttpRequest& request;
  ServerContext& context;
  std::string id;  // the terminal id of a terminal path
};

common::Result<HttpReply> route_health(RouteCall&) { return json_reply(json{{"status", "ok"}}); }

common::Result<HttpReply> route_status(RouteCall&) { return json_reply(server_status_json(build_server_status())); }

common::Result<HttpReply> route_list(RouteCall& call) {
  return json_reply(terminal::terminal_list_to_json(terminal::list_terminals(*call.context.terminals)));
}

common::Result<HttpReply> route_snapshot(RouteCall& call) {
  // When the call fails, for example on an unknown id, the error result goes back to route(),
  // which formats it as an error reply.
  VELMORA_TRY_ASSIGN(snapshot, terminal::snapshot_terminal(*call.context.terminals, call.id));
  return json_reply(terminal::terminal_snapshot_to_json(snapshot));
}

common::Result<HttpReply> route_create(RouteCall& call) {
  VELMORA_TRY_ASSIGN(body, parse_json_body(call.request.body));
  terminal::CreateTerminalRequest create;
  VELMORA_TRY_ASSIGN(id, optional_string_field(body, "id"));
  // A supplied id must pass the same character rules as ids in paths, so that the terminal routes
  // can reach the new terminal.
  if (id && !is_valid_terminal_id(*id)) return common::fail(kBadRequest, "Terminal id is invalid.");
  create.id = std::move(id);
  // The field pointers and kFieldNames are paired by index, so both arrays must keep the same
  // order and length.
  std::optional<std::string>* const fields[] = {&create.title, &create.cwd, &create.shell};
  constexpr std::string_view kFieldNames[] = {"title", "cwd", "shell"};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    VELMORA_TRY_ASSIGN(value, optional_string_field(body, kFieldNames[i]));
    *fields[i] = std::move(value);
  }
  VELMORA_TRY_ASSIGN(info, terminal::create_terminal(*call.context.terminals, create));
  return json_reply(terminal::terminal_info_to_json(info), 201);
}

common::Result<HttpReply> route_input(RouteCall& call) {
  VELMORA_TRY_ASSIGN(body, parse_json_body(call.request.body));
  // find is called only on an object. For an array or a scalar the iterator is end(), and the
  // check below rejects the body. data must be a JSON string; numbers and arrays are refused, not
  // converted.
  const auto data = body.is_object() ? body.find("data") : body.end();
  if (!body.is_object() || data == body.end() || !data->is_string()) {
    return common::fail(kBadRequest, "Input requires a data string.");
  }
  VELMORA_TRY_ASSIGN(written,
                     terminal::write_terminal(*call.context.terminals, call.id, data->get_ref<const std::string&>()));
  return json_reply(terminal::write_result_to_json(written));
}

common::Result<HttpReply> route_resize(RouteCall& call) {
  VELMORA_TRY_ASSIGN(body, parse_json_body(call.request.body));
  // Both members are required. Example: cols 300 with rows 100000 resizes to 300 by 65535.
  const auto cols = common::json_count_member(body, "cols");
  const auto rows = common::json_count_member(body, "rows");
  if (!cols || !rows) return common::fail(kBadRequest, "Resize requires cols and rows.");
  VELMORA_TRY(terminal::resize_terminal(*call.context.terminals, call.id,
                                        static_cast<std::uint16_t>(std::min(*cols, kMaxDimension)),
                                        static_cast<std::uint16_t>(std::min(*rows, kMaxDimension))));
  return json_reply(json{{"resized", true}});
}

common::Result<HttpReply> route_confirm(RouteCall& call) {
  VELMORA_TRY_ASSIGN(body, parse_json_body(call.request.body));
  // approve must be a JSON boolean. The string "true" and the number 1 are both refused, so an
  // answer is never read from a loose value.
  const auto approve = body.is_object() ? body.find("approve") : body.end();
  if (!body.is_object() || approve == body.end() || !approve->is_boolean()) {
    return common::fail(kBadRequest, "Confirm requires approve true or false.");
  }
  VELMORA_TRY(terminal::confirm_terminal_command(
      *call.context.terminals, call.id,
      approve->get<bool>() ? terminal::ConfirmAnswer::kApprove : terminal::ConfirmAnswer::kDeny));
  return json_reply(json{{"confirmed", true}});
}

// "force=1" or "force=true" (any case) among the "&"-separated pieces.
bool force_requested(std::string_view query) {
  // Scans one '&'-separated piece at a time. A piece counts only when its name is exactly "force"
  // (case-sensitive) and it has an '='. "a=2&force=TRUE" returns true on the second piece, while
  // "force" alone and "force=yes" do not.
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    if (piece.substr(0, equals) == "force" && equals != std::string_view::npos) {
      const std::string_view value = piece.substr(equals + 1);
      if (value == "1" || common::ascii_iequals(value, "true")) return true;
    }
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

common::Result<HttpReply> route_close(RouteCall& call) {
  // The query is read raw, not percent-decoded, so "force=%31" does not request a forced close.
  const auto mode =
      force_requested(call.request.query) ? terminal::CloseMode::kForce : terminal::CloseMode::kRefuseIfBusy;
  VELMORA_TRY(terminal::close_terminal(*call.context.terminals, call.id, mode));
  return json_reply(json{{"closed", true}});
}

// A route matches an exact path, or a terminal path ending in `suffix`.
enum class PathMatch { kExact, kTerminal };

// One row of the table: a method, how to compare the path, and the plain function that builds the
// reply.
struct Route {
  std::string_view method;
  PathMatch match;
  std::string_view path_or_suffix;
  common::Result<HttpReply> (*run)(RouteCall&);
};

// Tried in order; the first match wins.
constexpr Route kRoutes[] = {
    {"GET", PathMatch::kExact, "/health", route_health},
    {"GET", PathMatch::kExact, "/api/v1/status", route_status},
    {"GET", PathMatch::kExact, "/api/v1/terminals", route_list},
    {"GET", PathMatch::kTerminal, "", route_snapshot},
    {"POST", PathMatch::kExact, "/api/v1/terminals", route_create},
    {"POST", PathMatch::kTerminal, "/input", route_input},
    {"POST", PathMatch::kTerminal, "/resize", route_resize},
    {"POST", PathMatch::kTerminal, "/confirm", route_confirm},
    {"DELETE", PathMatch::kTerminal, "", route_close},
};

// Each row is checked by method first, then by path. Exact rows compare the whole decoded path,
// and terminal rows extract and validate an id. A path that exists only under another method still
// gives 404: PUT /api/v1/terminals is not found.
HttpReply route(const HttpRequest& request, ServerContext& context) {
  for (const auto& row : kRoutes) {
    if (row.method != request.method) continue;
    RouteCall call{request, context, {}};
    if (row.match == PathMatch::kExact) {
      if (request.path != row.path_or_suffix) continue;
    } else {
      auto id = terminal_id_from_path(request.path, row.path_or_suffix);
      if (!id) continue;
      call.id = std::move(*id);
    }
    auto reply = row.run(call);
    // A failed route result becomes an error reply through the one-argument error_reply, so its
    // status comes from the error, not from this table.
    return reply ? std::move(*reply) : error_reply(reply.error());
  }
  return not_found();
}

}  // namespace

// The steps run in a fixed order. A failed read gets 400 before any authorization; authorization
// comes before the inside-a-terminal check; only then is the route table tried. Exactly one reply
// is sent per call.
void answer_control_request(const common::Result<HttpRequest>& request, common::UniqueFd socket,
                            const std::shared_ptr<ServerContext>& context) {
  // The peer lookup is shared by the authorization and terminal checks and happens at most once.
  PeerSocket peer(socket.get());
  HttpReply reply;
  if (!request) {
    reply = error_reply(400, request.error());
  } else if (!is_authorized(*request, context->token, peer)) {
    reply = unauthorized();
  } else if (!is_health_check(*request) && sender_is_inside_a_terminal(*context, peer)) {
    reply = forbidden();  // the health check runs nothing and shows nothing, whoever asks
  } else {
    reply = route(*request, *context);
  }
  // The client may be gone; there is nobody left to tell.
  (void)platform::send_all(socket.get(), format_response(reply));
}

// A failed read is answered 400 and the health check a fixed body; neither reaches the terminals.
bool is_quick_request(const common::Result<HttpRequest>& request) { return !request || is_health_check(*request); }

// Built once, on first use, as a function-local static and then shared by reference. Its status is
// 408, but its error code is kBadRequest.
const std::string& request_timeout_response() {
  static const std::string response =
      format_response(error_reply(408, common::new_app_error(kBadRequest, "The request did not arrive in time.")));
  return response;
}

// The blocking path: timeouts first, then the whole request through read_http_request, then the
// answer on the same socket. Ownership of the socket moves into answer_control_request.
void handle_control_request(common::UniqueFd socket, const std::shared_ptr<ServerContext>& context) {
  (void)platform::set_socket_timeouts(socket.get(), kSocketTimeoutMs, kSocketTimeoutMs);
  SocketSource source(socket.get());
  const auto request = read_http_request(source);
  answer_control_request(request, std::move(socket), context);
}

}  // namespace velmora::server
