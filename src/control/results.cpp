// Builders of tool results.
#include "control/results.hpp"

namespace velmora::control {

using common::json;

ToolResult tool_result(const ToolOutcome& outcome, PayloadForm form) {
  if (outcome && form == PayloadForm::Whole) return *outcome;
  json result = json::object();
  if (outcome) {
    result["success"] = true;
    if (!outcome->is_object()) return result;
    for (const auto& [key, member] : outcome->items()) result[key] = member;
    return result;
  }
  const common::AppError& error = outcome.error();
  if (error.details.is_object()) {
    for (const auto& [key, member] : error.details.items()) result[key] = member;
  }
  result["success"] = false;
  result["code"] = error.code;
  result["message"] = error.message;
  return result;
}

ToolResult tool_success(const json& value) { return tool_result(value); }

ToolResult tool_error(std::string_view code, std::string_view message) {
  return tool_result(std::unexpected(common::new_app_error(code, message)));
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
