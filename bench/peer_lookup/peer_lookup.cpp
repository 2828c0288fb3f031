// GET /health requests per second through the real HTTP accept loop (each one a
// new connection whose peer owner is looked up), first with few TIME_WAIT rows
// in the kernel's socket table, then with thousands more. The floor is the
// first figure; the goal is a ratio of at least 0.9. Run by hand:
//   build/bin/bench_peer_lookup [requests] [extra_time_wait_rows]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/listener.hpp"
#include "platform/peer_uid.hpp"
#include "platform/socket_address.hpp"
#include "server/server.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora;

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Rows of /proc/net/tcp, and how many of them are in TIME_WAIT (state 06).
std::pair<long, long> tcp_rows() {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  long rows = 0;
  long time_wait = 0;
  while (std::getline(in, line)) {
    ++rows;
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "06") ++time_wait;
  }
  return {rows, time_wait};
}

// Sequential requests, one connection each; requests per second.
double one_rate(std::uint16_t port, int requests) {
  int good = 0;
  const auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto reply = testing::http_exchange(port, kHealth, 10000);
    if (reply.status == 200) ++good;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (good != requests) std::fprintf(stderr, "%d of %d requests failed\n", requests - good, requests);
  return good / seconds;
}

// The best of five runs, so that a moment of load elsewhere counts less.
double health_rate(std::uint16_t port, int requests) {
  double best = 0;
  for (int run = 0; run < 5; ++run) best = std::max(best, one_rate(port, requests));
  return best;
}

// The floor: a bare responder on its own thread that reads the head and sends
// the same reply, with no parsing and no thread per connection; with `lookup`
// it also looks up each connection's owner, as velmora does.
class BareResponder {
 public:
  explicit BareResponder(bool lookup = false) {
    auto listener = platform::bind_tcp_listener(*platform::parse_socket_address("127.0.0.1:0"), 128);
    m_listener = std::move(*listener);
    port = platform::local_socket_address(m_listener.get())->port();
    m_thread = std::thread([this, lookup] {
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 15\r\n"
          "Connection: close\r\n\r\n{\"status\":\"ok\"}";
      for (;;) {
        common::UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection || m_stop) return;
        if (lookup) (void)platform::tcp_peer_uid(connection.get());
        std::string head;
        char block[512];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t got = ::recv(connection.get(), block, sizeof block, 0);
          if (got <= 0) break;
          head.append(block, static_cast<std::size_t>(got));
        }
        (void)::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~BareResponder() {
    m_stop = true;
    testing::SocketClient wake(port);
    m_thread.join();
  }
  std::uint16_t port = 0;

 private:
  common::UniqueFd m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Leaves `count` client sockets in TIME_WAIT: the client closes first. The
// clients leave from 127.0.0.2, so the thousands of ports they hold for a minute
// never keep anyone from binding a fixed port on 127.0.0.1 (47821 to 47823 lie
// in the ephemeral range).
void fill_time_wait(int count) {
  auto listener = platform::bind_tcp_listener(*platform::parse_socket_address("127.0.0.1:0"), 1024);
  const auto address = *platform::local_socket_address(listener->get());
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7F000002);
  for (int i = 0; i < count; ++i) {
    common::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client || ::bind(client.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(client.get(), address.raw(), address.length) != 0) {
      std::fprintf(stderr, "connect failed after %d sockets\n", i);
      return;
    }
    common::UniqueFd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    client.reset();
    char byte;
    (void)::recv(accepted.get(), &byte, 1, 0);  // sees the client's FIN
  }
}

// Median time of one owner lookup and of one read of the whole /proc table
// (what each connection cost before).
void lookup_costs(std::uint16_t port) {
  testing::SocketClient client(port);
  std::vector<double> lookup;
  for (int i = 0; i < 2000; ++i) {
    const auto start = Clock::now();
    (void)platform::tcp_peer_uid(client.fd());
    lookup.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::vector<double> scan;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    std::ifstream in("/proc/net/tcp");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    scan.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(lookup.begin(), lookup.end());
  std::sort(scan.begin(), scan.end());
  std::printf("  one owner lookup: %.1f us median, %.1f us p99; one read of /proc/net/tcp alone: %.1f us\n",
              lookup[lookup.size() / 2], lookup[lookup.size() * 99 / 100], scan[scan.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const testing::TempHome home;
  const int requests = argc > 1 ? std::atoi(argv[1]) : 500;
  const int extra_rows = argc > 2 ? std::atoi(argv[2]) : 6500;

  auto listener = platform::bind_tcp_listener(*platform::parse_socket_address("127.0.0.1:0"), 128);
  (void)platform::set_nonblocking(listener->get(), true);
  const auto port = platform::local_socket_address(listener->get())->port();
  auto stop = platform::StopSignal::create();
  auto terminals = std::make_shared<terminal::TerminalManager>();
  auto context = std::make_shared<server::ServerContext>("", terminals, mcp_host::McpEndpoint{});
  std::thread accept_thread([&] { (void)server::run_control_listener(listener->get(), *stop, context); });

  BareResponder bare;
  BareResponder bare_lookup(true);
  (void)one_rate(port, 300);  // warm-up
  (void)one_rate(bare.port, 300);
  (void)one_rate(bare_lookup.port, 300);
  auto [rows, time_wait] = tcp_rows();
  std::printf("table before: %ld rows, %ld in TIME_WAIT\n", rows, time_wait);
  const double few = health_rate(port, requests);
  const double bare_few = health_rate(bare.port, requests);
  const double lookup_few = health_rate(bare_lookup.port, requests);
  std::printf("GET /health, few rows:   velmora %7.0f/s   bare responder %7.0f/s   bare with owner lookup %7.0f/s\n",
              few, bare_few, lookup_few);
  lookup_costs(port);

  fill_time_wait(extra_rows);
  std::tie(rows, time_wait) = tcp_rows();
  std::printf("table after filling: %ld rows, %ld in TIME_WAIT\n", rows, time_wait);
  const double many = health_rate(port, requests);
  const double bare_many = health_rate(bare.port, requests);
  const double lookup_many = health_rate(bare_lookup.port, requests);
  std::printf("GET /health, %5ld rows: velmora %7.0f/s   bare responder %7.0f/s   bare with owner lookup %7.0f/s\n",
              rows, many, bare_many, lookup_many);
  lookup_costs(port);
  std::printf("many rows / few rows: velmora %.2f (goal >= 0.9); bare %.2f; bare with owner lookup %.2f\n", many / few,
              bare_many / bare_few, lookup_many / lookup_few);
  // Load from elsewhere on the machine moves every figure of a phase alike;
  // against the bare responder of the same phase it cancels out.
  std::printf("velmora ratio against the bare responder of each phase: %.2f\n", (many / bare_many) / (few / bare_few));
  // The bare responder serves on one running thread; velmora wakes a thread per
  // connection, which a loaded machine schedules late.
  std::printf("velmora / bare responder: few rows %.2f, many rows %.2f\n", few / bare_few, many / bare_many);

  stop->raise();
  accept_thread.join();
  terminal::shutdown_all_terminals(*terminals);
  return 0;
}
