// Command-line dispatch of both programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::main {

// The usage text of the desktop program; printed through "{}\n".
extern const std::string_view kUsage;

// Which program's command line take_arguments reads.
enum class Program {
  kVelmora,  // the desktop program: a server's arguments follow "serve" or "--headless"
  kServer,   // velmora-server: every argument is the server's
};

// Run first by both programs, before any thread starts: closes the process's
// memory, environment and descriptors to the user's other processes, copies the
// arguments after the program name, then blanks in argv itself the token a
// server's arguments carry, so /proc/<pid>/cmdline no longer shows it.
[[nodiscard]] std::vector<std::string> take_arguments(int argc, char** argv, Program program);

// Picks the mode from the arguments after the program name and returns its exit status.
[[nodiscard]] int dispatch_command_line(const std::vector<std::string>& args);
// The words after "mcp".
[[nodiscard]] int run_mcp_command(const std::vector<std::string>& args);
// The server program: every argument goes to the headless start-up.
[[nodiscard]] int server_main(const std::vector<std::string>& args);

}  // namespace velmora::main
