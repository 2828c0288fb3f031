// `velmora mcp`: the probe, the byte bridge to a running instance, and the
// private hub that serves MCP lines on standard input and output itself.
#include "mcp_host/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fd_io.hpp"
#include "common/log.hpp"
#include "common/mutex.hpp"
#include "common/text.hpp"
#include "control/app_state.hpp"
#include "control/gate.hpp"
#include "mcp_host/internal/line_reader.hpp"
#include "mcp_host/internal/tcp_probe.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/listener.hpp"
#include "platform/socket_address.hpp"
#include "terminal/terminal.hpp"

namespace velmora::mcp_host {
namespace {

constexpr std::size_t kBridgeBlock = 8192;

// Messages for people; standard output carries MCP lines only.
void say(std::string_view text) {
  fmt::print(stderr, "velmora mcp: {}\n", text);
  std::fflush(stderr);
}

// Only the message of a failure is shown.
common::Result<void> write_stdout(std::string_view bytes) {
  return common::write_all(STDOUT_FILENO, bytes, common::codes::kCommandFailed);
}

ssize_t read_retrying(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// What the pump thread leaves for the main thread to report.
struct PumpOutcome {
  common::Mutex mutex;
  std::optional<std::string> error GUARDED_BY(mutex);

  void set(std::string text) {
    common::MutexLock lock(mutex);
    error = std::move(text);
  }
  std::optional<std::string> take() {
    common::MutexLock lock(mutex);
    return std::exchange(error, std::nullopt);
  }
};

// Standard input to the connection, on its own thread, through its own
// descriptor, until input ends or `stop` is raised.
void pump_stdin_to_socket(common::UniqueFd connection, const platform::StopSignal& stop, PumpOutcome& outcome) {
  char block[kBridgeBlock];
  for (;;) {
    // Waiting in poll lets the main thread end the pump when the instance goes away.
    pollfd ready[2] = {{stop.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) {
      outcome.set("could not read standard input: " + common::last_system_error_text());
      ::shutdown(connection.get(), SHUT_RDWR);
      return;
    }
    if (ready[0].revents != 0) return;
    if (ready[1].revents == 0) continue;
    const ssize_t got = read_retrying(STDIN_FILENO, block, sizeof block);
    if (got == 0) {
      // Half-close: the instance sees the client's end at once, answers what it
      // already has, then closes, which ends the main thread's copy.
      ::shutdown(connection.get(), SHUT_WR);
      return;
    }
    if (got < 0) {
      outcome.set("could not read standard input: " + common::last_system_error_text());
      ::shutdown(connection.get(), SHUT_RDWR);
      return;
    }
    // A failed write means the connection is gone; the main thread sees it end.
    if (!platform::send_all(connection.get(), std::string_view(block, static_cast<std::size_t>(got)))) return;
  }
}

// Copies the connection to standard output until it ends.
int copy_connection_to_stdout(int connection) {
  char block[kBridgeBlock];
  for (;;) {
    const ssize_t got = read_retrying(connection, block, sizeof block);
    if (got == 0) return 0;
    if (got < 0) {
      say("the connection to the instance failed: " + common::last_system_error_text());
      return 1;
    }
    if (auto written = write_stdout(std::string_view(block, static_cast<std::size_t>(got))); !written) {
      say("could not write standard output: " + written.error().message);
      return 1;
    }
  }
}

int run_bridge(common::UniqueFd connection) {
  say(fmt::format("using the desktop control API at {}", kMcpListenAddress));
  common::UniqueFd duplicate(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 0));
  if (!duplicate) {
    say(common::last_system_error_text());
    return 1;
  }
  auto stop = platform::StopSignal::create();
  if (!stop) {
    say(stop.error().message);
    return 1;
  }
  PumpOutcome outcome;
  std::thread pump;
  try {
    pump = std::thread(pump_stdin_to_socket, std::move(duplicate), std::cref(*stop), std::ref(outcome));
  } catch (const std::system_error& error) {
    say(fmt::format("could not start the input thread: {}", error.what()));
    return 1;
  }

  int status = copy_connection_to_stdout(connection.get());
  // The pump may wait on standard input or on a full connection: wake it either way.
  ::shutdown(connection.get(), SHUT_RDWR);
  stop->raise();
  pump.join();
  if (auto error = outcome.take(); error && status == 0) {
    say(*error);
    status = 1;
  }
  return status;
}

// One pass over standard input; the failure, if any, is what ended it.
std::optional<std::string> serve_hub_lines(const SharedState& state, std::optional<std::string>& session) {
  static const std::string kParseErrorReply = parse_error_reply();
  internal::LineReader reader(STDIN_FILENO, kMaxMcpLine);
  std::string line;
  for (;;) {
    switch (reader.next(line)) {
      case internal::LineReader::Status::kEnd:
        return std::nullopt;
      case internal::LineReader::Status::kError:
        return "could not read standard input: " + common::last_system_error_text();
      case internal::LineReader::Status::kTooLong:
        (void)write_stdout(kParseErrorReply);
        return fmt::format("a line on standard input is longer than {} bytes", kMaxMcpLine);
      case internal::LineReader::Status::kLine:
        break;
    }
    if (!common::is_valid_utf8(line)) return std::string("standard input is not valid UTF-8");
    const std::string_view trimmed = common::trim_view(line);
    if (trimmed.empty()) continue;
    const auto reply = handle_mcp_message(state, session, trimmed);
    if (!reply) continue;
    if (auto written = write_stdout(*reply); !written && *reply != kParseErrorReply) {
      return "could not write standard output: " + written.error().message;
    }
  }
}

int run_hub() {
  say(fmt::format("nothing is listening on {}. Starting a separate headless hub. These PTYs are not the desktop's.",
                  kMcpListenAddress));
  SharedState state = control::make_serving_state();
  std::optional<std::string> session;
  const auto failure = serve_hub_lines(state, session);
  if (session) control::close_ai_session(*state, *session);
  // The hub's terminals belong to this process alone; none may outlive it.
  terminal::shutdown_all_terminals(*state->terminals);
  state.reset();
  if (failure) {
    say(*failure);
    return 1;
  }
  return 0;
}

}  // namespace

int serve_mcp_stdio() {
  common::init_logging();
  const auto address = platform::parse_socket_address(kMcpListenAddress);
  if (!address) {
    say(fmt::format("invalid MCP address {}", kMcpListenAddress));
    return 1;
  }
  // Any failure to connect, whatever its reason, means no instance to share.
  auto connection = internal::connect_within(*address, internal::kProbeTimeout);
  if (connection) return run_bridge(std::move(*connection));
  return run_hub();
}

}  // namespace velmora::mcp_host
