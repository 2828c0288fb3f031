// The headless start-up: arguments and environment, the loopback-or-token rule,
// the listener, the server thread, and the wait for SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/host_identity.hpp"
#include "platform/listener.hpp"
#include "platform/socket_address.hpp"
#include "server/server.hpp"

namespace velmora::server {
namespace {

auto log() { return common::logger("velmora::server"); }

struct ArgumentWalk {
  enum class Outcome { kRun, kHelp, kUsageError };
  Outcome outcome = Outcome::kRun;
  std::string error;  // printed through "{}\n"
  std::optional<std::string> bind;
  std::optional<std::string> token;
};

// The first argument that decides the outcome ends the walk.
ArgumentWalk walk_arguments(const std::vector<std::string>& args) {
  constexpr std::string_view kBindPrefix = "--bind=";
  constexpr std::string_view kTokenPrefix = "--token=";
  ArgumentWalk walk;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      walk.outcome = ArgumentWalk::Outcome::kHelp;
      return walk;
    }
    if (arg == "--bind" || arg == "--token") {
      if (i + 1 == args.size()) {
        walk.outcome = ArgumentWalk::Outcome::kUsageError;
        walk.error = "missing value for " + arg;
        return walk;
      }
      (arg == "--bind" ? walk.bind : walk.token) = args[++i];
      continue;
    }
    if (arg.starts_with(kBindPrefix)) {
      walk.bind = arg.substr(kBindPrefix.size());
      continue;
    }
    if (arg.starts_with(kTokenPrefix)) {
      walk.token = arg.substr(kTokenPrefix.size());
      continue;
    }
    walk.outcome = ArgumentWalk::Outcome::kUsageError;
    walk.error = fmt::format("unknown argument {}\nRun velmora-server --help", arg);
    return walk;
  }
  return walk;
}

// Blocks SIGINT and SIGTERM in the calling thread. They stay blocked: the process
// ends after run_server, and unblocking could deliver a late second Ctrl-C with
// its default action.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Reports a start-up failure on standard error.
int start_failure(std::string_view message) {
  fmt::print(stderr, "velmora server: {}\n", message);
  std::fflush(stderr);
  return 1;
}

// What woke the main thread.
enum class Wake { kSignal, kServerEnded };

// Blocks until SIGINT or SIGTERM arrives, or the server thread reports that it ended.
Wake wait_for_stop(const sigset_t& signals, int server_ended) {
  common::UniqueFd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signal_fd) {
    log()->warn("no handler for SIGINT: {}; the server runs until it is killed", common::last_system_error_text());
  }
  for (;;) {
    pollfd fds[2] = {{server_ended, POLLIN, 0}, {signal_fd.get(), POLLIN, 0}};
    if (::poll(fds, signal_fd ? 2 : 1, -1) < 0) continue;
    if (fds[0].revents) return Wake::kServerEnded;
    signalfd_siginfo info{};
    if (fds[1].revents && ::read(signal_fd.get(), &info, sizeof info) == sizeof info) return Wake::kSignal;
  }
}

}  // namespace

std::optional<std::string> env_trimmed(const char* name) { return platform::env_trimmed(name); }

std::vector<TokenArgument> token_arguments(const std::vector<std::string>& args) {
  constexpr std::string_view kTokenPrefix = "--token=";
  std::vector<TokenArgument> found;
  // The walk's own steps: "--bind" and "--token" each take the next argument whatever it is.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--bind" || args[i] == "--token") {
      if (args[i] == "--token" && i + 1 < args.size()) found.push_back({i + 1, 0});
      ++i;
      continue;
    }
    if (args[i].starts_with(kTokenPrefix)) found.push_back({i, kTokenPrefix.size()});
  }
  return found;
}

int run_server(const std::vector<std::string>& args) {
  // Blocked before any thread starts, so every thread inherits the set and the
  // signals reach only the main thread's wait; a Ctrl-C during start-up is kept
  // for that wait instead of killing the process half-started.
  const sigset_t stop_signals = block_stop_signals();
  common::init_logging();
  const auto env_bind = env_trimmed("VELMORA_BIND");
  const auto env_token = env_trimmed("VELMORA_SERVER_TOKEN");

  const ArgumentWalk walk = walk_arguments(args);
  if (walk.outcome == ArgumentWalk::Outcome::kHelp) {
    fmt::print("{}\n", kServerUsage);
    std::fflush(stdout);
    return 0;
  }
  if (walk.outcome == ArgumentWalk::Outcome::kUsageError) {
    fmt::print(stderr, "{}\n", walk.error);
    std::fflush(stderr);
    return 2;
  }

  const std::string bind = walk.bind ? *walk.bind : env_bind ? *env_bind : std::string(kDefaultServerBind);
  const std::string token = env_token ? *env_token : walk.token.value_or("");

  const auto address = platform::parse_socket_address(bind);
  if (!address) return start_failure(fmt::format("invalid bind address {}", bind));
  if (token.empty() && !platform::is_loopback(*address)) {
    return start_failure("refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN");
  }
  auto listener = platform::bind_tcp_listener(*address, platform::max_listen_backlog());
  if (!listener) return start_failure(fmt::format("could not bind {}: {}", bind, listener.error().message));
  if (auto nonblocking = platform::set_nonblocking(listener->get(), true); !nonblocking) {
    return start_failure(nonblocking.error().message);
  }
  const auto local = platform::local_socket_address(listener->get());
  if (!local) return start_failure(local.error().message);

  auto server_ended = platform::StopSignal::create();
  if (!server_ended) return start_failure(server_ended.error().message);
  auto stop_signal = platform::StopSignal::create();
  if (!stop_signal) return start_failure(stop_signal.error().message);
  auto stop = std::make_shared<platform::StopSignal>(std::move(*stop_signal));
  AcceptLoopEnd loop_end = AcceptLoopEnd::kStopped;
  std::thread server_thread;
  try {
    server_thread =
        std::thread([&loop_end, token, stop, listener = std::move(*listener), &ended = *server_ended]() mutable {
          loop_end = serve_control_api(token, stop, std::move(listener));
          ended.raise();
        });
  } catch (const std::system_error& error) {
    return start_failure(fmt::format("could not start the server thread: {}", error.what()));
  }

  fmt::print(stderr, "Velmora server listening on http://{} (mode server)\n", platform::socket_address_text(*local));
  std::fflush(stderr);

  const Wake wake = wait_for_stop(stop_signals, server_ended->fd());
  // stop_server_thread: the accept loop wakes on the signal at once.
  stop->raise();
  server_thread.join();
  // A server whose accept loop died must not report a clean stop.
  if (wake == Wake::kServerEnded && loop_end == AcceptLoopEnd::kFailed) return 1;
  return 0;
}

}  // namespace velmora::server
