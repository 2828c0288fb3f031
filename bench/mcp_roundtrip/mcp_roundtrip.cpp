// MCP round trips over loopback TCP: latency of ping and of a status tool call on
// one connection, and throughput over 16 connections. Run by hand:
//   build/bin/bench_mcp_roundtrip [calls]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "control/app_state.hpp"
#include "mcp_host/mcp_host.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::testing::SocketClient;

// Each request is one JSON-RPC message on one line; a round trip is one send and one reply line
// read back.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                          "\n";
// The same id is sent on every call, and replies are only counted, never matched to an id.
const std::string kStatus =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velmora_app_status","arguments":{}}})"
    "\n";

// Microseconds of each round trip.
std::vector<double> round_trips(SocketClient& client, const std::string& request, int count) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // A failed send or an unread reply ends the loop early, so fewer than count samples may come
    // back; report prints the real n.
    if (!client.send(request) || !client.read_line(60000)) break;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  return micros;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Nearest rank: the index is p times n, clamped to the last element. With n = 20000 and p = 0.99
  // that is index 19800.
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void report(const char* name, const std::vector<double>& sorted) {
  std::printf("%-28s n=%-6zu p50=%9.1f us  p99=%9.1f us\n", name, sorted.size(), percentile(sorted, 0.50),
              percentile(sorted, 0.99));
}

// Calls per second over `connections` connections, each sending `per_connection` requests.
double throughput(std::uint16_t port, const std::string& request, int connections, int per_connection) {
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    // The lambda captures by reference, which holds because every thread is joined before
    // throughput returns. Each thread opens its own connection.
    threads.emplace_back([&] {
      SocketClient client(port);
      for (int i = 0; i < per_connection; ++i) {
        // A failing connection just stops, so its missing calls lower done rather than the elapsed
        // time.
        if (!client.send(request) || !client.read_line(60000)) return;
        done.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(done.load()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const velmora::testing::TempHome home;
  // atoi gives 0 for a non-number, and the ping rows then show n=0 and zero percentiles.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  auto state = velmora::control::make_serving_state();
  auto endpoint = velmora::mcp_host::start_mcp_endpoint(state, "127.0.0.1:0");
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().message.c_str());
    return 1;
  }
  const auto port = endpoint->local_address.port();
  {
    SocketClient client(port);
    round_trips(client, kPing, 1000);  // warm-up
    report("ping, one connection", round_trips(client, kPing, calls));
    // calls / 200 is 100 by default and never below 50.
    report("velmora_app_status, one conn", round_trips(client, kStatus, std::max(50, calls / 200)));
  }
  // 16 threads of calls / 4 pings each, which is 80000 calls with the default 20000.
  std::printf("%-28s %.0f calls/s\n", "ping, 16 connections", throughput(port, kPing, 16, calls / 4));
  std::printf("%-28s %.0f calls/s\n", "status, 16 connections", throughput(port, kStatus, 16, 20));
  velmora::mcp_host::stop_mcp_endpoint(*endpoint);
  return 0;
}
