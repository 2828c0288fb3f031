// One MCP connection: read lines, answer them, close the AI session at the end.
#include <sys/socket.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "control/gate.hpp"
#include "mcp_host/internal/line_reader.hpp"
#include "mcp_host/internal/line_server.hpp"
#include "mcp_host/mcp_host.hpp"

namespace velmora::mcp_host {
namespace {

auto log() { return common::logger("velmora::mcp_host"); }

bool is_upper_token(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

bool ends_with_http_version(std::string_view line) {
  constexpr std::string_view kVersion = " HTTP/1.";
  if (line.size() < kVersion.size() + 1) return false;
  const char last = line.back();
  return last >= '0' && last <= '9' && line.substr(line.size() - kVersion.size() - 1, kVersion.size()) == kVersion;
}

// Headers a browser or HTTP library sends with every request.
constexpr std::string_view kHttpHeaderNames[] = {
    "host",         "origin",          "referer",         "user-agent",
    "accept",       "accept-encoding", "accept-language", "connection",
    "content-type", "content-length",  "cookie",          "transfer-encoding",
    "upgrade",      "sec-fetch-mode",  "sec-fetch-site",
};

bool is_http_header(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  for (const auto known : kHttpHeaderNames) {
    if (common::ascii_iequals(name, known)) return true;
  }
  return false;
}

}  // namespace

bool looks_like_http(std::string_view line) {
  const auto space = line.find(' ');
  if (space != std::string_view::npos && is_upper_token(line.substr(0, space)) &&
      line.substr(space + 1).starts_with('/')) {
    return true;
  }
  return ends_with_http_version(line) || is_http_header(line);
}

namespace internal {

LineEnd run_mcp_line(const SharedState& state, std::optional<std::string>& session, std::string_view line, int socket) {
  static const std::string kParseErrorReply = parse_error_reply();
  if (!common::is_valid_utf8(line)) return LineEnd::kClose;
  const std::string_view trimmed = common::trim_view(line);
  if (trimmed.empty()) return LineEnd::kGoOn;
  if (looks_like_http(trimmed)) {
    // A web page posting to the port: its body line must never run as a tool call.
    log()->warn("MCP connection closed: the client spoke HTTP");
    return LineEnd::kClose;
  }
  const auto reply = handle_mcp_message(state, session, trimmed);
  if (!reply) return LineEnd::kGoOn;
  // A failed write ends the connection, except for the parse-error reply.
  if (!platform::send_all(socket, *reply) && *reply != kParseErrorReply) return LineEnd::kClose;
  return LineEnd::kGoOn;
}

}  // namespace internal

void serve_mcp_connection(SharedState state, common::UniqueFd socket, McpConnectionTimeouts timeouts) {
  (void)platform::set_socket_timeouts(socket.get(), static_cast<int>(timeouts.read.count()),
                                      static_cast<int>(timeouts.write.count()));
  std::optional<std::string> session;
  // The bound keeps one client from filling memory.
  internal::LineReader reader(socket.get(), kMaxMcpLine);
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    if (status == internal::LineReader::Status::kTooLong) {
      (void)platform::send_all(socket.get(), parse_error_reply());
      break;
    }
    // The end of the stream or a failed read (the idle timeout included) ends the connection.
    if (status != internal::LineReader::Status::kLine) break;
    if (internal::run_mcp_line(state, session, line, socket.get()) == internal::LineEnd::kClose) break;
    // A long line's copy is not kept for the next one.
    if (line.capacity() > internal::LineReader::kOwnAllowance) std::string().swap(line);
  }
  if (session) control::close_ai_session(*state, *session);
}

}  // namespace velmora::mcp_host
