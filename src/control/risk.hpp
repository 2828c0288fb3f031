// The risk class of a tool call: what the permission level weighs before a call runs.
#pragma once

#include <cstdint>

namespace velmora::control {

// Ordered: a higher class needs more trust.
enum class RiskClass : std::uint8_t {
  Read = 0,
  Safe = 1,
  Confirm = 2,
  Destructive = 3,
};

}  // namespace velmora::control
