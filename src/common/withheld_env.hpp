// Credentials of this process that nothing it starts may inherit (workspace
// shells, external MCP servers): whatever runs there, an AI's command
// included, would read them from its environment. Also the settings this
// process made for itself alone.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.hpp"

namespace velmora::common {

inline constexpr std::string_view kWithheldVariables[] = {"VELMORA_SERVER_TOKEN", "TAVRIN_CLIENT_SECRET"};

namespace internal {
// Variables this process set for its own libraries only; children get the
// environment the user started it with.
struct OwnVariables {
  Mutex mutex;
  std::vector<std::string> names GUARDED_BY(mutex);
};
inline OwnVariables& own_variables() {
  static OwnVariables variables;
  return variables;
}
}  // namespace internal

// Keeps `name` from every child that filters by is_withheld_variable.
inline void withhold_own_variable(std::string_view name) {
  auto& own = internal::own_variables();
  MutexLock lock(own.mutex);
  if (std::find(own.names.begin(), own.names.end(), name) == own.names.end()) own.names.emplace_back(name);
}

[[nodiscard]] inline bool is_withheld_variable(std::string_view name) {
  if (std::find(std::begin(kWithheldVariables), std::end(kWithheldVariables), name) != std::end(kWithheldVariables)) {
    return true;
  }
  auto& own = internal::own_variables();
  MutexLock lock(own.mutex);
  return std::find(own.names.begin(), own.names.end(), name) != own.names.end();
}

}  // namespace velmora::common
