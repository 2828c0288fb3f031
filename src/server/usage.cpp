// The server program's usage text.
#include "server/server.hpp"

namespace velmora::server {

// Holds the text that --help and -h print; run_server passes it as a format argument, not as the
// format, so the braces in "{id}" are printed as they stand. The default address here is written
// out by hand and does not follow kDefaultServerBind.
const std::string_view kServerUsage =
    "Velmora server\n"
    "\n"
    "Usage:\n"
    "  velmora-server [--bind ADDR] [--token TOKEN]\n"
    "  velmora serve [--bind ADDR] [--token TOKEN]\n"
    "\n"
    "Listens on 127.0.0.1:47822 unless --bind or VELMORA_BIND is set.\n"
    "A token is required when the address is not a loopback address.\n"
    "VELMORA_SERVER_TOKEN is preferred over --token because process arguments\n"
    "are visible to other users on the machine.\n"
    "\n"
    "Endpoints:\n"
    "  GET    /health\n"
    "  GET    /api/v1/status\n"
    "  GET    /api/v1/terminals\n"
    "  POST   /api/v1/terminals\n"
    "  GET    /api/v1/terminals/{id}\n"
    "  POST   /api/v1/terminals/{id}/input\n"
    "  POST   /api/v1/terminals/{id}/resize\n"
    "  POST   /api/v1/terminals/{id}/confirm\n"
    "  DELETE /api/v1/terminals/{id}\n";

}  // namespace velmora::server
