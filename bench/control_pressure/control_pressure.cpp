// The control API under hostile or broken local clients, against velmora-server
// started with an open-file limit of 1024, beside a bare loopback responder in
// this process (the floor of one connection and one request) in the same run:
//  1. 2,000 idle connections at once: the server lives; a normal client's
//     /health p99 during the flood and after it (goal: under 100 ms after).
//  2. 400 half-sent requests plus 80 clients sending one byte every 4 s, each
//     reconnecting when cut off: /health p99 (goal: under 100 ms) beside the
//     bare responder asked meanwhile, and the server's thread count.
//  3. /health from 200 clients at once, 20 requests each, against the same
//     burst at the bare responder (goal: p99 within 1.5x).
// Run by hand, in a network namespace of its own (the server binds the fixed MCP port):
//   unshare --net sh -c 'ip link set lo up; build/bin/bench_control_pressure'
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback/loopback.hpp"
#include "support/temp_home.hpp"

namespace {

using velmora::bench::BareResponder;
using velmora::bench::connect_loopback;
using velmora::bench::health_request;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr rlim_t kServerLimit = 1024;

struct Samples {
  std::vector<double> millis;
  int failed = 0;
  void add(std::optional<double> ms) {
    if (ms) {
      millis.push_back(*ms);
    } else {
      ++failed;
    }
  }
  double percentile(double p) {
    if (millis.empty()) return 0;
    std::sort(millis.begin(), millis.end());
    return millis[std::min(millis.size() - 1, static_cast<std::size_t>(p * static_cast<double>(millis.size())))];
  }
};

// A normal client: one request every 10 ms until `stop`.
Samples normal_client(std::uint16_t port, const std::atomic<bool>& stop) {
  Samples samples;
  while (!stop) {
    samples.add(health_request(port));
    std::this_thread::sleep_for(10ms);
  }
  return samples;
}

Samples requests_for(std::uint16_t port, std::chrono::milliseconds span) {
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    std::this_thread::sleep_for(span);
    stop = true;
  });
  Samples samples = normal_client(port, stop);
  timer.join();
  return samples;
}

struct Server {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// velmora-server on a free port with the open-file limit at kServerLimit.
Server start_server(const std::string& binary) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::exit(1);
  Server server;
  server.pid = ::fork();
  if (server.pid == 0) {
    const rlimit limit{kServerLimit, kServerLimit};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::dup2(pipe_fds[1], 2);
    ::execl(binary.c_str(), binary.c_str(), "--bind=127.0.0.1:0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  constexpr std::string_view kListening = "listening on http://127.0.0.1:";
  while (text.find(kListening) == std::string::npos || text.find('\n', text.find(kListening)) == std::string::npos) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      std::fprintf(stderr, "velmora-server did not start: %s\n", text.c_str());
      std::exit(1);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Later log lines are drained so the server never blocks on a full pipe.
  std::thread([fd = pipe_fds[0]] {
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    ::close(fd);
  }).detach();
  server.port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find(kListening) + kListening.size()));
  return server;
}

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

long threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  }
  return -1;
}

void report(const char* name, Samples& samples, double floor_p99) {
  std::printf("  %-34s n=%-5zu failed %-4d p50 %7.2f ms  p99 %7.2f ms  (%.1f x the floor's p99)\n", name,
              samples.millis.size(), samples.failed, samples.percentile(0.5), samples.percentile(0.99),
              samples.percentile(0.99) / std::max(floor_p99, 1e-3));
}

// Holds `count` idle connections open at once, opening them as fast as it can.
std::vector<int> open_idle(std::uint16_t port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = connect_loopback(port);
    if (fd >= 0) fds.push_back(fd);
  }
  return fds;
}

void idle_flood(const Server& server, double floor_p99) {
  std::printf("1. 2000 idle connections, server open-file limit %lu:\n", static_cast<unsigned long>(kServerLimit));
  std::atomic<bool> stop{false};
  Samples during;
  std::thread normal([&] { during = normal_client(server.port, stop); });
  std::vector<int> idle = open_idle(server.port, 2000);
  std::this_thread::sleep_for(2s);
  stop = true;
  normal.join();
  std::printf("  opened %zu idle connections; server alive: %s\n", idle.size(), alive(server.pid) ? "yes" : "NO");
  report("/health during the flood", during, floor_p99);
  Samples held = requests_for(server.port, 2s);
  report("/health with them still open", held, floor_p99);
  for (const int fd : idle) ::close(fd);
  Samples after = requests_for(server.port, 2s);
  report("/health after they closed", after, floor_p99);
  std::printf("  server alive: %s\n", alive(server.pid) ? "yes" : "NO");
}

// One slow client: sends `first`, then a byte every `gap`; reconnects when cut off.
void slow_client(std::uint16_t port, std::string first, std::chrono::milliseconds gap, const std::atomic<bool>& stop) {
  while (!stop) {
    const int fd = connect_loopback(port);
    if (fd < 0) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    bool open = ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) >= 0;
    while (open && !stop) {
      pollfd ready{fd, POLLIN, 0};
      // Answered (408) or closed: start again.
      if (::poll(&ready, 1, static_cast<int>(gap.count())) != 0) break;
      open = ::send(fd, "x", 1, MSG_NOSIGNAL) == 1;
    }
    ::close(fd);
  }
}

void slow_clients(const Server& server, const BareResponder& bare) {
  std::printf("2. 400 half-sent requests + 80 clients sending a byte every 4 s:\n");
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 400; ++i) {
    clients.emplace_back(slow_client, server.port, "POST /api/v1/terminals HTTP/1.1\r\nContent-Length: 100\r\n\r\n{",
                         std::chrono::milliseconds(3600000), std::cref(stop));
  }
  for (int i = 0; i < 80; ++i) {
    clients.emplace_back(slow_client, server.port, "GET /api/v1/terminals HTTP/1.1\r\nX-Slow: ", 4000ms,
                         std::cref(stop));
  }
  std::this_thread::sleep_for(1s);
  long most_threads = 0;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      most_threads = std::max(most_threads, threads_of(server.pid));
      std::this_thread::sleep_for(50ms);
    }
  });
  // The floor here is the bare responder asked while the same slow clients
  // keep the machine and this process as busy.
  Samples health = requests_for(server.port, 6s);
  Samples floor = requests_for(bare.port, 6s);
  Samples health_again = requests_for(server.port, 6s);
  health.millis.insert(health.millis.end(), health_again.millis.begin(), health_again.millis.end());
  health.failed += health_again.failed;
  sampling = false;
  sampler.join();
  stop = true;
  for (auto& client : clients) client.join();
  const double floor_p99 = floor.percentile(0.99);
  report("bare responder meanwhile (floor)", floor, floor_p99);
  report("/health among them (2 x 6 s)", health, floor_p99);
  std::printf("  server threads at most %ld; server alive: %s\n", most_threads, alive(server.pid) ? "yes" : "NO");
}

// `clients` threads at once, `each` requests apiece.
Samples burst(std::uint16_t port, int clients, int each) {
  std::vector<Samples> per_client(static_cast<std::size_t>(clients));
  std::latch go(clients + 1);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      go.arrive_and_wait();
      for (int i = 0; i < each; ++i) per_client[static_cast<std::size_t>(c)].add(health_request(port));
    });
  }
  go.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  Samples all;
  for (const auto& samples : per_client) {
    all.millis.insert(all.millis.end(), samples.millis.begin(), samples.millis.end());
    all.failed += samples.failed;
  }
  return all;
}

void concurrent_health(const Server& server, const BareResponder& bare) {
  std::printf("3. /health from 200 clients at once, 20 requests each:\n");
  (void)burst(bare.port, 200, 1);  // warm-up of the client side
  Samples floor = burst(bare.port, 200, 20);
  Samples api = burst(server.port, 200, 20);
  const double floor_p99 = floor.percentile(0.99);
  report("bare responder (the floor)", floor, floor_p99);
  report("velmora-server", api, floor_p99);
}

}  // namespace

int main() {
  // The clients hold more connections than the server may.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  std::signal(SIGPIPE, SIG_IGN);

  const velmora::testing::TempHome home;
  ::setenv("HOME", home.root().c_str(), 1);
  const Server server = start_server(std::string(VELMORA_BIN_DIR) + "/velmora-server");
  (void)health_request(server.port);

  const BareResponder bare;
  Samples floor = requests_for(bare.port, 2s);
  const double floor_p99 = floor.percentile(0.99);
  std::printf("floor: bare loopback responder, one client: p50 %.3f ms  p99 %.3f ms\n", floor.percentile(0.5),
              floor_p99);

  idle_flood(server, floor_p99);
  slow_clients(server, bare);
  concurrent_health(server, bare);

  const bool lived = alive(server.pid);
  ::kill(server.pid, SIGINT);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  return lived ? 0 : 1;
}
