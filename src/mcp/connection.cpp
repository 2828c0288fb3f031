// One live external server: start, handshake, requests, the two readers, stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"
#include "mcp/internal/pending.hpp"
#include "mcp/internal/server_process.hpp"
#include "mcp/mcp.hpp"
#include "platform/socket_address.hpp"

extern char** environ;

namespace velmora::mcp {
namespace {

using Clock = std::chrono::steady_clock;
using common::ordered_json;

constexpr std::size_t kReadBlock = 8192;
// Only the first 240 characters of the first error line are shown; this much
// of that line is kept to find them, the rest of it is read and dropped.
constexpr std::size_t kMaxFirstErrorLine = 64 * 1024;
// No timeout reaches past this, so a deadline never overflows the clock.
constexpr auto kLongestWait = std::chrono::hours(24 * 365);

constexpr std::string_view kWriteFailed = "Could not write to the MCP server.";

void ignore_sigpipe_once() {
  // A server that goes away must not take the desktop with it.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

Clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  return Clock::now() + std::min<Clock::duration>(std::max(timeout, std::chrono::milliseconds(0)), kLongestWait);
}

// Waits for `fd` to become ready for `events`, or for the wake descriptor.
enum class Ready { kReady, kWoken, kTimedOut, kFailed };
Ready wait_ready(int fd, short events, int wake_fd, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Ready::kTimedOut;
      wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Ready::kFailed;
    }
    if (fds[1].revents != 0) return Ready::kWoken;
    if (fds[0].revents != 0) return Ready::kReady;
  }
}

// The id of a response: a JSON integer that fits a signed 64-bit value.
std::optional<std::uint64_t> response_id(const ordered_json& message) {
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return value;
  }
  return static_cast<std::uint64_t>(id->get<std::int64_t>());
}

// A request that was written but got no response, as opposed to one that could
// not be written.
bool went_unanswered(const common::AppError& error) {
  return error.code == common::codes::kTimedOut || error.code == common::codes::kDisconnected;
}

ordered_json initialize_params() {
  ordered_json client_info = ordered_json::object();
  client_info["name"] = "Velmora";
  client_info["version"] = "0.1.0";
  ordered_json params = ordered_json::object();
  params["capabilities"] = ordered_json::object();
  params["clientInfo"] = std::move(client_info);
  params["protocolVersion"] = "2024-11-05";
  return params;
}

}  // namespace

McpServerConnection::McpServerConnection() : m_pending(std::make_unique<internal::PendingRequests>()) {
  m_state.status = kStatusConnecting;
}

McpServerConnection::~McpServerConnection() { stop(); }

common::Result<std::shared_ptr<McpServerConnection>> McpServerConnection::start(const storage::SavedMcp& saved) {
  ignore_sigpipe_once();
  auto start_failed = [](std::string_view text) {
    return std::unexpected(common::app_error_with_message(common::codes::kCommandFailed,
                                                          fmt::format("Could not start the MCP server: {}", text)));
  };

  std::vector<std::string> argv{saved.command};
  argv.insert(argv.end(), saved.args.begin(), saved.args.end());
  auto spawned = internal::spawn_server(argv, mcp_child_environment(inherited_environment(), saved.env));
  if (!spawned) return start_failed(spawned.error().message);

  // From here the connection owns the process: every failure below stops it.
  std::shared_ptr<McpServerConnection> connection(new McpServerConnection());
  connection->m_process = std::move(spawned->process);
  {
    common::MutexLock lock(connection->m_write_mutex);  // not shared yet: taken for the analysis only
    connection->m_stdin = std::move(spawned->in);
  }
  connection->m_stdout = std::move(spawned->out);
  connection->m_stderr = std::move(spawned->err);

  auto wake = platform::StopSignal::create();
  if (!wake) {
    connection->stop();
    return start_failed(wake.error().message);
  }
  connection->m_wake.emplace(std::move(*wake));
  for (const auto* fd : {&connection->m_stdin, &connection->m_stdout, &connection->m_stderr}) {
    if (auto nonblocking = platform::set_nonblocking(fd->get(), true); !nonblocking) {
      connection->stop();
      return start_failed(nonblocking.error().message);
    }
  }

  try {
    connection->m_output_reader = std::thread([raw = connection.get()] { raw->read_output(); });
    connection->m_error_reader = std::thread([raw = connection.get()] { raw->read_errors(); });
  } catch (const std::system_error& error) {
    connection->stop();
    return start_failed(common::system_error_text(error.code().value()));
  }
  return connection;
}

common::Result<std::shared_ptr<McpServerConnection>> McpServerConnection::connect(const storage::SavedMcp& saved,
                                                                                  const McpClientOptions& options) {
  auto connection = start(saved);
  if (!connection) return connection;
  VELMORA_TRY((*connection)->handshake(options));
  return connection;
}

common::Result<void> McpServerConnection::handshake(const McpClientOptions& options) {
  auto fail_and_stop = [&](std::string_view text) {
    stop();
    return common::fail(common::codes::kCommandFailed, text);
  };

  auto initialized = request("initialize", initialize_params(), options.initialize_timeout);
  if (!initialized) {
    if (!went_unanswered(initialized.error())) return fail_and_stop(initialized.error().message);
    return fail_and_stop("MCP server did not complete initialization.");
  }
  if (initialized->is_object() && initialized->contains("error")) {
    return fail_and_stop("MCP server rejected initialization.");
  }

  ordered_json notification = ordered_json::object();
  notification["jsonrpc"] = "2.0";
  notification["method"] = "notifications/initialized";
  auto line = mcp_message_line(notification);
  if (!line) return fail_and_stop(line.error().message);
  if (auto sent = send(*line, deadline_after(options.initialize_timeout)); !sent) {
    return fail_and_stop(sent.error().message);
  }

  std::vector<McpTool> tools;
  auto listed = request("tools/list", ordered_json::object(), options.tools_list_timeout);
  if (!listed && !went_unanswered(listed.error())) return fail_and_stop(listed.error().message);
  // No answer in time, or no tool array, leaves the list empty.
  if (listed && listed->is_object()) {
    const auto result = listed->find("result");
    if (result != listed->end() && result->is_object()) {
      const auto found = result->find("tools");
      if (found != result->end() && found->is_array()) tools = parse_mcp_tools(*found);
    }
  }

  common::MutexLock lock(m_state_mutex);
  m_state.tools = std::move(tools);
  // A server that already went away stays "disconnected".
  if (m_state.status == kStatusConnecting) m_state.status = kStatusConnected;
  return {};
}

common::Result<ordered_json> McpServerConnection::request(std::string_view method, ordered_json params,
                                                          std::chrono::milliseconds timeout) {
  const auto deadline = deadline_after(timeout);
  const std::uint64_t id = m_next_id.fetch_add(1) + 1;
  VELMORA_TRY_ASSIGN(line, mcp_message_line(mcp_request(id, method, std::move(params))));

  // Registered before the write, so a fast response always finds its waiter.
  auto [reply, response] = common::make_one_shot<ordered_json>();
  m_pending->insert(id, std::move(reply));
  if (auto sent = send(line, deadline); !sent) {
    (void)m_pending->take(id);
    return std::unexpected(std::move(sent).error());
  }
  auto answer = response.take_until(deadline);
  // A late response then finds no waiter and is dropped.
  if (!answer && answer.error().code == common::codes::kTimedOut) (void)m_pending->take(id);
  return answer;
}

common::Result<void> McpServerConnection::send(std::string_view line, Clock::time_point deadline) {
  common::MutexLock lock(m_write_mutex);
  if (!m_stdin) return common::fail(common::codes::kCommandFailed, kWriteFailed);
  // Non-blocking with a deadline: a server that stops reading its input (or a
  // grandchild that holds it) cannot hold the caller for longer than its wait.
  while (!line.empty()) {
    const ssize_t written = ::write(m_stdin.get(), line.data(), line.size());
    if (written > 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        wait_ready(m_stdin.get(), POLLOUT, m_wake->fd(), deadline) == Ready::kReady) {
      continue;
    }
    return common::fail(common::codes::kCommandFailed, kWriteFailed);
  }
  return {};
}

void McpServerConnection::read_output() {
  std::string buffer;
  std::size_t scanned = 0;  // bytes at the front of `buffer` known to hold no line feed
  char block[kReadBlock];

  // False when the line ends the reading (it is not UTF-8).
  auto handle_line = [&](std::string_view line) {
    if (!common::is_valid_utf8(line)) return false;
    const auto text = common::trim_view(line);
    if (text.empty()) return true;
    auto message = ordered_json::parse(text, nullptr, false);
    if (!message.is_discarded()) route(std::move(message));
    return true;
  };

  bool reading = true;
  while (reading) {
    if (wait_ready(m_stdout.get(), POLLIN, m_wake->fd(), std::nullopt) != Ready::kReady) break;
    const ssize_t got = ::read(m_stdout.get(), block, sizeof block);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) {
      // The last line may end without a line feed.
      if (got == 0 && !buffer.empty()) handle_line(buffer);
      break;
    }
    buffer.append(block, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', std::max(start, scanned))) != std::string::npos;) {
      if (!handle_line(std::string_view(buffer).substr(start, end + 1 - start))) {
        reading = false;
        break;
      }
      start = end + 1;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }

  set_status(kStatusDisconnected);
  m_stdout.reset();
  // Nothing more can answer a waiting request.
  m_pending->close_all();
}

void McpServerConnection::read_errors() {
  std::string first_line;
  bool first_line_done = false;
  char block[kReadBlock];

  auto take_first_line = [&] {
    first_line_done = true;
    const auto line =
        std::string_view(first_line).substr(0, common::utf8_floor_boundary(first_line, first_line.size()));
    if (!common::is_valid_utf8(line)) return;
    const auto text = common::trim_view(line);
    if (text.empty()) return;
    common::MutexLock lock(m_state_mutex);
    if (m_state.message.empty()) m_state.message = truncate_chars(text, kMaxMessageChars);
  };

  for (;;) {
    if (wait_ready(m_stderr.get(), POLLIN, m_wake->fd(), std::nullopt) != Ready::kReady) break;
    const ssize_t got = ::read(m_stderr.get(), block, sizeof block);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    // After the first line, the rest is read and dropped until the end.
    if (first_line_done) continue;
    const std::string_view chunk(block, static_cast<std::size_t>(got));
    const auto newline = chunk.find('\n');
    const auto wanted = chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1);
    first_line.append(wanted.substr(0, kMaxFirstErrorLine - std::min(kMaxFirstErrorLine, first_line.size())));
    if (newline != std::string_view::npos) take_first_line();
  }
  if (!first_line_done && !first_line.empty()) take_first_line();
  m_stderr.reset();
}

void McpServerConnection::route(ordered_json message) {
  // Requests and notifications of the server's own get no answer.
  if (!message.is_object() || message.contains("method")) return;
  const auto id = response_id(message);
  if (!id) return;
  m_pending->take(*id).send(std::move(message));
}

void McpServerConnection::set_status(std::string_view status) {
  common::MutexLock lock(m_state_mutex);
  m_state.status = status;
}

McpServerState McpServerConnection::state() const {
  common::MutexLock lock(m_state_mutex);
  return m_state;
}

pid_t McpServerConnection::pid() const { return m_process ? m_process->pid() : -1; }

void McpServerConnection::stop() {
  std::call_once(m_stop_once, [this] {
    if (m_process) {
      m_process->kill_group();
      m_process->reap();
    }
    // The readers may still wait on a pipe that an escaped grandchild holds
    // open; the wake descriptor ends their wait at once.
    if (m_wake) m_wake->raise();
    if (m_output_reader.joinable()) m_output_reader.join();
    if (m_error_reader.joinable()) m_error_reader.join();
    m_pending->close_all();
    {
      common::MutexLock lock(m_write_mutex);
      m_stdin.reset();
    }
    m_stdout.reset();
    m_stderr.reset();
    set_status(kStatusDisconnected);
  });
}

}  // namespace velmora::mcp
