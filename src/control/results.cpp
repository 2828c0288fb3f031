// Builders of tool results.
#include "control/results.hpp"

#include <utility>

namespace velmora::control {

using common::json;

ToolResult tool_result(ToolOutcome outcome, PayloadForm form) {
  // The whole form returns the payload untouched, even when it is not an object.
  if (outcome && form == PayloadForm::kWhole) return std::move(*outcome);
  if (outcome) {
    // In merged form a non-object payload is dropped, leaving only {"success": true}.
    if (!outcome->is_object()) return json{{"success", true}};
    json result = std::move(*outcome);
    result.emplace("success", true);  // a payload's own "success" stays
    return result;
  }
  common::AppError& error = outcome.error();
  // Details that are not an object are discarded.
  json result = error.details.is_object() ? std::move(error.details) : json::object();
  result["success"] = false;
  result["code"] = std::move(error.code);
  result["message"] = std::move(error.message);
  return result;
}

// The value is copied into the outcome and merged in the default form.
ToolResult tool_success(const json& value) { return tool_result(value); }

ToolResult tool_error(std::string_view code, std::string_view message) {
  return tool_result(std::unexpected(common::new_app_error(code, message)));
}

// Only the error's code and message are kept; its details are dropped.
ToolResult tool_error(const common::AppError& error) { return tool_error(error.code, error.message); }

json json_optional_string(const std::optional<std::string>& text) {
  // An absent string becomes JSON null.
  if (!text) return nullptr;
  return *text;
}

json json_array(std::vector<json> values) {
  json array = json::array();
  for (auto& value : values) array.push_back(std::move(value));
  return array;
}

}  // namespace velmora::control
