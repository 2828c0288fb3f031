// The server thread: shared state, MCP beside the API, the HTTP accept loop and
// the shutdown that follows it.

#include "common/log.hpp"
#include "control/app_state.hpp"
#include "platform/socket_address.hpp"
#include "server/server.hpp"

namespace velmora::server {
namespace {

auto log() { return common::logger("velmora::server"); }

}  // namespace

ServerContext::ServerContext(std::string token, std::shared_ptr<terminal::TerminalManager> terminals,
                             mcp_host::McpEndpoint mcp)
    : token(std::move(token)), terminals(std::move(terminals)), mcp(std::move(mcp)) {}

ServerContext::~ServerContext() {
  common::MutexLock lock(mcp_mutex);
  mcp_host::stop_mcp_endpoint(mcp);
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
    log()->warn("MCP unavailable: {}. Terminals remain available.", started.error().message);
  }
  auto context = std::make_shared<ServerContext>(std::move(token), std::move(terminals), std::move(endpoint));

  const AcceptLoopEnd end = run_control_listener(listener.get(), *stop, context);

  // Stopped outside the lock: stopping waits for the MCP connection threads.
  mcp_host::McpEndpoint running;
  {
    common::MutexLock lock(context->mcp_mutex);
    running = std::move(context->mcp);
  }
  mcp_host::stop_mcp_endpoint(running);
  terminal::shutdown_all_terminals(*context->terminals);
  return end;
}

}  // namespace velmora::server
