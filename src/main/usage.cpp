// The desktop program's usage text.
#include "main/main.hpp"

namespace velmora::main {

// Printed on stdout by "--help" and "-h" with exit status 0, on stderr after an unknown mcp word,
// and handed to the CLI; each word shown matches a row of kModeWords or an mcp word of
// run_mcp_command, so a new mode needs both.
const std::string_view kUsage =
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
    "MCP listens on 127.0.0.1:47823. It does not bind a public address.\n";

}  // namespace velmora::main
