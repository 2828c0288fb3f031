// The catalogue view of the tool table, and the "tools/list" items built from it.
#include "control/catalogue.hpp"

#include "control/internal/tool_table.hpp"

namespace velmora::control {

using common::json;

namespace {

// The non-throwing parse turns unreadable schema text into the minimal {"type":"object"} schema
// instead of an exception.
json parse_schema(std::string_view text) {
  json schema = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (schema.is_discarded()) return json{{"type", "object"}};
  return schema;
}

}  // namespace

// Only the first kToolCount rows of the table form the catalogue.
std::span<const ToolSpec> tool_catalogue() { return tool_table().first(kToolCount); }

const ToolSpec* find_tool(std::string_view name) {
  const ToolSpec* row = find_tool_row(name);
  // A row that exists but lacks kAdvertised is treated exactly like an unknown name.
  return row != nullptr && row->has(kAdvertised) ? row : nullptr;
}

RiskClass tool_risk_class(std::string_view name) {
  const ToolSpec* spec = find_tool(name);
  // An unknown or unadvertised name falls back to kConfirm.
  return spec != nullptr ? spec->risk : RiskClass::kConfirm;
}

std::string_view permission_label(RiskClass risk) {
  switch (risk) {
    case RiskClass::kRead:
      return "read";
    case RiskClass::kSafe:
      return "safe";
    case RiskClass::kConfirm:
    case RiskClass::kDestructive:
      return "confirm";
  }
  // This covers a value outside the named classes, which then reads as "confirm".
  return "confirm";
}

json tool_list_item(const ToolSpec& spec) {
  json item = json::object();
  item["name"] = std::string(spec.name);
  item["description"] = std::string(spec.description);
  item["inputSchema"] = parse_schema(spec.input_schema);
  item["permission"] = std::string(permission_label(spec.risk));
  item["sideEffects"] = spec.risk != RiskClass::kRead;
  // This uses the class order: every class at or above kConfirm, including kDestructive, asks for
  // confirmation.
  item["confirmation"] = spec.risk >= RiskClass::kConfirm;
  return item;
}

json list_tools() {
  // The array is built once, on the first call; C++ makes that static initialisation thread-safe.
  // Each call returns its own copy.
  static const json items = [] {
    json array = json::array();
    for (const auto& spec : tool_catalogue()) array.push_back(tool_list_item(spec));
    return array;
  }();
  return items;
}

}  // namespace velmora::control
