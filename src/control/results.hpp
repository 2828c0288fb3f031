// The one result format shared by every tool, gate refusal and handler failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace velmora::control {

// What a caller sees: {"success": true, ...}, {"success": false, "code", "message", ...},
// or the status snapshot as it is.
using ToolResult = common::json;

// What a tool handler returns: its payload, or the failure the caller sees.
using ToolOutcome = common::Result<common::json>;

// How a successful result holds the payload.
enum class PayloadForm : std::uint8_t {
  kMerged,  // {"success": true} with every member of the payload over it
  kWhole,   // the payload itself, with no "success" member
};

// The one place results are built. A payload as `form` says; a failure as exactly
// {"code", "message", "success": false} with the members of the error's details
// beside them (never over them).
[[nodiscard]] ToolResult tool_result(ToolOutcome outcome, PayloadForm form = PayloadForm::kMerged);

// {"success": true} with every member of `value` inserted over it; a value that is not an
// object adds nothing.
[[nodiscard]] ToolResult tool_success(const common::json& value);

// Exactly {"code", "message", "success": false}.
[[nodiscard]] ToolResult tool_error(std::string_view code, std::string_view message);
[[nodiscard]] ToolResult tool_error(const common::AppError& error);

[[nodiscard]] common::json json_optional_string(const std::optional<std::string>& text);
[[nodiscard]] common::json json_array(std::vector<common::json> values);

}  // namespace velmora::control
