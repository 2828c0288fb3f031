// Credentials of this process that nothing it starts may inherit (workspace
// shells, external MCP servers): whatever runs there, an AI's command
// included, would read them from its environment.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace velmora::common {

inline constexpr std::string_view kWithheldVariables[] = {"VELMORA_SERVER_TOKEN", "TAVRIN_CLIENT_SECRET"};

[[nodiscard]] inline bool is_withheld_variable(std::string_view name) {
  return std::find(std::begin(kWithheldVariables), std::end(kWithheldVariables), name) != std::end(kWithheldVariables);
}

}  // namespace velmora::common
