// velmora_app_status over MCP on loopback beside a ping on the same connection,
// the floor of one round trip, measured in the same run, alternating so that
// load elsewhere touches both alike. Goals: status p50 at most 1 ms and at most
// 3 times the ping p50. Also the host-identity probe alone, and the pieces of
// one status call timed in this process (where the time over a ping goes), and
// the server CPU that one call costs per listed client with 10 and with 200
// clients (goal <= 2 us), beside a ping's CPU. Run by hand:
//   build/bin/bench_status_latency [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "control/app_state.hpp"
#include "control/gate.hpp"
#include "control/status.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/host_identity.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::testing::SocketClient;

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                          "\n";
const std::string kStatus =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velmora_app_status","arguments":{}}})"
    "\n";

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double round_trip(SocketClient& client, const std::string& request) {
  const auto start = Clock::now();
  if (!client.send(request) || !client.read_line(60000)) {
    std::fprintf(stderr, "round trip failed\n");
    std::exit(1);
  }
  return micros_since(start);
}

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
}

// The pieces of one status call, each timed alone in this thread.
template <typename Work>
double median_micros(int calls, Work&& work) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(micros_since(start));
  }
  return percentile(std::move(samples), 0.5);
}

void breakdown(const std::shared_ptr<velmora::control::AppState>& state, int calls) {
  using namespace velmora;
  std::optional<std::string> session;
  const std::string ping_line = kPing.substr(0, kPing.size() - 1);
  const std::string status_line = kStatus.substr(0, kStatus.size() - 1);
  (void)mcp_host::handle_mcp_message(state, session, status_line);
  const auto args = common::json::object();
  std::printf(
      "in-process p50: handle ping %.2f us, handle status %.2f us, gate %.2f us, snapshot %.2f us, "
      "restore_session %.2f us, host identity %.2f us, snapshot text %.2f us\n",
      median_micros(calls, [&] { (void)mcp_host::handle_mcp_message(state, session, ping_line); }),
      median_micros(calls, [&] { (void)mcp_host::handle_mcp_message(state, session, status_line); }),
      median_micros(calls, [&] { (void)control::gate_tool_call(state, *session, "velmora_app_status", args); }),
      median_micros(calls, [&] { (void)control::build_status_snapshot(*state); }),
      median_micros(calls, [&] { (void)auth::restore_session(*state->auth); }),
      median_micros(calls, [&] { (void)platform::read_host_identity(); }),
      median_micros(calls, [&] { (void)common::to_compact(control::build_status_snapshot(*state)); }));
}

double thread_cpu_micros() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Median thread CPU of one handled message.
double median_cpu_micros(int calls, const std::function<void()>& work) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const double start = thread_cpu_micros();
    work();
    samples.push_back(thread_cpu_micros() - start);
  }
  return percentile(std::move(samples), 0.5);
}

// The server CPU of one status call as the session table grows: the reply
// lists every client, so what matters is the cost per listed client.
void cost_per_client(int calls) {
  using namespace velmora;
  const testing::TempHome home;
  auto state = control::make_serving_state();
  std::optional<std::string> session;
  const std::string ping_line = kPing.substr(0, kPing.size() - 1);
  const std::string status_line = kStatus.substr(0, kStatus.size() - 1);
  (void)mcp_host::handle_mcp_message(state, session, status_line);  // opens this caller's session
  int listed = 1;
  double cpu_at_10 = 0;
  for (const int clients : {10, 200}) {
    for (; listed < clients; ++listed) (void)control::open_ai_session(*state, "bench-client-" + std::to_string(listed));
    const auto reply = mcp_host::handle_mcp_message(state, session, status_line);
    const double ping =
        median_cpu_micros(calls, [&] { (void)mcp_host::handle_mcp_message(state, session, ping_line); });
    const double status =
        median_cpu_micros(calls, [&] { (void)mcp_host::handle_mcp_message(state, session, status_line); });
    std::printf(
        "status CPU with %3d clients: %8.1f us per call (reply %zu bytes), %.2f us per listed client "
        "(goal <= 2); ping %.1f us, status / ping %.1f\n",
        clients, status, reply ? reply->size() : 0, status / clients, ping, status / ping);
    if (clients == 10) {
      cpu_at_10 = status;
    } else {
      std::printf("status CPU per added client (10 -> 200): %.2f us (goal <= 2)\n", (status - cpu_at_10) / 190.0);
    }
  }
}

// 200 connections polling velmora_app_status at once: the latency each sees.
void polling_clients(std::uint16_t port, int clients, int calls_each) {
  std::vector<std::vector<double>> per_client(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      SocketClient client(port);
      auto& samples = per_client[static_cast<std::size_t>(c)];
      for (int i = 0; i < calls_each; ++i) samples.push_back(round_trip(client, kStatus));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<double> all;
  for (const auto& samples : per_client) all.insert(all.end(), samples.begin(), samples.end());
  std::printf("%d clients polling status: p50 %.2f ms, p99 %.2f ms (n=%zu)\n", clients, percentile(all, 0.5) / 1000.0,
              percentile(all, 0.99) / 1000.0, all.size());
}

}  // namespace

int main(int argc, char** argv) {
  const velmora::testing::TempHome home;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto state = velmora::control::make_serving_state();
  auto endpoint = velmora::mcp_host::start_mcp_endpoint(state, "127.0.0.1:0");
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().message.c_str());
    return 1;
  }
  SocketClient client(endpoint->local_address.port());
  for (int i = 0; i < 200; ++i) {  // warm-up
    (void)round_trip(client, kPing);
    (void)round_trip(client, kStatus);
  }
  std::vector<double> ping;
  std::vector<double> status;
  std::vector<double> identity;
  for (int i = 0; i < calls; ++i) {
    ping.push_back(round_trip(client, kPing));
    status.push_back(round_trip(client, kStatus));
    const auto start = Clock::now();
    (void)velmora::platform::read_host_identity();
    identity.push_back(micros_since(start));
  }
  const double ping_p50 = percentile(ping, 0.5);
  const double status_p50 = percentile(status, 0.5);
  std::printf("ping                  n=%-6d p50 %8.1f us  p99 %8.1f us\n", calls, ping_p50, percentile(ping, 0.99));
  std::printf("velmora_app_status    n=%-6d p50 %8.1f us  p99 %8.1f us\n", calls, status_p50, percentile(status, 0.99));
  std::printf("read_host_identity    n=%-6d p50 %8.1f us  p99 %8.1f us\n", calls, percentile(identity, 0.5),
              percentile(identity, 0.99));
  std::printf("status p50 / ping p50: %.2f (goal <= 3); status p50 %.3f ms (goal <= 1 ms)\n", status_p50 / ping_p50,
              status_p50 / 1000.0);
  polling_clients(endpoint->local_address.port(), 200, 20);
  velmora::mcp_host::stop_mcp_endpoint(*endpoint);
  breakdown(state, calls);
  cost_per_client(calls);
  return 0;
}
