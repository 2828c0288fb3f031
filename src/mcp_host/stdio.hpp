// `velmora mcp`: MCP on standard input and output. Bridges to the running
// instance when one answers on kMcpListenAddress, else serves a private hub.
//
// Threads: the bridge copies the connection to standard output on the calling
// thread and standard input to the connection on a pump thread; when the
// connection ends, the calling thread shuts it down, raises the pump's stop
// signal and joins it. The hub runs its loop, tool calls included, on the
// calling thread.
#pragma once

namespace velmora::mcp_host {

// The exit status: 0 when input or the connection ended normally, 1 when the
// address does not parse or serving failed (the reason is on standard error).
[[nodiscard]] int serve_mcp_stdio();

}  // namespace velmora::mcp_host
