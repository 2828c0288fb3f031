// Risk classification of shell command texts and of tool calls.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "common/shell_words.hpp"
#include "control/risk.hpp"

namespace velmora::control {

struct AppState;
struct CallArguments;
struct ToolSpec;

// The class of a shell command text. A simple command is a read only when its program is on
// the read list and every option and argument is known to change nothing (git: its read
// subcommands without options that set configuration, a pager, a program or an output file).
// A command the terminal would hold, one that names a secret file and one run with raised
// privileges are Destructive. A compound text (control operators, redirections, substitutions,
// line breaks) takes the highest class of its simple commands and never less than Confirm.
// Relative paths are judged as written; git's repository is the one found from
// this process's directory.
[[nodiscard]] RiskClass classify_command(std::string_view command);
// The same from the context's directory and home: relative file arguments and
// globs are resolved there, through links, before the secret rule looks at them,
// and git's repository is the one it would find there.
[[nodiscard]] RiskClass classify_command(std::string_view command, const common::CommandContext& context);

// The class of a call of `row` (nullptr: a name nobody accepts, Confirm): the row's class,
// replaced for the command tools by the class of the text they send to the shell.
[[nodiscard]] RiskClass call_risk_class(const ToolSpec* row, const CallArguments& given,
                                        const common::CommandContext& context);
// The same reading the arguments first.
[[nodiscard]] RiskClass call_risk_class(const ToolSpec* row, const common::json& arguments);
[[nodiscard]] RiskClass call_risk_class(const ToolSpec* row, const common::json& arguments,
                                        const common::CommandContext& context);

// Where a call's command would run: the directory of the workspace terminal it
// names (none when it names none), and the home.
[[nodiscard]] common::CommandContext call_context(const AppState& state, const CallArguments& given);
[[nodiscard]] common::CommandContext call_context(const AppState& state, const common::json& arguments);

// The same, looking the row up by name.
[[nodiscard]] RiskClass call_risk_class(std::string_view tool, const common::json& arguments);

}  // namespace velmora::control
