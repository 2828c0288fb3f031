// libFuzzer target: one MCP line through handle_mcp_message. The state refuses
// every tool at once (MCP control off, read-only), so inputs never wait for a
// confirmation or run a command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "control/app_state.hpp"
#include "control/gate.hpp"
#include "mcp_host/mcp_host.hpp"
#include "support/temp_home.hpp"

namespace {

velmora::mcp_host::SharedState& fuzz_state() {
  static const velmora::testing::TempHome home;
  static velmora::mcp_host::SharedState state = [] {
    auto made = velmora::control::make_serving_state();
    made->mcp_enabled = false;
    velmora::control::set_permission(*made, velmora::storage::PermissionLevel::kReadOnly);
    return made;
  }();
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // The connection loop hands over only valid UTF-8, trimmed, without line feeds.
  if (!velmora::common::is_valid_utf8(raw)) return 0;
  const std::string_view line = velmora::common::trim_view(raw);
  if (line.empty() || line.find('\n') != std::string_view::npos) return 0;
  // The status resource starts child processes for the machine's names; it is
  // covered by the tests and would only slow the search here.
  if (line.find("velmora://status") != std::string_view::npos) return 0;
  std::optional<std::string> session;
  const auto reply = velmora::mcp_host::handle_mcp_message(fuzz_state(), session, line);
  if (reply && (reply->empty() || reply->back() != '\n')) __builtin_trap();
  if (session) velmora::control::close_ai_session(*fuzz_state(), *session);
  return 0;
}
