// The accept loop and the connection registry over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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

// Entries in a /proc/self directory: open descriptors or live threads.
std::size_t entries_in(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}

// A request-reply serve function: reads one byte, answers it, and records how
// many ran at once. `hold` keeps a connection until it sees the end of its socket.
struct EchoServe {
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<int> answered{0};

  ConnectionServer::Serve serve() {
    return [this](common::UniqueFd socket) {
      const int now = ++running;
      for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      char byte;
      if (::recv(socket.get(), &byte, 1, 0) == 1) {
        if (byte == 'h') {  // hold: wait for the end of the socket
          while (::recv(socket.get(), &byte, 1, 0) > 0) {
          }
        } else if (::send(socket.get(), &byte, 1, MSG_NOSIGNAL) == 1) {
          ++answered;
        }
      }
      --running;
    };
  }
};

// Sends one byte and reads the answer and then the end of the connection.
bool exchange(const common::UniqueFd& client, char byte) {
  if (::send(client.get(), &byte, 1, MSG_NOSIGNAL) != 1) return false;
  char answer = 0;
  if (::recv(client.get(), &answer, 1, 0) != 1 || answer != byte) return false;
  return ::recv(client.get(), &answer, 1, 0) == 0;
}

// The accept loop of a test, on its own thread, stopped and joined on leaving.
struct AcceptThread {
  StopSignal stop = *StopSignal::create();
  std::thread thread;
  AcceptThread(int listener, ConnectionServer& connections, ConnectionServer::Serve serve) {
    thread = std::thread([this, listener, &connections, serve = std::move(serve)] {
      (void)accept_connections(listener, stop, connections, serve, [](const std::string&) {});
    });
  }
  ~AcceptThread() { join(); }
  void join() {
    stop.raise();
    if (thread.joinable()) thread.join();
  }
};

TEST(ConnectionPool, MoreConnectionsThanWorkersAreAllServed) {
  const common::UniqueFd listener = listen_on_loopback();
  ConnectionPool pool(ConnectionPool::Limits{.max_workers = 3});
  EchoServe serve;
  AcceptThread accepting(listener.get(), pool, serve.serve());
  // All connected before any is answered, so most of them wait for a worker.
  std::vector<common::UniqueFd> clients;
  for (int i = 0; i < 60; ++i) clients.push_back(connect_to(listener.get()));
  std::vector<std::future<bool>> answers;
  for (int i = 0; i < 60; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      return exchange(clients[static_cast<std::size_t>(i)], static_cast<char>('a' + i % 7));
    }));
  }
  int served = 0;
  for (auto& answer : answers) served += answer.get() ? 1 : 0;
  EXPECT_EQ(served, 60) << "a connection was refused or cut";
  EXPECT_EQ(serve.answered, 60);
  EXPECT_LE(serve.most_at_once, 3);
  EXPECT_LE(pool.worker_count(), 3u);
}

TEST(ConnectionPool, ASlowClientHoldsOnlyItsOwnWorker) {
  const common::UniqueFd listener = listen_on_loopback();
  ConnectionPool pool(ConnectionPool::Limits{.max_workers = 3});
  EchoServe serve;
  AcceptThread accepting(listener.get(), pool, serve.serve());
  // Two clients that never finish their request take two workers.
  std::vector<common::UniqueFd> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(connect_to(listener.get()));
    ASSERT_EQ(::send(slow.back().get(), "h", 1, MSG_NOSIGNAL), 1);
  }
  ASSERT_TRUE(eventually([&] { return pool.serving_count() == 2; }));
  // The third worker serves everybody else meanwhile.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const common::UniqueFd client = connect_to(listener.get());
    EXPECT_TRUE(exchange(client, 'x'));
  }
  EXPECT_EQ(pool.serving_count(), 2u);
  slow.clear();
  EXPECT_TRUE(eventually([&] { return pool.serving_count() == 0; }));
}

TEST(ConnectionPool, StopEndsLiveAndWaitingConnectionsAndLeavesNothingBehind) {
  const std::size_t fds_before = entries_in("/proc/self/fd");
  const std::size_t threads_before = entries_in("/proc/self/task");
  {
    const common::UniqueFd listener = listen_on_loopback();
    auto pool = std::make_unique<ConnectionPool>(ConnectionPool::Limits{.max_workers = 2});
    EchoServe serve;
    AcceptThread accepting(listener.get(), *pool, serve.serve());
    std::vector<common::UniqueFd> clients;
    for (int i = 0; i < 7; ++i) {
      clients.push_back(connect_to(listener.get()));
      ASSERT_EQ(::send(clients.back().get(), "h", 1, MSG_NOSIGNAL), 1);
    }
    ASSERT_TRUE(eventually([&] { return pool->serving_count() == 2 && pool->waiting_count() == 5; }));

    accepting.join();
    pool->stop();
    EXPECT_EQ(pool->worker_count(), 0u);
    EXPECT_EQ(pool->serving_count(), 0u);
    EXPECT_EQ(pool->waiting_count(), 0u);
    // Served or still waiting, every client sees its connection end.
    for (const auto& client : clients) {
      char byte;
      EXPECT_LE(::recv(client.get(), &byte, 1, 0), 0);
    }
    // Later connections are refused, not queued.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const common::UniqueFd ours(fds[0]);
    const auto refused = pool->start(common::UniqueFd(fds[1]), serve.serve());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().os_error, ECANCELED);
    pool.reset();
  }
  EXPECT_EQ(entries_in("/proc/self/fd"), fds_before) << "a descriptor was left open";
  EXPECT_EQ(entries_in("/proc/self/task"), threads_before) << "a thread was left running";
}

TEST(ConnectionPool, IdleWorkersLeaveAndANewBurstGetsNewOnes) {
  const common::UniqueFd listener = listen_on_loopback();
  ConnectionPool pool(ConnectionPool::Limits{.max_workers = 4, .idle_exit = 50ms});
  EchoServe serve;
  AcceptThread accepting(listener.get(), pool, serve.serve());
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    std::vector<common::UniqueFd> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(connect_to(listener.get()));
    for (const auto& client : clients) EXPECT_TRUE(exchange(client, 'b'));
    EXPECT_TRUE(eventually([&] { return pool.worker_count() == 0; })) << "idle workers stay";
  }
  EXPECT_EQ(serve.answered, 16);
}

}  // namespace
}  // namespace velmora::platform
