// Command-line dispatch of both programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::main {

// The usage text of the desktop program; printed through "{}\n".
extern const std::string_view USAGE;

// Picks the mode from the arguments after the program name and returns its exit status.
[[nodiscard]] int dispatch_command_line(const std::vector<std::string>& args);
// The words after "mcp".
[[nodiscard]] int run_mcp_command(const std::vector<std::string>& args);
// The server program: every argument goes to the headless start-up.
[[nodiscard]] int server_main(const std::vector<std::string>& args);

}  // namespace velmora::main
