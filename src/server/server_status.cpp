// ServerStatus: what this server is and which machine it runs on.
#include "server/internal/server_status.hpp"

#include "control/status.hpp"
#include "platform/host_identity.hpp"
#include "terminal/terminal.hpp"

namespace velmora::server {

// Builds the status record from the built-in product, version, OS and architecture names, a fresh
// read of the host identity and a shell lookup with no preference, reporting "unavailable" when no
// shell resolves.
ServerStatus build_server_status() {
  const auto identity = platform::read_host_identity();
  const auto shell = terminal::resolve_shell(std::nullopt);
  return ServerStatus{
      .name = std::string(control::kProductName),
      .version = std::string(control::kAppVersion),
      .mode = "server",
      .platform = std::string(control::build_os_name()),
      .arch = std::string(control::build_arch_name()),
      .shell = shell ? *shell : "unavailable",
      .computer_name = identity.computer_name,
      .server_name = identity.server_name,
      .network = identity.network,
  };
}

// The two snake_case fields come out as the camelCase keys computerName and serverName.
common::ordered_json server_status_json(const ServerStatus& status) {
  common::ordered_json out;
  out["name"] = status.name;
  out["version"] = status.version;
  out["mode"] = status.mode;
  out["platform"] = status.platform;
  out["arch"] = status.arch;
  out["shell"] = status.shell;
  out["computerName"] = status.computer_name;
  out["serverName"] = status.server_name;
  out["network"] = status.network;
  return out;
}

}  // namespace velmora::server
