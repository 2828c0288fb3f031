// Wall-clock time in whole seconds.
#include "common/time.hpp"

#include <chrono>

namespace velmora::common {

// A clock before the epoch gives a negative count, which is clamped to 0 rather than wrapped by
// the unsigned cast.
std::uint64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace velmora::common
