// The desktop as a loadable module: `velmora` opens it only when it opens the
// window, so the other modes (`velmora mcp`, spawned per AI session) never
// load GTK and WebKit.
#include "lib/lib.hpp"

extern "C" __attribute__((visibility("default"))) int velmora_run_desktop(int automation) {
  return velmora::lib::run_desktop({.automation = automation != 0});
}
