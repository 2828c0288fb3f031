// Builders of tool results.
#include "control/results.hpp"

namespace velmora::control {

using common::json;

ToolResult tool_success(const json& value) {
  json result = json::object();
  result["success"] = true;
  if (!value.is_object()) return result;
  for (const auto& [key, member] : value.items()) result[key] = member;
  return result;
}

ToolResult tool_error(std::string_view code, std::string_view message) {
  json result = json::object();
  result["success"] = false;
  result["code"] = std::string(code);
  result["message"] = std::string(message);
  return result;
}

ToolResult tool_error(const common::AppError& error) { return tool_error(error.code, error.message); }

json json_optional_string(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

json json_array(std::vector<json> values) {
  json array = json::array();
  for (auto& value : values) array.push_back(std::move(value));
  return array;
}

}  // namespace velmora::control
