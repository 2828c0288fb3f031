// What crosses to an external server: its environment, the request lines, and
// the tool list read back.
#include <algorithm>

#include "common/withheld_env.hpp"
#include "mcp/mcp.hpp"

namespace velmora::mcp {
namespace {

// The name of a "NAME=value" entry is everything before the first '='; an entry with no '=' counts
// as a name in full.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// Inherited entries keep their order, then the saved ones follow in ascending name order, as
// std::map iterates, then the marker. For example, inherited {"PATH=/bin", "HOME=/h"} with saved
// {HOME: "/x"} gives PATH=/bin, HOME=/x, VELMORA_MCP=1.
std::vector<std::string> mcp_child_environment(const std::vector<std::string>& inherited,
                                               const std::map<std::string, std::string>& saved) {
  std::vector<std::string> entries;
  for (const auto& entry : inherited) {
    const auto name = entry_name(entry);
    // Dropping every inherited name that a saved entry will supply keeps each name at most once in
    // the result.
    if (common::is_withheld_variable(name) || name == "VELMORA_MCP" || saved.contains(std::string(name))) continue;
    entries.push_back(entry);
  }
  for (const auto& [name, value] : saved) {
    if (name != "VELMORA_MCP") entries.push_back(name + "=" + value);
  }
  entries.emplace_back("VELMORA_MCP=1");
  return entries;
}

// Counts lead bytes and stops on the lead byte of character count+1, so no character is split. For
// "héllo" and count 2 this stops at byte 3 and gives "hé". A count of 0 gives "".
std::string truncate_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  std::size_t seen = 0;
  while (at < text.size()) {
    // A scalar value starts at every byte that is not a continuation byte.
    const bool starts_char = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts_char && seen++ == count) break;
    ++at;
  }
  return std::string(text.substr(0, at));
}

std::vector<McpTool> parse_mcp_tools(const common::ordered_json& tools) {
  std::vector<McpTool> parsed;
  if (!tools.is_array()) return parsed;
  for (const auto& tool : tools) {
    if (!tool.is_object()) continue;
    const auto name = tool.find("name");
    if (name == tool.end() || !name->is_string()) continue;
    const auto description = tool.find("description");
    std::string text;
    if (description != tool.end() && description->is_string()) {
      text = truncate_chars(description->get_ref<const std::string&>(), kMaxDescriptionChars);
    }
    parsed.push_back(McpTool{name->get<std::string>(), std::move(text)});
  }
  return parsed;
}

common::Result<std::string> mcp_message_line(const common::ordered_json& message) {
  using common::codes::kCommandFailed;
  std::string line;
  try {
    // An indent of -1 writes no line breaks, so the message stays on one line. The strict handler
    // throws on invalid UTF-8 in a string instead of replacing it.
    line = message.dump(-1, ' ', false, common::ordered_json::error_handler_t::strict);
  } catch (const common::ordered_json::exception&) {
    return common::fail(kCommandFailed, "Could not encode MCP message.");
  }
  line.push_back('\n');
  return line;
}

// Keys are set in ascending order because ordered_json dumps them in insertion order.
common::ordered_json mcp_request(std::uint64_t id, std::string_view method, common::ordered_json params) {
  common::ordered_json request = common::ordered_json::object();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  request["params"] = std::move(params);
  return request;
}

}  // namespace velmora::mcp
