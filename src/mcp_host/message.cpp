// One JSON-RPC message in, one reply line out: the six methods and four resources.
#include <span>

#include "common/json.hpp"
#include "control/catalogue.hpp"
#include "control/gate.hpp"
#include "control/results.hpp"
#include "control/status.hpp"
#include "mcp_host/mcp_host.hpp"
#include "terminal/terminal.hpp"

namespace velmora::mcp_host {
namespace {

using common::json;

constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kUnknownResource = -32002;

// Deeper documents are refused before parsing, as a reader with a recursion limit would.
constexpr std::size_t kMaxJsonDepth = 128;

constexpr std::string_view kDefaultClient = "MCP";
constexpr std::string_view kResourceSession = "resource";
constexpr std::string_view kSystemInfoTool = "velmora_system_info";
constexpr std::string_view kMimeType = "application/json";

using ResourceContent = json (*)(const SharedState& state);

struct Resource {
  std::string_view uri;
  std::string_view name;
  ResourceContent content;
};

json workspaces_content(const SharedState& state) {
  json list = json::array();
  for (const auto& info : terminal::list_terminals(*state->terminals)) {
    // A generic object, so its keys are written in ascending order.
    list.push_back(json::parse(common::to_compact(terminal::terminal_info_to_json(info))));
  }
  return json{{"workspaces", std::move(list)}};
}

json status_content(const SharedState& state) { return control::build_status_snapshot(*state); }

json sessions_content(const SharedState& state) {
  return json{{"clients", control::ai_sessions_json(control::list_ai_sessions(*state))}};
}

json system_content(const SharedState& state) {
  return control::gate_tool_call(state, kResourceSession, kSystemInfoTool, json::object());
}

constexpr Resource kResources[] = {
    {"velmora://status", "status", status_content},
    {"velmora://workspaces", "workspaces", workspaces_content},
    {"velmora://ai/sessions", "ai-sessions", sessions_content},
    {"velmora://system", "system", system_content},
};

std::string reply_line(const json& reply) { return common::to_compact(reply) + "\n"; }

// The reply line around a result already in compact form; the members are in
// the ascending order every other reply is written in.
std::string success_with_compact_result(const json& id, std::string_view compact_result) {
  return "{\"id\":" + common::to_compact(id) + ",\"jsonrpc\":\"2.0\",\"result\":" + std::string(compact_result) + "}\n";
}

std::string success(const json& id, const json& result) {
  return success_with_compact_result(id, common::to_compact(result));
}

// The catalogue never changes while the program runs, so its list is
// serialised once.
const std::string& tools_list_compact() {
  static const std::string text = common::to_compact(json{{"tools", control::list_tools()}});
  return text;
}

std::string failure(const json& id, int code, std::string_view message) {
  return reply_line(json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}});
}

bool nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// A copy of the member, or an empty object when it is absent.
json member_or_empty_object(const json& object, std::string_view key) {
  if (!object.is_object()) return json::object();
  const auto found = object.find(key);
  return found == object.end() ? json::object() : *found;
}

// A paused session stays paused when its client initialises again.
void replace_session(const SharedState& state, std::optional<std::string>& session, std::string_view client) {
  auto start = control::SessionStart::kRunning;
  if (session) {
    const auto current = control::find_ai_session(*state, *session);
    if (current && current->paused) start = control::SessionStart::kPaused;
    control::close_ai_session(*state, *session);
  }
  session = control::open_ai_session(*state, client, start);
}

json initialize_result(const SharedState& state, std::optional<std::string>& session, const json& params) {
  std::string client(kDefaultClient);
  if (params.is_object()) {
    const auto info = params.find("clientInfo");
    if (info != params.end() && info->is_object()) {
      const auto name = info->find("name");
      if (name != info->end() && name->is_string()) client = name->get<std::string>();
    }
  }
  replace_session(state, session, client);
  return json{{"capabilities", {{"resources", json::object()}, {"tools", {{"listChanged", false}}}}},
              {"protocolVersion", control::kMcpProtocolVersion},
              {"serverInfo", {{"name", control::kProductName}, {"version", control::kAppVersion}}}};
}

// The tool result travels as compact JSON text inside the reply, so its text
// (a whole file window, say) is escaped twice; both escapes are written in one
// pass over the result, not through the serializer.
std::string tools_call_result(const SharedState& state, std::optional<std::string>& session, const json& params) {
  json result;
  if (!session) {
    session = control::open_ai_session(*state, kDefaultClient);
  }
  if (!control::find_ai_session(*state, *session)) {
    // Closed by the user, the emergency stop, the MCP switch or a disconnect:
    // closed for this connection until it initialises again. While the switch
    // is off, that is the reason the client hears.
    result = state->mcp_enabled.load() ? control::tool_error(common::codes::kAiDisabled, control::kSessionClosedText)
                                       : control::tool_error(common::codes::kMcpDisabled, control::kMcpDisabledText);
  } else {
    const std::string tool = text_member(params, "name");
    const json arguments = member_or_empty_object(params, "arguments");
    result = control::gate_tool_call(state, *session, tool, arguments);
  }
  const auto success_member = result.is_object() ? result.find("success") : result.end();
  const bool is_error = result.is_object() && success_member != result.end() && success_member->is_boolean() &&
                        !success_member->get<bool>();
  std::string compact = "{\"content\":[{\"text\":";
  common::append_compact_as_json_string(compact, result);
  compact += ",\"type\":\"text\"}],\"isError\":";
  compact += is_error ? "true}" : "false}";
  return compact;
}

json resources_list_result() {
  json list = json::array();
  for (const auto& resource : kResources) {
    list.push_back(json{{"mimeType", kMimeType}, {"name", resource.name}, {"uri", resource.uri}});
  }
  return json{{"resources", std::move(list)}};
}

const Resource* find_resource(std::string_view uri) {
  for (const auto& resource : kResources) {
    if (resource.uri == uri) return &resource;
  }
  return nullptr;
}

}  // namespace

std::string parse_error_reply() { return failure(nullptr, kParseError, "Parse error"); }

namespace {

using MethodHandler = std::string (*)(const SharedState& state, std::optional<std::string>& session, const json& id,
                                      const json& params);

struct Method {
  std::string_view name;
  MethodHandler handle;
};

const Method kMethods[] = {
    {"ping", [](const SharedState&, std::optional<std::string>&, const json& id,
                const json&) { return success(id, json::object()); }},
    {"initialize", [](const SharedState& state, std::optional<std::string>& session, const json& id,
                      const json& params) { return success(id, initialize_result(state, session, params)); }},
    {"tools/list", [](const SharedState&, std::optional<std::string>&, const json& id,
                      const json&) { return success_with_compact_result(id, tools_list_compact()); }},
    {"tools/call",
     [](const SharedState& state, std::optional<std::string>& session, const json& id, const json& params) {
       return success_with_compact_result(id, tools_call_result(state, session, params));
     }},
    {"resources/list", [](const SharedState&, std::optional<std::string>&, const json& id,
                          const json&) { return success(id, resources_list_result()); }},
    {"resources/read",
     [](const SharedState& state, std::optional<std::string>&, const json& id, const json& params) {
       const std::string uri = text_member(params, "uri");
       const Resource* resource = find_resource(uri);
       if (!resource) return failure(id, kUnknownResource, "Unknown resource");
       json entry{{"mimeType", kMimeType}, {"text", common::to_compact(resource->content(state))}, {"uri", uri}};
       return success(id, json{{"contents", json::array({std::move(entry)})}});
     }},
};

}  // namespace

std::optional<std::string> handle_mcp_message(const SharedState& state, std::optional<std::string>& session,
                                              std::string_view line) {
  if (nesting_exceeds(line, kMaxJsonDepth)) return parse_error_reply();
  json message;
  try {
    message = json::parse(line);
  } catch (const json::exception&) {
    return parse_error_reply();
  }
  // Notifications, responses and batches carry no id to answer.
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end()) return std::nullopt;

  const std::string method = text_member(message, "method");
  const json params = member_or_empty_object(message, "params");
  for (const auto& row : kMethods) {
    if (row.name == method) return row.handle(state, session, *id, params);
  }
  return failure(*id, kMethodNotFound, "Method not found");
}

}  // namespace velmora::mcp_host
