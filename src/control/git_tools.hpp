// The git tools: each types one fixed git line, or a commit built from the
// AI's message, into the workspace terminal through the command runner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace velmora::control {

inline constexpr std::string_view kBadCommitMessageText = "Commit message must be a single line without quotes.";

// The fixed line of a git tool name; none for velmora_git_commit and other names.
[[nodiscard]] std::optional<std::string_view> git_command_line(std::string_view tool);

// "git commit -m '<message>'" for the trimmed message. Refused (INVALID_ARGUMENT,
// kBadCommitMessageText) when it is empty, holds a single quote, or holds any
// control character (C0, DEL, C1; a line feed among them) or invalid UTF-8,
// since the line is typed into the user's line editor.
[[nodiscard]] common::Result<std::string> commit_command_line(std::string_view message);

}  // namespace velmora::control
