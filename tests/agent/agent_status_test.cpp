// The agent status report against a loopback agent service.
#include "agent/agent.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/loopback.hpp"
#include "terminal/terminal.hpp"

namespace velmora::agent {
namespace {

using testing::HttpExchangeRequest;
using testing::HttpScriptedReply;

// Five seconds is ample for loopback replies; UnreachableAgent builds its own shorter client for
// the silent case.
common::HttpClient desktop_client() {
  return common::HttpClient::build(common::HttpClientOptions{.timeout = std::chrono::seconds(5)});
}

// The expected text is built from resolve_shell's own result, so the test holds whether or not a
// shell resolves on the machine.
TEST(AgentStatus, LocalEntryNamesTheShell) {
  const auto report = report_agent_status(config::AppConfig{}, desktop_client());
  const auto shell = terminal::resolve_shell(std::nullopt);
  EXPECT_EQ(report.local, (AgentStatus{"local", true,
                                       "Local shell " + (shell ? *shell : std::string("unavailable")) +
                                           " is available. Local model execution is not configured."}));
}

// A default AppConfig has no agent URL, so no server is started. The compact JSON must put the
// local entry first and the online entry last.
TEST(AgentStatus, UnconfiguredAgentMakesNoRequest) {
  const auto report = report_agent_status(config::AppConfig{}, desktop_client());
  EXPECT_EQ(common::to_compact(agent_status_to_json(report.tavrin)),
            R"({"name":"tavrin","available":false,"detail":"Online agent service is not configured."})");
  const std::string json = common::to_compact(agent_status_report_to_json(report));
  EXPECT_TRUE(json.starts_with(R"({"local":{"name":"local","available":true,"detail":"Local shell )")) << json;
  EXPECT_TRUE(json.ends_with(
      R"(},"tavrin":{"name":"tavrin","available":false,"detail":"Online agent service is not configured."}})"))
      << json;
}

// Every case answers with the body "not json", which shows the outcome depends only on the status:
// 204 and 200 count as available, 503 and 404 do not. Each case must make exactly one GET to
// /health.
TEST(AgentStatus, HealthProbeOutcomes) {
  struct Case {
    const char* name;
    int status;
    AgentStatus expected;
  };
  const Case kCases[] = {
      {"204", 204, {"tavrin", true, "Tavrin agent endpoint responded."}},
      {"200 with any body", 200, {"tavrin", true, "Tavrin agent endpoint responded."}},
      {"503", 503, {"tavrin", false, "Tavrin agent endpoint is unavailable."}},
      {"404", 404, {"tavrin", false, "Tavrin agent endpoint is unavailable."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so requests() holds only that case's exchange.
    testing::LoopbackHttpServer agent([&](const HttpExchangeRequest&) {
      return HttpScriptedReply{c.status, "not json"};
    });
    config::AppConfig config;
    config.agent_url = agent.base_url();
    EXPECT_EQ(report_agent_status(config, desktop_client()).tavrin, c.expected);
    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/health");
  }
}

// A refused connection and a server that never answers both produce the same "unreachable" detail.
TEST(AgentStatus, UnreachableAgent) {
  const std::string unreachable = "Tavrin agent endpoint is unreachable.";
  config::AppConfig config;
  config.agent_url = "http://127.0.0.1:" + std::to_string(testing::refused_port());
  EXPECT_EQ(report_agent_status(config, desktop_client()).tavrin, (AgentStatus{"tavrin", false, unreachable}));

  testing::LoopbackHttpServer silent([](const HttpExchangeRequest&) { return HttpScriptedReply{.silent = true}; });
  config.agent_url = silent.base_url();
  // With a 300 ms timeout, the silent server ends the request quickly instead of holding it for
  // the default five seconds.
  const auto short_client =
      common::HttpClient::build(common::HttpClientOptions{.timeout = std::chrono::milliseconds(300)});
  EXPECT_EQ(report_agent_status(config, short_client).tavrin, (AgentStatus{"tavrin", false, unreachable}));
}

}  // namespace
}  // namespace velmora::agent
