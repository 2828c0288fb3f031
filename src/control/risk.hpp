// The risk class of a tool call: what the permission level weighs before a call runs.
#pragma once

#include <cstdint>

namespace velmora::control {

// Ordered: a higher class needs more trust.
enum class RiskClass : std::uint8_t {
  kRead = 0,
  kSafe = 1,
  kConfirm = 2,
  kDestructive = 3,
};

}  // namespace velmora::control
