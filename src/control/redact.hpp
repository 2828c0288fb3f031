// Redaction of secrets from texts shown to an AI or kept in the logs, and the one-line
// summary of a tool call.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"

namespace velmora::control {

// Blanks private-key blocks and OpenAI/AWS-style key runs with "[REDACTED]"; everything else
// is copied unchanged.
[[nodiscard]] std::string redact_secrets(std::string_view text);

// What a call does, for the audit log, the activity feed and the confirmation prompt. Not
// redacted: callers pass it through redact_secrets.
[[nodiscard]] std::string summarize_arguments(std::string_view tool, const common::json& arguments);

}  // namespace velmora::control
