// The git tools: each types its row's fixed git line, or a commit built from
// the AI's message, into the workspace terminal through the command runner.
#pragma once

#include <optional>
#include <string_view>

#include "control/internal/command_line.hpp"

namespace velmora::control {

// The fixed line of a git tool name; none for velmora_git_commit and other names.
[[nodiscard]] std::optional<std::string_view> git_command_line(std::string_view tool);

}  // namespace velmora::control
