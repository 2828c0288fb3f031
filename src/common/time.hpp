// Whole-second wall-clock time.
#pragma once

#include <cstdint>

namespace velmora::common {

// Seconds since the Unix epoch, truncated; 0 when the clock reads before 1970.
[[nodiscard]] std::uint64_t unix_now();

}  // namespace velmora::common
