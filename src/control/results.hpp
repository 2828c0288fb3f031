// The one result format shared by every tool, gate refusal and handler failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace velmora::control {

// {"success": true, ...}, {"success": false, "code", "message"}, or a handler's own object.
using ToolResult = common::json;

// {"success": true} with every member of `value` inserted over it; a value that is not an
// object adds nothing.
[[nodiscard]] ToolResult tool_success(const common::json& value);

// Exactly {"code", "message", "success": false}.
[[nodiscard]] ToolResult tool_error(std::string_view code, std::string_view message);
[[nodiscard]] ToolResult tool_error(const common::AppError& error);

[[nodiscard]] common::json json_optional_string(const std::optional<std::string>& text);
[[nodiscard]] common::json json_array(std::vector<common::json> values);

}  // namespace velmora::control
