// The texts the tools type into a shell: quoting, and the commit line built
// from an AI's message. Depends on nothing else in control, so the runner and
// the summaries can both use it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/shell_words.hpp"

namespace velmora::control {

inline constexpr std::string_view kBadCommitMessageText = "Commit message must be a single line without quotes.";

using common::shell_quote;

// A C0 or C1 control character, or DEL (C1 as encoded in UTF-8): the shell's
// line editor acts on these as keys even inside quotes (Ctrl+U erases the
// line, CR ends it).
[[nodiscard]] bool has_control_character(std::string_view text);

// The same for fish: 'text' in single quotes, each ' and \ after a backslash.
[[nodiscard]] std::string fish_quote(std::string_view text);

// "git --no-pager commit -m '<message>'" for the trimmed message. Refused (INVALID_ARGUMENT,
// kBadCommitMessageText) when it is empty, holds a single quote, or holds any
// control character (C0, DEL, C1; a line feed among them) or invalid UTF-8,
// since the line is typed into the user's line editor.
[[nodiscard]] common::Result<std::string> commit_command_line(std::string_view message);

}  // namespace velmora::control
