// The server thread: shared state, MCP beside the API, the HTTP accept loop and
// the shutdown that follows it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/error.hpp"
#include "common/log.hpp"
#include "control/app_state.hpp"
#include "platform/socket_address.hpp"
#include "server/server.hpp"

namespace velmora::server {
namespace {

constexpr int kAcceptPollMs = 20;

auto log() { return common::logger("velmora::server"); }

bool is_transient_accept_error(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

void start_request_thread(int fd, const std::shared_ptr<ServerContext>& context) {
  try {
    std::thread([fd, context] { handle_control_request(common::UniqueFd(fd), context); }).detach();
  } catch (const std::system_error& error) {
    ::close(fd);
    log()->warn("HTTP connection dropped: could not start its thread: {}", error.what());
  }
}

}  // namespace

ServerContext::ServerContext(std::string token, std::shared_ptr<terminal::TerminalManager> terminals,
                             mcp_host::McpEndpoint mcp)
    : token(std::move(token)), terminals(std::move(terminals)), mcp(std::move(mcp)) {}

ServerContext::~ServerContext() {
  std::lock_guard lock(mcp_mutex);
  mcp_host::stop_mcp_endpoint(mcp);
}

AcceptLoopEnd run_control_listener(int listener, const std::atomic<bool>& stop,
                                   const std::shared_ptr<ServerContext>& context) {
  while (!stop.load()) {
    pollfd ready{listener, POLLIN, 0};
    // poll wakes at once for a connection and still sees the stop flag every interval.
    if (::poll(&ready, 1, kAcceptPollMs) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (is_transient_accept_error(errno)) continue;
      log()->warn("accept failed: {}", common::last_system_error_text());
      return AcceptLoopEnd::kFailed;
    }
    start_request_thread(fd, context);
  }
  return AcceptLoopEnd::kStopped;
}

AcceptLoopEnd serve_control_api(std::string token, StopFlag stop, common::UniqueFd listener,
                                std::string_view mcp_address) {
  auto state = control::make_serving_state();
  auto terminals = state->terminals;
  mcp_host::McpEndpoint endpoint;
  if (auto started = mcp_host::start_mcp_endpoint(std::move(state), mcp_address); started) {
    endpoint = std::move(*started);
    log()->info("Velmora MCP listening on {}", platform::socket_address_text(endpoint.local_address));
  } else {
    log()->warn("MCP unavailable: {}. Terminals remain available.", started.error());
  }
  auto context = std::make_shared<ServerContext>(std::move(token), std::move(terminals), std::move(endpoint));

  const AcceptLoopEnd end = run_control_listener(listener.get(), *stop, context);

  {
    std::lock_guard lock(context->mcp_mutex);
    mcp_host::stop_mcp_endpoint(context->mcp);
  }
  terminal::shutdown_all_terminals(*context->terminals);
  return end;
}

}  // namespace velmora::server
