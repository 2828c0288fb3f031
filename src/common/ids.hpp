// Generated identifiers: a prefix and the first 8 hex digits of a random v4 UUID.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::common {

using Uuid = std::array<std::uint8_t, 16>;

// Fills `out` from the OS cryptographic random source. Aborts the process when
// the source fails: continuing with a predictable identifier is never acceptable.
void secure_random_bytes(void* out, std::size_t length);

[[nodiscard]] Uuid random_uuid_v4();
// 36-character lower-case hyphenated text.
[[nodiscard]] std::string uuid_text(const Uuid& uuid);
// prefix + first 8 hex digits of a fresh random UUID ("ws_", "session_", ...).
[[nodiscard]] std::string generate_id(std::string_view prefix);

}  // namespace velmora::common
