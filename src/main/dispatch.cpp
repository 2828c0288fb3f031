// Chooses a mode from the first command-line argument.
#include <cstdio>

#include <fmt/format.h>

#include "main/main.hpp"
#include "main/modes.hpp"
#include "platform/process_privacy.hpp"
#include "server/server.hpp"

namespace velmora::main {
namespace {

// Any first word not found in kModeWords falls to kDesktop, so the desktop also receives flags
// such as "--automation" as its first argument.
enum class Mode { kDesktop, kServer, kMcp, kClient, kUsage };

struct ModeWord {
  std::string_view word;
  Mode mode;
};

// Words match exactly and case-sensitively; "serve" and "--headless" lead to the same server
// start-up.
constexpr ModeWord kModeWords[] = {
    {"serve", Mode::kServer},     {"--headless", Mode::kServer},  {"mcp", Mode::kMcp},
    {"status", Mode::kClient},    {"diagnostics", Mode::kClient}, {"ai", Mode::kClient},
    {"workspace", Mode::kClient}, {"exec", Mode::kClient},        {"git", Mode::kClient},
    {"project", Mode::kClient},   {"terminal", Mode::kClient},    {"--help", Mode::kUsage},
    {"-h", Mode::kUsage},
};

Mode mode_of(const std::string& first) {
  for (const auto& row : kModeWords) {
    if (row.word == first) return row.mode;
  }
  return Mode::kDesktop;
}

}  // namespace

std::vector<std::string> take_arguments(int argc, char** argv, Program program) {
  (void)platform::keep_process_private();  // refused only where no such control exists
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t first = 0;
  if (program == Program::kVelmora) {
    // For the desktop program only server mode carries a token, and its first argument is the mode
    // word, which the server does not see.
    if (args.empty() || mode_of(args.front()) != Mode::kServer) return args;
    first = 1;
  }
  const std::vector<std::string> server_args(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
  for (const auto& token : server::token_arguments(server_args)) {
    // Example: argv {velmora, serve, a, b}: server_args {a, b}, so token index 1 maps to argv[1 +
    // 1 + 1]; only argv is blanked, the returned copy keeps the token.
    platform::wipe_argument(argv[1 + first + token.index] + token.offset);
  }
  return args;
}

int dispatch_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return enter_desktop(args);
  // Server and mcp get the words after the mode word, while client commands get the mode word too.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  switch (mode_of(args.front())) {
    case Mode::kServer:
      return enter_server(rest);
    case Mode::kMcp:
      return run_mcp_command(rest);
    case Mode::kClient:
      return enter_cli(args);
    case Mode::kUsage:
      fmt::print("{}\n", kUsage);
      std::fflush(stdout);
      return 0;
    case Mode::kDesktop:
      break;
  }
  return enter_desktop(args);
}

int run_mcp_command(const std::vector<std::string>& args) {
  // Anything other than stdio or the three listener words is refused with exit status 2.
  if (args.empty() || args.front() == "--stdio") return enter_mcp_stdio();
  const std::string& word = args.front();
  if (word == "status" || word == "start" || word == "stop") return enter_cli({"mcp", word});
  fmt::print(stderr, "unknown mcp command {}\n{}\n", word, kUsage);
  return 2;
}

int server_main(const std::vector<std::string>& args) { return enter_server(args); }

}  // namespace velmora::main
