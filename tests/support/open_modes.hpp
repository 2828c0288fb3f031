// Test helper: runs a block under each way of opening without following links,
// openat2 and the name-by-name walk that stands in where the kernel lacks it.
#pragma once

#include "platform/no_follow_open.hpp"

namespace velmora::testing {

class OpenModes {
 public:
  static constexpr bool kModes[] = {true, false};
  static const char* name(bool openat2) { return openat2 ? "openat2" : "component walk"; }
  explicit OpenModes(bool openat2) { platform::internal::use_openat2(openat2); }
  ~OpenModes() { platform::internal::use_openat2(true); }
  OpenModes(const OpenModes&) = delete;
  OpenModes& operator=(const OpenModes&) = delete;
};

}  // namespace velmora::testing
