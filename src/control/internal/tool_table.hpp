// The tool table: every name the executor accepts, one row each (ToolSpec).
// The catalogue, the executor, the gate and the summaries all read it.
#pragma once

#include <span>
#include <string_view>

#include "control/catalogue.hpp"

namespace velmora::control {

// Every accepted name: the advertised rows in catalogue order, then the rest.
[[nodiscard]] std::span<const ToolSpec> tool_table();

// Exact, case-sensitive lookup among all accepted names; nullptr for any other.
[[nodiscard]] const ToolSpec* find_tool_row(std::string_view name);

}  // namespace velmora::control
