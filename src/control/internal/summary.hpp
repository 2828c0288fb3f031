// The one-line summary of a tool call, for the audit log, the activity feed and
// the confirmation prompt. Not redacted: callers pass it through redact_secrets.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "control/catalogue.hpp"

namespace velmora::control {

// What the call of `tool` (its row, nullptr for a name nobody accepts) does.
[[nodiscard]] std::string summarize_call(const ToolSpec* row, std::string_view tool, const common::json& arguments);

// The same, looking the row up by name.
[[nodiscard]] std::string summarize_arguments(std::string_view tool, const common::json& arguments);

}  // namespace velmora::control
