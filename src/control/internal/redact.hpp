// Redaction of secrets from texts shown to an AI or kept in the logs.
#pragma once

#include <string>
#include <string_view>

namespace velmora::control {

// Blanks private-key blocks and OpenAI/AWS-style key runs with "[REDACTED]"; everything else
// is copied unchanged.
[[nodiscard]] std::string redact_secrets(std::string_view text);

}  // namespace velmora::control
