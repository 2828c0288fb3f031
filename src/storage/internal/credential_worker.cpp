// Worker threads for credential-store calls, which can block for a long time
// (a slow or locked Secret Service). Nothing here holds a lock while waiting on
// the store; workers are detached and outlive their caller's wait.
//
// A worker may still be inside the store when the process ends through its
// normal return. That is safe because a worker touches only its own channel
// (shared with its waiters), the never-destroyed in-flight record below and
// the store's never-destroyed library table, never an object that static
// destructors tear down. Joining instead would hold the exit for as long as
// the store hangs.
#include "storage/internal/credential_worker.hpp"

#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/mutex.hpp"
#include "common/one_shot.hpp"
#include "platform/credential_store.hpp"
#include "storage/session_store.hpp"

namespace velmora::storage::internal {

namespace {

platform::CredentialEntry session_credential_entry() {
  return platform::CredentialEntry{std::string(kSessionCredentialService), std::string(kSessionCredentialAccount)};
}

using SecretReceiver = common::OneShotReceiver<std::optional<std::string>>;

// The lookup that readers join. A write bumps the generation, so a reader that
// starts after a write never takes an answer from a lookup that began before it.
struct InFlightLookup {
  common::Mutex mutex;
  std::optional<SecretReceiver> channel GUARDED_BY(mutex);
  std::uint64_t channel_generation GUARDED_BY(mutex) = 0;
  std::uint64_t generation GUARDED_BY(mutex) = 0;
};

// Never destroyed: detached workers may still touch it while the process exits.
InFlightLookup& in_flight_lookup() {
  static auto* state = new InFlightLookup;
  return *state;
}

void bump_generation() {
  auto& state = in_flight_lookup();
  common::MutexLock lock(state.mutex);
  ++state.generation;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds wait) {
  const auto now = std::chrono::steady_clock::now();
  if (wait > std::chrono::steady_clock::time_point::max() - now) return std::chrono::steady_clock::time_point::max();
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
}

// Starts `work` on a detached thread; false when no thread could be made.
template <typename Work>
bool start_worker(Work&& work) {
  try {
    std::thread(std::forward<Work>(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool run_write(std::chrono::nanoseconds wait, std::function<bool()> operation) {
  bump_generation();
  // Without a bus the store fails at once; no thread is needed to learn that.
  if (!platform::session_bus_reachable()) return false;
  auto [sender, receiver] = common::make_one_shot<bool>();
  const auto deadline = deadline_after(wait);
  if (!start_worker(
          [sender = std::move(sender), operation = std::move(operation)]() mutable { sender.send(operation()); })) {
    return false;
  }
  return receiver.wait_until(deadline).value_or(false);
}

}  // namespace

std::optional<std::string> session_secret_get(std::chrono::nanoseconds wait) {
  // Every status snapshot reads the session: without a bus, answer at once
  // instead of starting a worker to find out.
  if (!platform::session_bus_reachable()) return std::nullopt;
  const auto deadline = deadline_after(wait);
  auto& state = in_flight_lookup();
  std::optional<SecretReceiver> channel;
  {
    common::MutexLock lock(state.mutex);
    if (state.channel && state.channel_generation == state.generation) {
      channel = state.channel;
    } else {
      auto [sender, receiver] = common::make_one_shot<std::optional<std::string>>();
      channel = receiver;
      const bool started = start_worker([sender = std::move(sender), receiver]() mutable {
        sender.send(platform::credential_get(session_credential_entry()));
        auto& shared = in_flight_lookup();
        common::MutexLock done_lock(shared.mutex);
        if (shared.channel == receiver) shared.channel.reset();
      });
      if (!started) return std::nullopt;
      state.channel = channel;
      state.channel_generation = state.generation;
    }
  }
  return channel->wait_until(deadline).value_or(std::nullopt);
}

bool session_secret_set(std::string secret, std::chrono::nanoseconds wait) {
  return run_write(wait, [secret = std::move(secret)] {
    return platform::credential_set(session_credential_entry(), secret).has_value();
  });
}

std::uint64_t session_write_generation() {
  auto& state = in_flight_lookup();
  common::MutexLock lock(state.mutex);
  return state.generation;
}

bool session_secret_delete(std::chrono::nanoseconds wait) {
  return run_write(wait, [] { return platform::credential_delete(session_credential_entry()).has_value(); });
}

}  // namespace velmora::storage::internal
