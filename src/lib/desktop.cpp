// The desktop's shared state: built when the window is set up, torn down when
// it goes.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "auth/sign_in.hpp"
#include "common/log.hpp"
#include "common/withheld_env.hpp"
#include "control/app_state.hpp"
#include "control/events.hpp"
#include "lib/lib.hpp"
#include "platform/socket_address.hpp"
#include "storage/storage.hpp"

namespace velmora::lib {

// Storage is loaded before the auth service and MCP registry that take it, and the terminal sink
// is installed before the control state is built over the same terminals. An endpoint that fails
// to start is only logged, and the desktop is returned without one.
std::shared_ptr<commands::DesktopState> setup_desktop(state::EventPoster post, state::OutputPoster post_output) {
  auto desktop = std::make_shared<commands::DesktopState>();
  desktop->config = config::load_config();
  desktop->storage = storage::load_storage();
  desktop->terminals = std::make_shared<terminal::TerminalManager>();
  desktop->auth = auth::new_auth_service(desktop->config, desktop->storage);
  desktop->connectivity = connection::new_connection_monitor();
  desktop->mcp = commands::new_mcp_registry(desktop->storage);
  desktop->terminals->install_sink(state::desktop_terminal_sink(post, desktop->storage, std::move(post_output)));
  desktop->control = control::build_app_state(desktop->terminals, desktop->storage, desktop->auth,
                                              desktop->connectivity, desktop->config);
  control::install_control_sink(*desktop->control, state::desktop_control_sink(post));
  desktop->post = std::move(post);

  const auto log = common::logger("velmora::state");
  auto endpoint = mcp_host::start_mcp_endpoint(desktop->control);
  if (endpoint) {
    log->info("Velmora MCP listening on {}", platform::socket_address_text(endpoint->local_address));
    // Stored under endpoint_mutex, the same mutex on_desktop_exit holds while stopping it.
    common::MutexLock lock(desktop->endpoint_mutex);
    desktop->endpoint = std::move(*endpoint);
  } else {
    log->warn("MCP unavailable: {}. Terminals remain available.", endpoint.error().message);
  }
  desktop->http = common::HttpClient::build(
      storage::apply_user_agent(common::HttpClientOptions{.timeout = std::chrono::seconds(5)}));
  return desktop;
}

void prepare_webkit_environment(bool has_gpu) {
  constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
  // A value the user set is theirs, and the shells see it too.
  if (has_gpu || std::getenv(kNoCompositing) != nullptr) return;
  ::setenv(kNoCompositing, "1", 0);
  // setenv with overwrite 0 keeps any value set after the check; only a value set here reaches
  // withhold_own_variable, as a user's own value returned early.
  common::withhold_own_variable(kNoCompositing);
}

// A GPU is assumed whenever /dev/dri exists, whatever it contains.
bool has_gpu() { return ::access("/dev/dri", F_OK) == 0; }

WindowPlacement window_placement(const storage::WindowSettings& window) {
  if (window.maximized) return {.maximize = true};
  // Sizes clamp to 1..32767 and truncate: width 0 gives 1, 800.7 gives 800, 50000 gives 32767.
  const auto pixels = [](double value) { return static_cast<int>(std::clamp(value, 1.0, 32767.0)); };
  WindowPlacement placement{.size = std::pair{pixels(window.width), pixels(window.height)}};
  // A position is restored only when both x and y were saved, each clamped to -32768..32767; a
  // maximized window keeps neither size nor position.
  if (window.x && window.y) {
    const auto coordinate = [](double value) { return static_cast<int>(std::clamp(value, -32768.0, 32767.0)); };
    placement.position = std::pair{coordinate(*window.x), coordinate(*window.y)};
  }
  return placement;
}

// Login is cancelled, external MCP servers shut down, the endpoint stopped, and only then all
// terminals.
void on_desktop_exit(commands::DesktopState& state) {
  auth::cancel_pending_login(*state.auth);
  // Every external server is killed and reaped first; a connect or tool call
  // still running as a task ends with its server and is joined afterwards.
  commands::shutdown_mcp_servers(*state.mcp);
  {
    common::MutexLock lock(state.endpoint_mutex);
    mcp_host::stop_mcp_endpoint(state.endpoint);
  }
  terminal::shutdown_all_terminals(*state.terminals);
}

}  // namespace velmora::lib
