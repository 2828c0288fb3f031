// Connectivity checks against loopback listeners and a loopback service.
#include "connection/check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/json.hpp"
#include "common/time.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"

namespace velmora::connection {
namespace {

using namespace std::chrono_literals;
using testing::HttpExchangeRequest;
using testing::HttpScriptedReply;

// Drives the connectivity check against local sockets only. tcp_probe is exercised on an
// accepting, a refused and a silent loopback port, and check_connectivity is run against a
// LoopbackHttpServer whose /health and /api/config replies come from a ServiceScript. Each result
// is compared through expect_snapshot with Expected labels, so the cases pin how the internet
// probe outcome and the two service replies combine into state, internet, tavrin and detail. The
// monitor-loop tests run connection_monitor_loop on a jthread and end it through its stop token.
// The last test re-executes this binary inside an empty network namespace.
ProbeTarget loopback_target(std::uint16_t port) { return {"127.0.0.1", port}; }

// Scripted /health and /api/config replies.
struct ServiceScript {
  HttpScriptedReply health;
  // Defaults to 404, so a script that sets only health makes any fallback request to /api/config
  // fail.
  HttpScriptedReply config{404, "", {}};
};

// The script is captured by value, so each server keeps its own replies; targets are matched
// exactly and anything else gets a 404.
testing::LoopbackHttpServer::Handler serve(ServiceScript script) {
  return [script](const HttpExchangeRequest& request) {
    if (request.target == "/health") return script.health;
    if (request.target == "/api/config") return script.config;
    return HttpScriptedReply{404, "", {}};
  };
}

// Text labels compared one by one with the snapshot fields of the same names.
struct Expected {
  const char* state;
  const char* internet;
  const char* tavrin;
  const char* detail;
};
constexpr Expected kAllOnline{"ONLINE", "ONLINE", "ONLINE", "Internet and Tavrin are reachable."};
constexpr Expected kOffline{"OFFLINE", "OFFLINE", "OFFLINE", "Internet is unavailable. Local terminals keep working."};

// Besides the labels, checked_at must be set and lie within 60 seconds of common::unix_now() in
// either direction, which allows for the time the check itself takes.
void expect_snapshot(const ConnectionSnapshot& seen, const Expected& expected) {
  EXPECT_EQ(seen.state, expected.state);
  EXPECT_EQ(seen.internet, expected.internet);
  EXPECT_EQ(seen.tavrin, expected.tavrin);
  EXPECT_EQ(seen.detail, expected.detail);
  ASSERT_TRUE(seen.checked_at.has_value());
  EXPECT_LE(std::llabs(*seen.checked_at - static_cast<std::int64_t>(common::unix_now())), 60);
}

// Internet up, service not: the cases expect tavrin to read ERROR when the service answered
// unusably or the URL was unusable, and OFFLINE when no answer came.
Expected degraded(const char* tavrin) {
  return {"DEGRADED", "ONLINE", tavrin, "Internet is available. Tavrin is unavailable."};
}

TEST(ConnectivityCheck, InternetProbeTriesTargetsInOrder) {
  common::UniqueFd accepting = testing::listen_loopback();
  const auto open = testing::local_port(accepting.get());
  const auto refused = testing::refused_port();
  testing::SilentListener silent;

  EXPECT_TRUE(tcp_probe(loopback_target(open), kProbeConnectLimit));
  EXPECT_FALSE(tcp_probe(loopback_target(refused), kProbeConnectLimit));
  const auto before = std::chrono::steady_clock::now();
  // The 250ms floor shows the probe waited out its 300ms limit on the silent port instead of
  // giving up at once; 50ms of slack allows for timer granularity.
  EXPECT_FALSE(tcp_probe(loopback_target(silent.port()), 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
  // A host that is not an address gives false rather than an exception.
  EXPECT_FALSE(tcp_probe({"not an address", 443}, kProbeConnectLimit));

  // The first target refusing and a silent one running into its limit still
  // leave the third to succeed.
  testing::LoopbackHttpServer service(serve({.health = {503, "", {}}}));
  const ProbeTarget targets[] = {loopback_target(refused), loopback_target(silent.port()), loopback_target(open)};
  auto monitor = new_connection_monitor();
  // health 503 plus the default config 404 yields degraded ERROR, whose internet ONLINE can only
  // come from the third target after the first two failed.
  expect_snapshot(check_connectivity(*monitor, service.base_url(), targets), degraded("ERROR"));
}

TEST(ConnectivityCheck, CombinesInternetAndServiceProbes) {
  common::UniqueFd accepting = testing::listen_loopback();
  const ProbeTarget reachable[] = {loopback_target(testing::local_port(accepting.get()))};
  const ProbeTarget unreachable[] = {loopback_target(testing::refused_port()),
                                     loopback_target(testing::refused_port())};
  const HttpScriptedReply ok{200, R"({"status":"ok"})", {}};
  const HttpScriptedReply sso_on{200, R"({"ssoEnabled":true})", {}};

  struct Case {
    const char* name;
    bool internet;
    ServiceScript script;
    Expected expected;
    std::size_t requests;  // how many service requests the check made
  };
  // requests counts what the server received: 1 means a health reply of exactly {"status":"ok"}
  // sufficed, 2 means the check fell back to /api/config, which is accepted on a 2xx such as 201
  // with a boolean ssoEnabled true but not on a 400 or with the string "true".
  const Case kCases[] = {
      {"health ok skips the config request", true, {.health = ok}, kAllOnline, 1},
      {"upper-case OK is not enough", true, {.health = {200, R"({"status":"OK"})", {}}}, degraded("ERROR"), 2},
      {"upper-case OK with sso enabled", true, {{200, R"({"status":"OK"})", {}}, sso_on}, kAllOnline, 2},
      {"503 and sso disabled", true, {{503, "", {}}, {200, R"({"ssoEnabled":false})", {}}}, degraded("ERROR"), 2},
      {"sso given as text", true, {{503, "", {}}, {200, R"({"ssoEnabled":"true"})", {}}}, degraded("ERROR"), 2},
      {"health not JSON", true, {{200, "ok", {}}, {500, "", {}}}, degraded("ERROR"), 2},
      {"health an array", true, {.health = {200, R"(["ok"])", {}}}, degraded("ERROR"), 2},
      {"config on a 201", true, {{404, "", {}}, {201, R"({"ssoEnabled":true,"x":1})", {}}}, kAllOnline, 2},
      {"config 400 with sso true", true, {{404, "", {}}, {400, R"({"ssoEnabled":true})", {}}}, degraded("ERROR"), 2},
      {"service overrules a failed internet probe", false, {.health = ok}, kAllOnline, 1},
      {"no internet, service error reads offline", false, {.health = {500, "", {}}}, kOffline, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::LoopbackHttpServer service(serve(c.script));
    auto monitor = new_connection_monitor();
    // The trailing "//" on the reachable branch still yields a request target of "/health", so the
    // check must drop trailing slashes from the base URL; the other branch uses two refused ports.
    const auto seen = c.internet ? check_connectivity(*monitor, service.base_url() + "//", reachable)
                                 : check_connectivity(*monitor, service.base_url(), unreachable);
    expect_snapshot(seen, c.expected);
    // The returned snapshot must also be the one the monitor now stores.
    EXPECT_EQ(current_connection_snapshot(*monitor), seen);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/health");
    EXPECT_EQ(requests[0].header("user-agent"), "Velmora/0.1.0");
    // A second request exists only in the fallback cases.
    if (c.requests == 2) {
      EXPECT_EQ(requests[1].target, "/api/config");
    }
  }
}

TEST(ConnectivityCheck, UnreachableServiceIsOfflineNotError) {
  common::UniqueFd accepting = testing::listen_loopback();
  const ProbeTarget reachable[] = {loopback_target(testing::local_port(accepting.get()))};
  auto monitor = new_connection_monitor();
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::refused_port());
  // A refused connection means no answer, so tavrin reads OFFLINE rather than ERROR.
  expect_snapshot(check_connectivity(*monitor, refused, reachable), degraded("OFFLINE"));
  // A base URL that is no URL at all fails before any connection: ERROR.
  expect_snapshot(check_connectivity(*monitor, "http://[::1", reachable), degraded("ERROR"));
}

TEST(ConnectivityCheck, SilentServiceTimesOutAsOffline) {
  common::UniqueFd accepting = testing::listen_loopback();
  const ProbeTarget reachable[] = {loopback_target(testing::local_port(accepting.get()))};
  // The server never replies, so the check must give up after its HTTP timeout and report OFFLINE,
  // as it does for a refused connection.
  testing::LoopbackHttpServer service([](const HttpExchangeRequest&) { return HttpScriptedReply{.silent = true}; });
  auto monitor = new_connection_monitor();
  expect_snapshot(check_connectivity(*monitor, service.base_url(), reachable), degraded("OFFLINE"));
}

TEST(ConnectivityCheck, MonitorLoopAnnouncesEachCheckUntilStopped) {
  common::UniqueFd accepting = testing::listen_loopback();
  const ProbeTarget reachable[] = {loopback_target(testing::local_port(accepting.get()))};
  testing::LoopbackHttpServer service(serve({.health = {200, R"({"status":"ok"})", {}}}));
  auto monitor = new_connection_monitor();

  // Guards seen, which the callback fills on the loop thread while this thread polls it.
  std::mutex mutex;
  std::vector<ConnectionSnapshot> seen;
  std::jthread loop([&](std::stop_token stop) {
    connection_monitor_loop(
        stop, monitor, service.base_url(),
        [&](const ConnectionSnapshot& snapshot) {
          std::lock_guard lock(mutex);
          seen.push_back(snapshot);
        },
        MonitorLoopOptions{.interval = 20ms, .internet_targets = reachable});
  });
  // Polls for up to 500 × 20ms = 10 seconds, leaving early once three snapshots have been
  // announced.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mutex);
      if (seen.size() >= 3) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // After join no callback can run, so the final reads see a settled vector.
  loop.request_stop();
  loop.join();
  std::lock_guard lock(mutex);
  ASSERT_GE(seen.size(), 3u);
  for (const auto& snapshot : seen) expect_snapshot(snapshot, kAllOnline);
  // The monitor stores the most recently announced snapshot.
  EXPECT_EQ(current_connection_snapshot(*monitor), seen.back());
}

TEST(ConnectivityCheck, StoppingInterruptsTheSleep) {
  testing::LoopbackHttpServer service(serve({.health = {200, R"({"status":"ok"})", {}}}));
  auto monitor = new_connection_monitor();
  std::atomic<int> checks{0};
  std::jthread loop([&](std::stop_token stop) {
    connection_monitor_loop(
        stop, monitor, service.base_url(), [&](const ConnectionSnapshot&) { ++checks; },
        MonitorLoopOptions{.interval = 1h, .internet_targets = {}});
  });
  for (int i = 0; i < 500 && checks == 0; ++i) std::this_thread::sleep_for(20ms);
  // Exactly one check before the first sleep.
  ASSERT_EQ(checks, 1);
  loop.request_stop();
  loop.join();  // would hang for an hour if the sleep ignored the stop request
  // Stopping ends the loop without running another check.
  EXPECT_EQ(checks, 1);
}

// Runs the check with the real public probe targets inside a network
// namespace that has only a downed loopback, so nothing leaves the machine.
TEST(ConnectivityCheck, NoNetworkAtAllIsOffline) {
  // Child branch: it runs the check with the default public targets and a loopback service on port
  // 9, and expects full OFFLINE because nothing is reachable.
  if (std::getenv("VELMORA_TEST_IN_NETNS") != nullptr) {
    auto monitor = new_connection_monitor();
    expect_snapshot(check_connectivity(*monitor, "http://127.0.0.1:9"), kOffline);
    return;
  }
  const auto probe = testing::run_process("/usr/bin/unshare", {"--net", "true"});
  // Where unshare cannot create a network namespace the test is skipped rather than failed.
  if (probe.status != 0) GTEST_SKIP() << "network namespaces unavailable: " << probe.err;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // Reruns only this test in a new network namespace, with the variable that selects the child
  // branch.
  const auto result = testing::run_process("/usr/bin/unshare",
                                           {"--net", self, "--gtest_filter=ConnectivityCheck.NoNetworkAtAllIsOffline"},
                                           {"VELMORA_TEST_IN_NETNS=1"}, {}, 60000);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The summary line must report one passed test, because a filter that matched nothing would also
  // exit with status 0.
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace velmora::connection
