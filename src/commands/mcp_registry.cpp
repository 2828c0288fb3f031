// The registry of live external MCP servers and the six MCP commands.
#include "commands/internal/mcp_registry.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "common/text.hpp"
#include "terminal/terminal.hpp"

namespace velmora::commands {
namespace {

using common::json;
using common::ordered_json;

// Returned when an id has no live connection: by mcp_call_tool, by a server stopping mid-call, and
// by mcp_start when a live server's view cannot be found.
constexpr std::string_view kNotConnected = "MCP server is not connected.";
// Returned when a connect or start succeeded but the server's view is gone by the time it is
// looked up.
constexpr std::string_view kDisappeared = "MCP server disappeared during startup.";
// Returned when a disconnect or forget withdrew a start still in its handshake.
constexpr std::string_view kStoppedWhileStarting = "MCP server was stopped before it finished starting.";

// One field of a request record: its key, whether it may be left out, and how
// its value is read into the record (false: wrong type).
template <typename Record>
struct Field {
  std::string_view key;
  // A required field must be present in object form and counts toward the minimum length in array
  // form.
  bool required;
  // The wording placed after "expected" in the type error, such as "an array of strings".
  std::string_view expected;
  // Writes into the record and returns false on a wrong type; the readers below leave the record's
  // member untouched when they fail.
  std::function<bool(const json&, Record&)> read;
};

// Failures are INVALID_ARGUMENT with a text naming the field.
template <typename Record>
common::Result<Record> read_record(const json& value, const std::vector<Field<Record>>& fields) {
  using common::codes::kInvalidArgument;
  // Absent optional fields keep the record's default, such as an empty env or acknowledged_danger
  // false.
  Record record;
  auto read_one = [&](const Field<Record>& field, const json& member) -> common::Result<void> {
    if (!field.read(member, record)) {
      return common::fail(kInvalidArgument,
                          fmt::format("invalid type for field `{}`: expected {}", field.key, field.expected));
    }
    return {};
  };
  // Object form: fields are looked up by key in table order and extra keys are ignored.
  if (value.is_object()) {
    for (const auto& field : fields) {
      const auto member = value.find(field.key);
      if (member == value.end()) {
        if (field.required) return common::fail(kInvalidArgument, fmt::format("missing field `{}`", field.key));
        continue;
      }
      VELMORA_TRY(read_one(field, *member));
    }
    return record;
  }
  if (value.is_array()) {
    // Array form is positional, which works only because each table lists its required fields
    // first. Example: the connect table has 3 required of 4 fields, so a 2-element array fails
    // with "invalid length 2, expected 3 to 4 elements" and a 3-element one leaves env empty.
    const auto required = static_cast<std::size_t>(
        std::count_if(fields.begin(), fields.end(), [](const auto& field) { return field.required; }));
    if (value.size() < required || value.size() > fields.size()) {
      return common::fail(kInvalidArgument, fmt::format("invalid length {}, expected {} to {} elements", value.size(),
                                                        required, fields.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      VELMORA_TRY(read_one(fields[i], value[i]));
    }
    return record;
  }
  // Strings, numbers, booleans and null are all refused here.
  return common::fail(kInvalidArgument, "invalid type: expected an object or an array");
}

bool read_text(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_flag(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// Items go into a local vector first, so ["a", 1] fails without changing out.
bool read_texts(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  std::vector<std::string> texts;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    texts.push_back(item.get<std::string>());
  }
  out = std::move(texts);
  return true;
}

// As with read_texts, a single non-string value fails the whole map and leaves out unchanged.
bool read_text_map(const json& value, std::map<std::string, std::string>& out) {
  if (!value.is_object()) return false;
  std::map<std::string, std::string> entries;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) return false;
    entries[key] = item.get<std::string>();
  }
  out = std::move(entries);
  return true;
}

// Only each tool's name and description reach the page.
ordered_json tools_json(const std::vector<mcp::McpTool>& tools) {
  ordered_json array = ordered_json::array();
  for (const auto& tool : tools) {
    ordered_json entry = ordered_json::object();
    entry["name"] = tool.name;
    entry["description"] = tool.description;
    array.push_back(std::move(entry));
  }
  return array;
}

ordered_json views_json(const std::vector<McpServerView>& views) {
  ordered_json array = ordered_json::array();
  for (const auto& view : views) array.push_back(to_json(view));
  return array;
}

// Copies the saved list through the storage's settings access before any registry lock is taken,
// so the settings lock is never taken while the registry lock is held.
std::vector<storage::SavedMcp> saved_mcp_snapshot(const storage::Storage& storage) {
  return storage.with_settings([](const storage::Settings& settings) { return settings.mcp_servers; });
}

// A command containing a NUL byte is refused like an empty one.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

common::Result<McpConnectRequest> read_mcp_connect_request(const json& value) {
  // Three required fields and then env, which may be left out; the table is built once and shared
  // by every call.
  static const std::vector<Field<McpConnectRequest>> kFields = {
      {"name", true, "a string", [](const json& v, McpConnectRequest& r) { return read_text(v, r.name); }},
      {"command", true, "a string", [](const json& v, McpConnectRequest& r) { return read_text(v, r.command); }},
      {"args", true, "an array of strings", [](const json& v, McpConnectRequest& r) { return read_texts(v, r.args); }},
      {"env", false, "an object of strings",
       [](const json& v, McpConnectRequest& r) { return read_text_map(v, r.env); }},
  };
  return read_record(value, kFields);
}

common::Result<McpCallRequest> read_mcp_call_request(const json& value) {
  // id, name, arguments and confirmed are required; arguments accepts any JSON value, null
  // included.
  static const std::vector<Field<McpCallRequest>> kFields = {
      {"id", true, "a string", [](const json& v, McpCallRequest& r) { return read_text(v, r.id); }},
      {"name", true, "a string", [](const json& v, McpCallRequest& r) { return read_text(v, r.name); }},
      {"arguments", true, "any value",
       [](const json& v, McpCallRequest& r) {
         r.arguments = v;
         return true;
       }},
      {"confirmed", true, "a boolean", [](const json& v, McpCallRequest& r) { return read_flag(v, r.confirmed); }},
      {"acknowledgedDanger", false, "a boolean",
       [](const json& v, McpCallRequest& r) { return read_flag(v, r.acknowledged_danger); }},
  };
  return read_record(value, kFields);
}

// Keys always come out in this order, and an absent message is written as null rather than left
// out.
ordered_json to_json(const McpServerView& view) {
  ordered_json out = ordered_json::object();
  out["id"] = view.id;
  out["name"] = view.name;
  out["command"] = view.command;
  out["args"] = view.args;
  out["status"] = view.status;
  out["tools"] = tools_json(view.tools);
  out["message"] = view.message ? ordered_json(*view.message) : ordered_json(nullptr);
  out["running"] = view.running;
  return out;
}

// Only strings are classified; numbers, booleans, null and object keys are never checked. For
// {"b":"x","a":["y"]} it tests "y" before "x", and it stops at the first flagged text.
std::optional<std::string> find_destructive_argument(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (terminal::is_dangerous_command(text)) return text;
    return std::nullopt;
  }
  // Object members iterate in ascending key order.
  if (value.is_array() || value.is_object()) {
    for (const auto& item : value) {
      if (auto found = find_destructive_argument(item)) return found;
    }
  }
  return std::nullopt;
}

McpRegistry::McpRegistry(std::shared_ptr<storage::Storage> storage, mcp::McpClientOptions options)
    : m_storage(std::move(storage)), m_options(options) {}

// Destruction stops every child even if shutdown() was never called explicitly.
McpRegistry::~McpRegistry() { shutdown(); }

std::shared_ptr<McpRegistry> new_mcp_registry(std::shared_ptr<storage::Storage> storage) {
  return std::make_shared<McpRegistry>(std::move(storage));
}

void shutdown_mcp_servers(McpRegistry& registry) { registry.shutdown(); }

// Takes the saved snapshot before locking, keeping the lock order above, then matches each saved
// server to live state under the registry lock.
std::vector<McpServerView> McpRegistry::list_mcp_servers() const {
  const auto saved = saved_mcp_snapshot(*m_storage);
  std::vector<McpServerView> views;
  common::MutexLock lock(m_mutex);
  for (const auto& server : saved) {
    // A saved server with no connection shows status "saved", no tools, a null message and running
    // false.
    McpServerView view{server.id, server.name, server.command, server.args, "saved", {}, std::nullopt, false};
    Connection live;
    if (const auto found = m_connections.find(server.id); found != m_connections.end()) {
      live = found->second;
    } else {
      // A start in its handshake shows as connecting.
      const auto starting = std::find_if(m_starting.begin(), m_starting.end(),
                                         [&](const auto& entry) { return entry.first.id == server.id; });
      if (starting != m_starting.end()) live = starting->second;
    }
    // Live and still-starting servers both report the connection's own status, tools and message,
    // with running true.
    if (live) {
      auto state = live->state();
      view.status = std::move(state.status);
      view.tools = std::move(state.tools);
      view.message = std::move(state.message);
      view.running = true;
    }
    views.push_back(std::move(view));
  }
  // A new server is saved only once its handshake succeeds; until then it is
  // listed so that it can be removed while it starts.
  for (const auto& [server, connection] : m_starting) {
    const bool listed = std::any_of(views.begin(), views.end(), [&](const auto& view) { return view.id == server.id; });
    if (listed) continue;
    auto state = connection->state();
    views.push_back(McpServerView{server.id, server.name, server.command, server.args, std::move(state.status),
                                  std::move(state.tools), std::move(state.message), true});
  }
  return views;
}

common::Result<ordered_json> McpRegistry::mcp_list() const { return views_json(list_mcp_servers()); }

ordered_json McpRegistry::debug_summary() const { return views_json(list_mcp_servers()); }

// Rebuilds the whole list and returns the one matching view; when none matches, the given missing
// text becomes a command-failed error.
common::Result<ordered_json> McpRegistry::view_of(std::string_view id, std::string_view missing) const {
  for (auto& view : list_mcp_servers()) {
    if (view.id == id) return to_json(view);
  }
  return common::fail(common::codes::kCommandFailed, missing);
}

// Returns a shared pointer copy, so the caller can keep using a connection after the lock is
// released even if it is disconnected meanwhile.
McpRegistry::Connection McpRegistry::find_connection(std::string_view id) const {
  common::MutexLock lock(m_mutex);
  const auto found = m_connections.find(id);
  return found == m_connections.end() ? nullptr : found->second;
}

// Start, list as starting, handshake, then settle: the process start and the handshake both run
// without the registry lock, which is taken only to check and update the maps.
common::Result<void> McpRegistry::connect_mcp_server(const storage::SavedMcp& saved) {
  if (common::MutexLock lock(m_mutex); m_shut_down) {
    return common::fail(common::codes::kCommandFailed, "MCP server did not complete initialization.");
  }
  VELMORA_TRY_ASSIGN(started, mcp::McpServerConnection::start(saved));
  Connection connection = std::move(started);
  // False when a disconnect or forget took the start away meanwhile.
  auto unlist_starting = [&]() REQUIRES(m_mutex) {
    // Erases by pointer, not id, so an overlapping start of the same server keeps its own entry.
    return std::erase_if(m_starting, [&](const auto& entry) { return entry.second == connection; }) != 0;
  };
  bool shut_down = false;
  {
    // Reading the flag and listing in one locked step means a shutdown either sees this start or
    // is seen by it.
    common::MutexLock lock(m_mutex);
    shut_down = m_shut_down;
    // Listed while in its handshake, so that shutdown() can stop it too.
    if (!shut_down) m_starting.emplace_back(saved, connection);
  }
  if (shut_down) {
    // Stopped outside the lock: stopping waits for the server's process.
    connection->stop();
    return common::fail(common::codes::kCommandFailed, "MCP server did not complete initialization.");
  }
  auto shaken = connection->handshake(m_options);
  Connection replaced;
  bool refused = false;
  bool withdrawn = false;
  {
    common::MutexLock lock(m_mutex);
    // Cases: removed by a disconnect or forget with no shutdown is withdrawn; still listed after a
    // shutdown is refused if the handshake succeeded and otherwise returns the handshake's error;
    // a success with no shutdown takes the slot.
    withdrawn = !unlist_starting() && !m_shut_down;
    if (withdrawn) {
      refused = true;
    } else if (shaken && m_shut_down) {
      refused = true;
    } else if (shaken) {
      // operator[] creates the slot on first use, and exchange hands back any connection an
      // earlier overlapping start placed there.
      auto& slot = m_connections[saved.id];
      replaced = std::exchange(slot, connection);
    }
  }
  if (withdrawn) {
    connection->stop();
    return common::fail(common::codes::kCommandFailed, kStoppedWhileStarting);
  }
  // A failed handshake outside the withdrawn case returns its own error unchanged.
  if (!shaken) return std::unexpected(shaken.error());
  if (refused) {
    connection->stop();
    return common::fail(common::codes::kCommandFailed, "MCP server did not complete initialization.");
  }
  // Two starts of one server that overlapped: the later one stays, the other
  // is stopped rather than left running unlisted.
  if (replaced) replaced->stop();
  return {};
}

// Each connect makes a new server with a fresh random id, saved only after its handshake succeeds,
// so a failing connect saves nothing.
common::Result<ordered_json> McpRegistry::mcp_connect(const McpConnectRequest& request) {
  const auto command = common::trim(request.command);
  if (command.empty() || has_nul(command)) {
    return common::fail(common::codes::kCommandFailed, "MCP command is empty.");
  }
  // A blank name falls back to the trimmed command: name "  " with command " node srv.js " is
  // saved as "node srv.js".
  const auto name = common::trim(request.name);
  storage::SavedMcp saved{common::uuid_text(common::random_uuid_v4()),
                          name.empty() ? command : name,
                          command,
                          request.args,
                          request.env,
                          false};
  VELMORA_TRY(connect_mcp_server(saved));

  // Runs with the settings access held but no registry lock; a record with the same id is
  // overwritten, otherwise the server is appended.
  VELMORA_TRY(m_storage->with_settings([&](storage::Settings& settings) {
    auto& servers = settings.mcp_servers;
    const auto same = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.id == saved.id; });
    if (same != servers.end()) {
      *same = saved;
    } else {
      servers.push_back(saved);
    }
    return storage::save_settings(*m_storage, settings);
  }));
  // Removed (or disconnected) between its handshake and its saving: the
  // remove found nothing saved to take out, so it is taken out here. A remove
  // after this check finds it saved.
  if (!find_connection(saved.id)) {
    // The record just saved is removed again and the connect reports the withdrawal.
    VELMORA_TRY(forget_saved(saved.id));
    return common::fail(common::codes::kCommandFailed, kStoppedWhileStarting);
  }
  return view_of(saved.id, kDisappeared);
}

// A server already live is not restarted; its current view is returned.
common::Result<ordered_json> McpRegistry::mcp_start(std::string_view id) {
  if (find_connection(id)) return view_of(id, kNotConnected);
  const auto saved = saved_mcp_snapshot(*m_storage);
  const auto found = std::find_if(saved.begin(), saved.end(), [&](const auto& server) { return server.id == id; });
  // Only saved servers can be started; a new server still in its first handshake is not in this
  // snapshot.
  if (found == saved.end()) return common::fail(common::codes::kCommandFailed, "MCP server is not saved.");
  VELMORA_TRY(connect_mcp_server(*found));
  return view_of(id, kDisappeared);
}

// Collects both the live connection and any starts in their handshake under the lock; an unknown
// id changes nothing.
void McpRegistry::disconnect_mcp_server(std::string_view id) {
  std::vector<Connection> doomed;
  {
    common::MutexLock lock(m_mutex);
    if (const auto found = m_connections.find(id); found != m_connections.end()) {
      doomed.push_back(std::move(found->second));
      m_connections.erase(found);
    }
    // A start in its handshake is withdrawn: its handshake ends when the server stops.
    for (auto& [server, connection] : m_starting) {
      if (server.id == id) doomed.push_back(connection);
    }
    // Removing the starting entry is what makes the pending connect_mcp_server find itself
    // unlisted and report kStoppedWhileStarting.
    std::erase_if(m_starting, [&](const auto& entry) { return entry.first.id == id; });
  }
  // Stopped once no longer listed, outside the lock: other commands go on meanwhile.
  for (const auto& connection : doomed) connection->stop();
}

common::Result<ordered_json> McpRegistry::mcp_disconnect(std::string_view id) {
  disconnect_mcp_server(id);
  return ordered_json(nullptr);
}

// Removes every record with the id and saves even when none matched.
common::Result<void> McpRegistry::forget_saved(std::string_view id) {
  return m_storage->with_settings([&](storage::Settings& settings) {
    std::erase_if(settings.mcp_servers, [&](const auto& server) { return server.id == id; });
    return storage::save_settings(*m_storage, settings);
  });
}

// Stops first, then forgets; if saving the settings fails, the server is already stopped but its
// record remains.
common::Result<ordered_json> McpRegistry::mcp_forget(std::string_view id) {
  disconnect_mcp_server(id);
  VELMORA_TRY(forget_saved(id));
  return ordered_json(nullptr);
}

common::Result<ordered_json> McpRegistry::mcp_call_tool(const McpCallRequest& request) {
  // Checks run in this order, so an unconfirmed call is refused before its arguments or id are
  // looked at.
  if (!request.confirmed) {
    return common::fail(common::codes::kPermissionDenied, "Tool calls require explicit confirmation.");
  }
  // A flagged text is refused unless acknowledgedDanger was set, and the text is quoted in the
  // message for the page to show.
  if (const auto danger = find_destructive_argument(request.arguments); danger && !request.acknowledged_danger) {
    return std::unexpected(common::app_error_with_message(
        common::codes::kNeedsConfirm, fmt::format("This tool call includes a destructive command: {}", *danger)));
  }
  const auto connection = find_connection(request.id);
  if (!connection) return common::fail(common::codes::kCommandFailed, kNotConnected);

  ordered_json params = ordered_json::object();
  params["arguments"] = ordered_json(request.arguments);
  params["name"] = request.name;
  // Waits up to kMcpCallTimeout (60 seconds) without the registry lock; the local shared pointer
  // keeps the connection alive even if it is disconnected meanwhile.
  auto response = connection->request("tools/call", std::move(params), kMcpCallTimeout);
  if (!response) {
    const auto& code = response.error().code;
    // Transport failures are all remapped to the command-failed code, so the page sees one code
    // for any failed call.
    if (code == common::codes::kTimedOut) {
      return common::fail(common::codes::kCommandFailed, "The MCP tool call timed out.");
    }
    // The server's output ended, or it was stopped: no answer can come.
    if (code == common::codes::kDisconnected) return common::fail(common::codes::kCommandFailed, kNotConnected);
    // The request could not be written.
    return common::fail(common::codes::kCommandFailed, response.error().message);
  }
  // A JSON-RPC error member fails the call with its string message when it has one, and with a
  // generic text otherwise.
  if (const auto error = response->find("error"); error != response->end()) {
    if (error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        return common::fail(common::codes::kCommandFailed, message->get_ref<const std::string&>());
      }
    }
    return common::fail(common::codes::kCommandFailed, "MCP tool failed.");
  }
  const auto result = response->find("result");
  // A response with neither error nor result replies null.
  return result == response->end() ? ordered_json(nullptr) : *result;
}

void McpRegistry::shutdown() {
  std::vector<Connection> doomed;
  {
    common::MutexLock lock(m_mutex);
    // Set first so that connects beginning after this fail at once and connects in their handshake
    // are refused when they settle.
    m_shut_down = true;
    // Live connections are moved out and the map emptied; m_starting is left as it is, so each
    // pending connect still finds its own entry and settles as shut down rather than withdrawn.
    for (auto& [id, connection] : m_connections) doomed.push_back(std::move(connection));
    m_connections.clear();
    // A handshake in progress ends at once when its server is stopped.
    for (const auto& entry : m_starting) doomed.push_back(entry.second);
  }
  // Stops run outside the lock, since each waits for its server's process.
  for (const auto& connection : doomed) connection->stop();
}

}  // namespace velmora::commands
