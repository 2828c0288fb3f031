// The machine's user-visible name, host name and default-route interface.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace velmora::platform {

struct HostIdentity {
  std::string computer_name;  // never empty
  std::string server_name;    // never empty
  std::string network;        // may be empty
};

// {"computerName","serverName","network"} in that order.
[[nodiscard]] common::ordered_json to_json(const HostIdentity& identity);

// Where the probes look; tests point them elsewhere.
struct HostProbeSources {
  std::filesystem::path machine_info = "/etc/machine-info";
  std::filesystem::path proc_net_route = "/proc/net/route";
};

// Reads the names and the route afresh on every call; never fails. Starts no
// child process: PRETTY_HOSTNAME of machine-info, else the host name.
[[nodiscard]] HostIdentity read_host_identity();
[[nodiscard]] HostIdentity read_host_identity(const HostProbeSources& sources);

// The program's trimmed standard output (invalid UTF-8 replaced), or nothing
// when it cannot be started or prints only white space. Time limit 2 s.
[[nodiscard]] std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args);

// gethostname, else HOSTNAME, else COMPUTERNAME, else "this-computer".
[[nodiscard]] std::string host_name();

// The variable's value trimmed, or nothing when absent, not UTF-8 or blank.
[[nodiscard]] std::optional<std::string> env_trimmed(const char* name);

// PRETTY_HOSTNAME of a machine-info text (shell-style assignments).
[[nodiscard]] std::optional<std::string> pretty_hostname_from_machine_info(std::string_view text);

// The interface of the default route (destination 0, mask 0, up) with the
// lowest metric in a /proc/net/route text; empty when there is none.
[[nodiscard]] std::string default_route_interface(std::string_view proc_net_route);

}  // namespace velmora::platform
