// The accept loop and the connection registry over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/listener.hpp"
#include "platform/socket_address.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Waits up to 20 s for a condition.
template <typename Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// How often a thread of this process gave up the processor by itself: a
// thread blocked in one poll does so once, one that polls on a timer 50
// times a second.
long voluntary_switches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return -1;
}

common::UniqueFd listen_on_loopback() {
  auto listener = bind_tcp_listener(*parse_socket_address("127.0.0.1:0"), 128);
  EXPECT_TRUE(listener);
  EXPECT_TRUE(set_nonblocking(listener->get(), true));
  return std::move(*listener);
}

common::UniqueFd connect_to(int listener) {
  auto address = *local_socket_address(listener);
  auto client = connect_tcp(address);
  EXPECT_TRUE(client);
  return client ? std::move(*client) : common::UniqueFd();
}

// A serve function that reads until its socket ends, like a connection
// waiting out a long read time-out, and counts how many saw the end.
struct SilentServe {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};

  ConnectionThreads::Serve serve() {
    return [this](common::UniqueFd socket) {
      ++started;
      char byte;
      while (::recv(socket.get(), &byte, 1, 0) > 0) {
      }
      ++ended;
    };
  }
};

TEST(AcceptLoop, SleepsUntilAConnectionOrTheStopSignal) {
  const common::UniqueFd listener = listen_on_loopback();
  const StopSignal stop = *StopSignal::create();
  ConnectionThreads connections;
  SilentServe serve;
  std::promise<pid_t> accept_tid;
  common::Result<void> failure = std::unexpected(common::AppError{"", "not returned"});
  std::thread accept_thread([&] {
    accept_tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    failure = accept_connections(listener.get(), stop, connections, serve.serve(), [](const std::string&) {});
  });
  const pid_t tid = accept_tid.get_future().get();

  // Idle: no wake-ups while nothing happens.
  ASSERT_TRUE(eventually([&] { return voluntary_switches(tid) >= 0; }));
  std::this_thread::sleep_for(300ms);
  const long before = voluntary_switches(tid);
  std::this_thread::sleep_for(1s);
  EXPECT_LE(voluntary_switches(tid) - before, 2) << "the accept loop wakes up while idle";

  // A connection wakes it and is served on its own thread.
  common::UniqueFd client = connect_to(listener.get());
  EXPECT_TRUE(eventually([&] { return serve.started == 1; }));
  EXPECT_EQ(connections.open_count(), 1u);

  stop.raise();
  accept_thread.join();
  EXPECT_TRUE(failure.has_value()) << failure.error().message;
  EXPECT_TRUE(stop.raised());
  connections.stop();
  EXPECT_EQ(serve.ended, 1);
}

TEST(ConnectionThreads, StopWakesSilentConnectionsAndJoinsThem) {
  const common::UniqueFd listener = listen_on_loopback();
  const StopSignal stop = *StopSignal::create();
  auto connections = std::make_unique<ConnectionThreads>();
  SilentServe serve;
  std::thread accept_thread(
      [&] { (void)accept_connections(listener.get(), stop, *connections, serve.serve(), [](const std::string&) {}); });
  std::vector<common::UniqueFd> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(connect_to(listener.get()));
  ASSERT_TRUE(eventually([&] { return serve.started == 20; }));
  // Finished connections leave the registry on their own.
  clients.resize(15);
  EXPECT_TRUE(eventually([&] { return connections->open_count() == 15; }));

  stop.raise();
  accept_thread.join();
  // The silent clients never send or close: only the stop can end their reads.
  const auto started = std::chrono::steady_clock::now();
  connections->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_EQ(serve.ended, 20);
  EXPECT_EQ(connections->open_count(), 0u);
  // Each client sees its connection end.
  for (const auto& client : clients) {
    char byte;
    EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0);
  }
  // Nothing is left running that could touch the registry once it is gone.
  connections.reset();
}

TEST(ConnectionThreads, StartAfterStopIsRefused) {
  ConnectionThreads connections;
  connections.stop();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  common::UniqueFd ours(fds[0]);
  bool ran = false;
  const auto refused = connections.start(common::UniqueFd(fds[1]), [&](common::UniqueFd) { ran = true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_error, ECANCELED);
  EXPECT_FALSE(ran);
  // The refused socket was closed.
  char byte;
  EXPECT_EQ(::recv(ours.get(), &byte, 1, 0), 0);
}

}  // namespace
}  // namespace velmora::platform
