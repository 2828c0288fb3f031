// Which agent back-ends could take work now: the local machine and the maker's
// online agent service. Reported to the desktop's services panel.
#pragma once

#include <string>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "config/config.hpp"

namespace velmora::agent {

struct AgentStatus {
  std::string name;  // "local" or "tavrin"
  bool available = false;
  std::string detail;

  bool operator==(const AgentStatus&) const = default;
};

struct AgentStatusReport {
  AgentStatus local;
  AgentStatus tavrin;

  bool operator==(const AgentStatusReport&) const = default;
};

// {"name":…,"available":…,"detail":…}
[[nodiscard]] common::ordered_json agent_status_to_json(const AgentStatus& status);
// {"local":{…},"tavrin":{…}}
[[nodiscard]] common::ordered_json agent_status_report_to_json(const AgentStatusReport& report);

// Never fails. Blocks for at most the client's time-out when an agent URL is
// configured (GET <agent_url>/health; the body is never read).
[[nodiscard]] AgentStatusReport report_agent_status(const config::AppConfig& config, const common::HttpClient& http);

}  // namespace velmora::agent
