// The command-line dispatch of both programs, driven through the real binaries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "common/unique_fd.hpp"

#include "main/main.hpp"
#include "main/modes.hpp"
#include "server/server.hpp"
#include "support/process.hpp"

namespace velmora::main {
namespace {

using velmora::testing::bin;
using velmora::testing::run_process;

const std::string kUsageOut = std::string(kUsage) + "\n";

// 127.0.0.1:47823 lies inside the range the system picks free ports from, so
// another test's listener on "port 0" may get it. Bound here without
// listening, it is taken for nobody else and still refuses every connection.
common::UniqueFd hold_loopback_port(std::uint16_t port) {
  // Returns an empty UniqueFd if the socket or the bind fails, so the caller's ASSERT_TRUE stops
  // the test when the port is already taken. Close-on-exec keeps the held socket out of the
  // binaries the test spawns.
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// Pins the complete help output, so any change to kUsage must be copied here. Help must exit 0 and
// write nothing to standard error.
TEST(Usage, ExactText) {
  const auto help = run_process(bin("velmora"), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out,
            "Velmora\n"
            "\n"
            "  velmora                  Open the desktop\n"
            "  velmora --headless       Control API and terminals without a window\n"
            "  velmora serve            Same as --headless\n"
            "  velmora mcp              Speak MCP on stdin for Claude, Codex, and other clients\n"
            "  velmora status           Application status from the running control API\n"
            "  velmora diagnostics      Local health, including when Tavrin is offline\n"
            "  velmora mcp status       Local MCP listener\n"
            "  velmora mcp start        Accept AI tool calls again\n"
            "  velmora mcp stop         Stop AI tool calls without closing terminals\n"
            "  velmora ai list          Connected AI clients\n"
            "  velmora workspace list   Workspaces on this machine\n"
            "  velmora workspace create [name]\n"
            "  velmora exec <command>   Run in the shared persistent terminal\n"
            "  velmora git status\n"
            "  velmora project detect\n"
            "  velmora terminal list\n"
            "\n"
            "The desktop and this CLI share one backend when the app is running.\n"
            "MCP listens on 127.0.0.1:47823. It does not bind a public address.\n"
            "\n");
}

// What each mode shows when it runs in this build. A mode whose module has
// not landed reports itself as unavailable; its row changes when it lands.
enum class Reached { kDesktop, kServerUsage, kServerArgumentError, kMcpStdio, kClient, kUsage, kMcpUsageError };

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Builds the expected status and streams for a mode. word is used only by the two error cases,
// which quote the rejected argument. Example: kMcpUsageError with "list" gives status 2, empty
// output, and standard error holding "unknown mcp command list", a line feed, then the usage text.
Outcome outcome_of(Reached reached, const std::string& word = {}) {
  // Every mode not compiled into this build fails the same way: status 1, empty output, and one
  // line naming the mode.
  const auto unavailable = [](const char* mode) {
    return Outcome{1, "", std::string("velmora: ") + mode + " is not available in this build\n"};
  };
  switch (reached) {
    case Reached::kDesktop:
      // The tests run without a display.
      if (VELMORA_DESKTOP_BUILT) return {1, "", "failed to start Velmora: cannot open the display\n"};
      return unavailable("desktop");
    case Reached::kServerUsage:
      return {0, std::string(server::kServerUsage) + "\n", ""};
    case Reached::kServerArgumentError:
      return {2, "", "unknown argument " + word + "\nRun velmora-server --help\n"};
    case Reached::kMcpStdio:
      // Nothing listens on the MCP port and standard input is empty: the private hub starts and ends.
      return {0, "",
              "velmora mcp: nothing is listening on 127.0.0.1:47823. Starting a separate headless hub. These PTYs "
              "are not the desktop's.\n"};
    // Every client command ends with status 1, because the held port refuses the connection.
    case Reached::kClient:
      return {1, "", "Velmora is not listening on 127.0.0.1:47823. Start the desktop or velmora --headless.\n"};
    case Reached::kUsage:
      return {0, kUsageOut, ""};
    case Reached::kMcpUsageError:
      // Status 2 separates usage errors from runtime failures, which use 1.
      return {2, "", "unknown mcp command " + word + "\n" + std::string(kUsage) + "\n"};
  }
  // Reached only for a value outside the enum; it gives a zero status and empty streams.
  return {};
}

TEST(Dispatch, FirstArgumentChoosesTheMode) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    Reached reached;
    std::string word = {};  // the word an mcp or server usage error names
  };
  // Unrecognised, capitalised or empty first words fall through to the desktop. Help wins even
  // when serve follows it. serve and --headless hand the remaining words to the server's own
  // parser. mcp subcommands are case-sensitive. velmora-server accepts none of the client words.
  const Case kCases[] = {
      {"no argument opens the desktop", "velmora", {}, Reached::kDesktop},
      {"capitalised word opens the desktop", "velmora", {"Status"}, Reached::kDesktop},
      {"unknown word opens the desktop", "velmora", {"HELP"}, Reached::kDesktop},
      {"empty word opens the desktop", "velmora", {""}, Reached::kDesktop},
      {"help", "velmora", {"--help"}, Reached::kUsage},
      {"short help ignores the rest", "velmora", {"-h", "serve"}, Reached::kUsage},
      {"help before serve", "velmora", {"--help", "serve"}, Reached::kUsage},
      {"serve", "velmora", {"serve", "--bogus"}, Reached::kServerArgumentError, "--bogus"},
      {"serve with help goes to the server", "velmora", {"serve", "--help"}, Reached::kServerUsage},
      {"headless", "velmora", {"--headless", "--bogus"}, Reached::kServerArgumentError, "--bogus"},
      {"mcp alone", "velmora", {"mcp"}, Reached::kMcpStdio},
      {"mcp --stdio", "velmora", {"mcp", "--stdio"}, Reached::kMcpStdio},
      {"mcp --stdio ignores later words", "velmora", {"mcp", "--stdio", "extra"}, Reached::kMcpStdio},
      {"mcp status", "velmora", {"mcp", "status", "now"}, Reached::kClient},
      {"mcp start", "velmora", {"mcp", "start"}, Reached::kClient},
      {"mcp stop", "velmora", {"mcp", "stop"}, Reached::kClient},
      {"mcp list is a usage error", "velmora", {"mcp", "list"}, Reached::kMcpUsageError, "list"},
      {"mcp words are case-sensitive", "velmora", {"mcp", "--STDIO"}, Reached::kMcpUsageError, "--STDIO"},
      {"mcp empty word", "velmora", {"mcp", ""}, Reached::kMcpUsageError, ""},
      {"status", "velmora", {"status"}, Reached::kClient},
      {"diagnostics", "velmora", {"diagnostics"}, Reached::kClient},
      {"ai list", "velmora", {"ai", "list"}, Reached::kClient},
      {"workspace create", "velmora", {"workspace", "create", "name"}, Reached::kClient},
      {"exec with its words", "velmora", {"exec", "ls", "-la"}, Reached::kClient},
      {"git status", "velmora", {"git", "status"}, Reached::kClient},
      {"project detect", "velmora", {"project", "detect"}, Reached::kClient},
      {"terminal list", "velmora", {"terminal", "list"}, Reached::kClient},
      {"server program with help", "velmora-server", {"--help"}, Reached::kServerUsage},
      {"server program with a client word", "velmora-server", {"status"}, Reached::kServerArgumentError, "status"},
      {"server program with mcp", "velmora-server", {"mcp"}, Reached::kServerArgumentError, "mcp"},
  };
  // Held for the whole loop; without it, the client and MCP rows would depend on whatever else is
  // running.
  const common::UniqueFd held = hold_loopback_port(47823);
  ASSERT_TRUE(held) << "127.0.0.1:47823 is in use";
  for (const auto& c : kCases) {
    // Labels any failure inside this iteration with the case name.
    SCOPED_TRACE(c.name);
    const Outcome expected = outcome_of(c.reached, c.word);
    // DISPLAY and WAYLAND_DISPLAY are set empty so the desktop mode fails at once instead of
    // opening a window. Each run is bounded at 60 s.
    const auto result = run_process(bin(c.program), c.args, {"DISPLAY=", "WAYLAND_DISPLAY="}, {}, 60000);
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
  }
}

// Only the exact flag counts, in any position; a prefix or a change of case does not.
TEST(Dispatch, AutomationOnlyWhenAsked) {
  EXPECT_FALSE(wants_automation({}));
  EXPECT_FALSE(wants_automation({"--automatio"}));
  EXPECT_FALSE(wants_automation({"--Automation"}));
  EXPECT_TRUE(wants_automation({"--automation"}));
  EXPECT_TRUE(wants_automation({"--bogus", "--automation"}));
}

}  // namespace
}  // namespace velmora::main
