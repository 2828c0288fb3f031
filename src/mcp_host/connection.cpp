// One MCP connection: read lines, answer them, close the AI session at the end.
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/log.hpp"
#include "common/text.hpp"
#include "control/gate.hpp"
#include "mcp_host/mcp_host.hpp"

namespace velmora::mcp_host {
namespace {

constexpr std::size_t kReadBlock = 8192;

auto log() { return common::logger("velmora::mcp_host"); }

// Buffered line reader over a socket; the bound keeps one client from filling memory.
class LineReader {
 public:
  enum class Status { kLine, kEnd, kTooLong };

  explicit LineReader(int fd) : m_fd(fd) {}

  // The next line without its line feed. A last line without a line feed still counts.
  Status next(std::string& line) {
    for (;;) {
      const auto feed = m_buffer.find('\n', m_scanned);
      if (feed != std::string::npos) {
        if (feed > kMaxMcpLine) return Status::kTooLong;
        line.assign(m_buffer, 0, feed);
        m_buffer.erase(0, feed + 1);
        m_scanned = 0;
        return Status::kLine;
      }
      m_scanned = m_buffer.size();
      if (m_buffer.size() > kMaxMcpLine) return Status::kTooLong;
      const std::size_t old_size = m_buffer.size();
      m_buffer.resize(old_size + kReadBlock);
      const ssize_t got = receive(m_buffer.data() + old_size, kReadBlock);
      m_buffer.resize(old_size + static_cast<std::size_t>(got > 0 ? got : 0));
      if (got > 0) continue;
      // End of stream or a read failure (the idle timeout included).
      if (got == 0 && !m_buffer.empty()) {
        line = std::move(m_buffer);
        m_buffer.clear();
        return Status::kLine;
      }
      return Status::kEnd;
    }
  }

 private:
  ssize_t receive(char* into, std::size_t size) {
    for (;;) {
      const ssize_t got = ::recv(m_fd, into, size, 0);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

  int m_fd;
  std::string m_buffer;
  std::size_t m_scanned = 0;  // bytes of m_buffer known to hold no line feed
};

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

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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
    if (equals_ignoring_case(name, known)) return true;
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

void serve_mcp_connection(SharedState state, common::UniqueFd socket, McpConnectionTimeouts timeouts) {
  platform::set_socket_timeouts(socket.get(), static_cast<int>(timeouts.read.count()),
                                static_cast<int>(timeouts.write.count()));
  common::UniqueFd writer(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) return;

  static const std::string kParseErrorReply = parse_error_reply();
  std::optional<std::string> session;
  LineReader reader(socket.get());
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    if (status == LineReader::Status::kTooLong) {
      (void)platform::send_all(writer.get(), parse_error_reply());
      break;
    }
    if (status == LineReader::Status::kEnd || !common::is_valid_utf8(line)) break;
    const std::string_view trimmed = common::trim_view(line);
    if (trimmed.empty()) continue;
    if (looks_like_http(trimmed)) {
      // A web page posting to the port: its body line must never run as a tool call.
      log()->warn("MCP connection closed: the client spoke HTTP");
      break;
    }
    const auto reply = handle_mcp_message(state, session, trimmed);
    if (!reply) continue;
    // A failed write ends the connection, except for the parse-error reply.
    if (!platform::send_all(writer.get(), *reply) && *reply != kParseErrorReply) break;
  }
  if (session) control::close_ai_session(*state, *session);
}

}  // namespace velmora::mcp_host
