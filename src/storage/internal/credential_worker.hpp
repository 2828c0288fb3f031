// Bounded waits on the session's credential-store entry. Each operation runs on
// a detached worker thread; the caller waits at most `wait` and a late answer is
// dropped. Concurrent reads share one in-flight lookup.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::storage::internal {

// The entry's secret, or none on any failure or when the wait expires.
[[nodiscard]] std::optional<std::string> session_secret_get(std::chrono::nanoseconds wait);
// True when the store confirmed the operation within the wait.
[[nodiscard]] bool session_secret_set(std::string secret, std::chrono::nanoseconds wait);
[[nodiscard]] bool session_secret_delete(std::chrono::nanoseconds wait);
// Counts the writes (set and delete) this process has started.
[[nodiscard]] std::uint64_t session_write_generation();

}  // namespace velmora::storage::internal
