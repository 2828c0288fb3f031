// The record GET /api/v1/status answers with.
#pragma once

#include <string>

#include "common/json.hpp"

namespace velmora::server {

struct ServerStatus {
  std::string name;
  std::string version;
  std::string mode;
  std::string platform;
  std::string arch;
  std::string shell;  // the shell new terminals would use, or "unavailable"
  std::string computer_name;
  std::string server_name;
  std::string network;
};

// Probes the machine's names and the shell afresh.
[[nodiscard]] ServerStatus build_server_status();

// Keys in declared order: name, version, mode, platform, arch, shell, computerName, serverName, network.
[[nodiscard]] common::ordered_json server_status_json(const ServerStatus& status);

}  // namespace velmora::server
