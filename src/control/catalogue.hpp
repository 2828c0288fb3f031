// The fixed list of MCP tools offered to AI clients, with each tool's risk class.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "common/json.hpp"
#include "control/risk.hpp"

namespace velmora::control {

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::string_view input_schema;  // JSON Schema text
  RiskClass risk;
};

inline constexpr std::size_t kToolCount = 83;

// Every entry, in catalogue order.
[[nodiscard]] std::span<const ToolSpec> tool_catalogue();

// Exact, case-sensitive lookup; nullptr when the name is not in the catalogue.
[[nodiscard]] const ToolSpec* find_tool(std::string_view name);

// The catalogue class of a tool, or Confirm for a name the catalogue lacks.
[[nodiscard]] RiskClass tool_risk_class(std::string_view name);

// "read", "safe" or "confirm" (class 3 shares the label of class 2).
[[nodiscard]] std::string_view permission_label(RiskClass risk);

// One "tools/list" item: confirmation, description, inputSchema, name, permission, sideEffects.
[[nodiscard]] common::json tool_list_item(const ToolSpec& spec);

// The items of every entry, in catalogue order, as a JSON array.
[[nodiscard]] common::json list_tools();

}  // namespace velmora::control
