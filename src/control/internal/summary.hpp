// The one-line summary of a tool call, for the audit log, the activity feed and
// the confirmation prompt. Not redacted: callers pass it through redact_secrets.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "control/catalogue.hpp"
#include "control/internal/resolved_call.hpp"

namespace velmora::control {

// What the call of `tool` (its row, nullptr for a name nobody accepts) does;
// `given` is what read_call_arguments read from `arguments`.
[[nodiscard]] std::string summarize_call(const ToolSpec* row, std::string_view tool, const common::json& arguments,
                                         const CallArguments& given);

// The same, looking the row up by name and reading the arguments.
[[nodiscard]] std::string summarize_arguments(std::string_view tool, const common::json& arguments);

}  // namespace velmora::control
