// The system status tools: the machine, the shell, load, memory, disk, network
// identity, connectivity, sign-in state, a loopback port probe, docker, the
// capture refusals and the desktop notice. Missing information answers as empty
// or null rather than failing.
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/auth.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "control/app_state.hpp"
#include "control/events.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/tool_args.hpp"
#include "control/internal/path_policy.hpp"
#include "control/results.hpp"
#include "platform/child_process.hpp"
#include "platform/host_identity.hpp"
#include "platform/system_stats.hpp"
#include "storage/storage.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {
namespace {

using common::json;

// Passed as the wait limit to platform::loopback_port_open, so a port check answers within about
// this long whether or not anything is listening.
constexpr std::chrono::milliseconds kPortCheckLimit{200};
// docker may hang on a stuck daemon; the call must still answer.
constexpr std::chrono::milliseconds kDockerLimit{10000};

// A missing reading becomes JSON null instead of 0, so a memory figure the platform cannot read is
// never mistaken for a real zero.
json optional_number(const std::optional<std::uint64_t>& value) { return value ? json(*value) : json(nullptr); }

// Tries USER, then USERNAME; the first variable that is set and holds valid UTF-8 wins. For
// example, with USER unset and USERNAME set to "ana" the result is "ana". A value that is not
// valid UTF-8 is skipped so the JSON gets a valid string, and with neither usable the name is
// "user".
std::string user_name() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && common::is_valid_utf8(value)) return value;
  }
  return "user";
}

// Without a connectivity monitor in the app state, the initial snapshot stands in, so the internet
// and service status tools still answer instead of failing.
connection::ConnectionSnapshot connectivity_snapshot(const AppState& state) {
  if (!state.connectivity) return connection::initial_connection_snapshot();
  return state.connectivity->snapshot();
}

// docker's standard output when it ran and succeeded in time; none otherwise.
std::optional<std::string> run_docker(std::vector<std::string> args) {
  // The program name goes first, so callers pass only docker's own arguments; args is taken by
  // value, so this insert changes only the local copy.
  args.insert(args.begin(), "docker");
  platform::ChildOptions options;
  options.time_limit = kDockerLimit;
  // The time limit keeps a stuck daemon from holding the tool call past kDockerLimit.
  auto ran = platform::run_child(args, options);
  // A failure to start, a timeout and a nonzero exit all read the same way, so a missing binary
  // and a stopped daemon both report as unavailable.
  if (!ran || ran->timed_out || ran->exit_code != 0) return std::nullopt;
  // Output is converted to UTF-8 with lossy replacement and trimmed, so it always fits in a JSON
  // string without trailing newlines.
  return common::trim(common::utf8_lossy(ran->out));
}

// When docker does not answer, available is false and output is the empty string rather than null.
ToolOutcome docker_result(std::vector<std::string> args) {
  auto output = run_docker(std::move(args));
  return json{{"available", output.has_value()}, {"output", output.value_or("")}};
}

}  // namespace

// Serves both velmora_system_info and velmora_shell_info. The shell is resolved with no preference
// given and reads "unavailable" when none is found; family is always "unix".
ToolOutcome handle_system_info(const ToolCall& call) {
  const auto identity = platform::read_host_identity();
  auto shell = terminal::resolve_shell(std::nullopt);
  // With no terminal registry in the app state the count is 0 rather than an error.
  const std::size_t workspaces = call.state->terminals ? terminal::list_terminals(*call.state->terminals).size() : 0;
  return json{{"arch", platform::arch_name()},
              {"computerName", identity.computer_name},
              {"family", "unix"},
              {"hostname", identity.server_name},
              {"os", platform::os_name()},
              {"shell", shell ? *shell : std::string("unavailable")},
              {"user", user_name()},
              {"workspaces", workspaces}};
}

ToolOutcome handle_cpu_status(const ToolCall&) {
  return json{{"cores", platform::available_cpu_count()}, {"load", platform::read_load_average()}};
}

ToolOutcome handle_memory_status(const ToolCall&) {
  const auto memory = platform::read_memory_info();
  return json{{"availableKb", optional_number(memory.available_kb)}, {"totalKb", optional_number(memory.total_kb)}};
}

// The directory comes from the root resolved for this call; its table row names directory, with
// path as the alternative.
ToolOutcome handle_disk_status(const ToolCall& call) {
  VELMORA_TRY_ASSIGN(directory, call.resolved.checked_root);
  // Converted lossily so a directory name that is not valid UTF-8 still serialises.
  const json path = common::utf8_lossy(directory);
  auto space = platform::read_disk_space(directory);
  // When disk space cannot be read, available is the boolean false and total is absent; otherwise
  // available is a number, so readers must check its type.
  if (!space) return json{{"available", false}, {"path", path}};
  return json{{"available", space->available}, {"path", path}, {"total", space->total}};
}

ToolOutcome handle_network_status(const ToolCall&) {
  const auto identity = platform::read_host_identity();
  return json{
      {"computerName", identity.computer_name}, {"network", identity.network}, {"serverName", identity.server_name}};
}

ToolOutcome handle_internet_status(const ToolCall& call) {
  const auto snapshot = connectivity_snapshot(*call.state);
  return json{{"detail", snapshot.detail}, {"internet", snapshot.internet}, {"state", snapshot.state}};
}

// One handler for velmora_tavrin_status, velmora_auth_status and velmora_user_profile. The status
// starts as signed out and is replaced only when an auth store exists and a session is restored. A
// failed restore therefore reads as signed out, not as an error.
ToolOutcome handle_service_status(const ToolCall& call) {
  const auto snapshot = connectivity_snapshot(*call.state);
  auth::AuthStatus status = auth::signed_out_status();
  if (call.state->auth) {
    if (auto restored = auth::restore_session(*call.state->auth)) status = std::move(*restored);
  }
  // Only what a person would see on a profile card: no token, id, role or scope.
  json user = nullptr;
  // With no stored user, user stays JSON null.
  if (status.user) {
    user = json{{"email", status.user->email},
                {"name", json_optional_string(status.user->name)},
                {"picture", json_optional_string(status.user->picture)},
                {"username", json_optional_string(status.user->username)}};
  }
  // configured comes from the config's credentials, independently of whether a session was
  // restored.
  return json{{"authenticated", status.authenticated},
              {"configured", config::credentials_configured(call.state->config)},
              {"expired", status.expired},
              {"internet", snapshot.internet},
              {"source", status.source},
              {"tavrin", snapshot.tavrin},
              {"user", std::move(user)}};
}

// The port is read with count_member; an absent port and any value outside 1 to 65535 fail as an
// invalid argument. For example, 0 and 70000 are refused and 8080 is probed.
ToolOutcome handle_port_check(const ToolCall& call) {
  const auto port = internal::count_member(call.args, "port");
  if (!port || *port < 1 || *port > 65535) {
    return common::fail(common::codes::kInvalidArgument, "port must be between 1 and 65535");
  }
  // The range check above keeps the value inside std::uint16_t, so the cast does not change it.
  const bool open = platform::loopback_port_open(static_cast<std::uint16_t>(*port), kPortCheckLimit);
  return json{{"host", "127.0.0.1"}, {"open", open}, {"port", *port}};
}

ToolOutcome handle_docker_status(const ToolCall&) {
  // Only the server version is printed, so a client that runs but cannot reach the daemon exits
  // nonzero and reads as unavailable.
  return docker_result({"version", "--format", "{{.Server.Version}}"});
}

ToolOutcome handle_docker_ps(const ToolCall&) {
  // One container per line, with name, status and ports separated by tabs.
  return docker_result({"ps", "--format", "{{.Names}}\t{{.Status}}\t{{.Ports}}"});
}

// Always fails with permission denied; the user's switch changes only the message. Only a row
// flagged kReadsClipboard reads the clipboard switch; any other row, or a null row, reads the
// screenshot switch. Without storage the switch counts as off.
ToolOutcome handle_capture_refusal(const ToolCall& call) {
  bool enabled = false;
  if (call.state->storage) {
    const auto settings = storage::snapshot_settings(*call.state->storage);
    const bool clipboard = call.row != nullptr && call.row->has(kReadsClipboard);
    enabled = clipboard ? settings.ai_clipboard : settings.ai_screenshots;
  }
  return common::fail(common::codes::kPermissionDenied,
                      enabled ? "Capture stays off in this build even after the switch is enabled, so the desktop is "
                                "not grabbed in the background."
                              : "The user has not enabled this capture. Velmora does not read it silently.");
}

ToolOutcome handle_notification(const ToolCall& call) {
  // With no message argument, the notice text is "Velmora".
  const std::string message = internal::string_member(call.args, "message").value_or("Velmora");
  // The notice is recorded as activity of kind "notice" for this client, and the reply reports
  // shown as true whenever recording returns.
  record_activity(*call.state, call.client, "", message, "notice");
  return json{{"shown", true}};
}

}  // namespace velmora::control
