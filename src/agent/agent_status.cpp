// The agent status report: the local shell and the online agent's health probe.
#include <fmt/format.h>

#include "agent/agent.hpp"
#include "terminal/terminal.hpp"

namespace velmora::agent {

// Both JSON builders start from an explicit object, so the result is an object before any key is
// set.
common::ordered_json agent_status_to_json(const AgentStatus& status) {
  common::ordered_json out = common::ordered_json::object();
  out["name"] = status.name;
  out["available"] = status.available;
  out["detail"] = status.detail;
  return out;
}

common::ordered_json agent_status_report_to_json(const AgentStatusReport& report) {
  common::ordered_json out = common::ordered_json::object();
  out["local"] = agent_status_to_json(report.local);
  out["tavrin"] = agent_status_to_json(report.tavrin);
  return out;
}

AgentStatusReport report_agent_status(const config::AppConfig& config, const common::HttpClient& http) {
  const auto shell = terminal::resolve_shell(std::nullopt);
  AgentStatusReport report;
  // The local entry is marked available whatever resolve_shell returns; only the detail changes,
  // naming the shell or saying unavailable.
  report.local = {"local", true,
                  fmt::format("Local shell {} is available. Local model execution is not configured.",
                              shell ? *shell : std::string("unavailable"))};

  // Without an agent URL no request is sent, so this path never blocks.
  if (!config.agent_url) {
    report.tavrin = {"tavrin", false, "Online agent service is not configured."};
    return report;
  }
  const auto reply = http.send({.method = "GET", .url = *config.agent_url + "/health"});
  // A failed send reads as unreachable, a 2xx status as available, and any other status, such as
  // 404 or 503, as unavailable; the body is never looked at.
  if (!reply) {
    report.tavrin = {"tavrin", false, "Tavrin agent endpoint is unreachable."};
  } else if (reply->status >= 200 && reply->status <= 299) {
    report.tavrin = {"tavrin", true, "Tavrin agent endpoint responded."};
  } else {
    report.tavrin = {"tavrin", false, "Tavrin agent endpoint is unavailable."};
  }
  return report;
}

}  // namespace velmora::agent
