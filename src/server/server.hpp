// The headless server: argument and environment handling, the HTTP control API
// for terminals and its accept loop, the MCP endpoint beside it, and the shutdown.
//
// Threads: the main thread runs run_server (start-up, then waits for SIGINT or
// SIGTERM); one server thread runs serve_control_api (one poller for the
// listener and every connection whose request is still arriving, asleep until
// a connection, bytes, a deadline or the stop signal); a bounded pool of
// workers answers whole requests in turn, each with a reference to the
// ServerContext. Shutdown: stop signal -> the server thread leaves its loop,
// closes the connections still arriving, shuts the ones being answered down
// and joins their workers, stops MCP (which does the same with its
// connections), shuts down every terminal, closes the listener -> main joins it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/listener.hpp"
#include "terminal/terminal.hpp"

namespace velmora::server {

inline constexpr std::string_view kDefaultServerBind = "127.0.0.1:47822";

// Printed through "{}\n" by --help and -h.
extern const std::string_view kServerUsage;

// Shared by the server thread and every HTTP connection thread.
struct ServerContext {
  std::string token;  // empty = no token
  std::shared_ptr<terminal::TerminalManager> terminals;
  common::Mutex mcp_mutex;
  mcp_host::McpEndpoint mcp GUARDED_BY(mcp_mutex);  // stopped when MCP could not start

  ServerContext(std::string token, std::shared_ptr<terminal::TerminalManager> terminals, mcp_host::McpEndpoint mcp);
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;
  // The last holder stops the endpoint if the server thread did not.
  ~ServerContext();
};

using StopFlag = std::shared_ptr<platform::StopSignal>;

// The headless start-up; returns the exit status (0, 1 or 2).
[[nodiscard]] int run_server(const std::vector<std::string>& args);

// Where run_server would find a token among `args`: the argument's index and
// the offset of the token's first byte in it ("--token X" and "--token=X").
struct TokenArgument {
  std::size_t index = 0;
  std::size_t offset = 0;
};
[[nodiscard]] std::vector<TokenArgument> token_arguments(const std::vector<std::string>& args);

// The variable's value trimmed of white space; none when absent, not valid UTF-8 or blank.
[[nodiscard]] std::optional<std::string> env_trimmed(const char* name);

// Serves exactly one request on an accepted blocking socket, then closes it.
void handle_control_request(common::UniqueFd socket, const std::shared_ptr<ServerContext>& context);

// Why an accept loop ended.
enum class AcceptLoopEnd { kStopped, kFailed };

// Accepts HTTP connections on the non-blocking `listener` until `stop` is
// raised or accept fails hard (running out of descriptors is not hard: the
// oldest idle connection makes room). Requests are read by this thread with a
// deadline (408 when not whole in time) and answered by a bounded pool of
// workers; connections are capped at a quarter of the open-file limit, the
// oldest idle one shed for a newcomer. Returns once every open connection has
// been closed or shut down and every worker joined.
[[nodiscard]] AcceptLoopEnd run_control_listener(int listener, const platform::StopSignal& stop,
                                                 const std::shared_ptr<ServerContext>& context);

// The server thread: builds the shared state, starts MCP on `mcp_address`, accepts
// HTTP connections, and on leaving stops MCP and shuts down every terminal.
[[nodiscard]] AcceptLoopEnd serve_control_api(std::string token, StopFlag stop, common::UniqueFd listener,
                                              std::string_view mcp_address = mcp_host::kMcpListenAddress);

}  // namespace velmora::server
