// The pure parts of the external-server client: environment, tool list, texts.
#include <gtest/gtest.h>

#include "mcp/mcp.hpp"

namespace velmora::mcp {
namespace {

using common::ordered_json;

// Checks the pure helpers of the MCP client with fixed inputs and no child process.
// mcp_child_environment merges the inherited NAME=value list with the saved map. Withheld names
// drop out unless saved, a saved entry replaces the inherited one of the same name, new names
// follow the inherited ones, and VELMORA_MCP=1 comes last over any 0. parse_mcp_tools keeps
// entries that have a string name, in order and with duplicates, and caps descriptions.
// truncate_chars counts code points, not bytes. mcp_message_line writes compact JSON ending in one
// line feed.
TEST(McpChildEnvironment, WithholdsSecretsAndSetsTheMcpFlagLast) {
  struct Case {
    const char* name;
    std::vector<std::string> inherited;
    std::map<std::string, std::string> saved;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"plain inheritance", {"PATH=/bin", "HOME=/home/u"}, {}, {"PATH=/bin", "HOME=/home/u", "VELMORA_MCP=1"}},
      {"token and client secret withheld",
       {"VELMORA_SERVER_TOKEN=t0ken", "A=1", "TAVRIN_CLIENT_SECRET=s3cret"},
       {},
       {"A=1", "VELMORA_MCP=1"}},
      {"a secret the user saved for the server passes",
       {"TAVRIN_CLIENT_SECRET=inherited"},
       {{"TAVRIN_CLIENT_SECRET", "saved"}},
       {"TAVRIN_CLIENT_SECRET=saved", "VELMORA_MCP=1"}},
      {"saved entries replace inherited ones",
       {"A=1", "B=2"},
       {{"B", "saved"}, {"C", "3"}},
       {"A=1", "B=saved", "C=3", "VELMORA_MCP=1"}},
      {"the flag wins over a saved or inherited 0", {"VELMORA_MCP=0"}, {{"VELMORA_MCP", "0"}}, {"VELMORA_MCP=1"}},
      {"a name that only starts like a withheld one is kept",
       {"VELMORA_SERVER_TOKEN_FILE=/x", "VELMORA_SERVER_TOKE=y"},
       {},
       {"VELMORA_SERVER_TOKEN_FILE=/x", "VELMORA_SERVER_TOKE=y", "VELMORA_MCP=1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp_child_environment(c.inherited, c.saved), c.expected);
  }
}

TEST(ParseMcpTools, KeepsNamedToolsInOrderWithShortDescriptions) {
  // Entries without a string name, and anything that is not an object, are dropped. A description
  // that is not a string becomes empty. Names are not trimmed.
  const auto tools = ordered_json::parse(R"([
    {"name": "a", "description": "first", "inputSchema": {}},
    {"description": "no name"},
    {"name": 3},
    "text",
    null,
    {"name": " b ", "description": 12},
    {"name": "a"}
  ])");
  const std::vector<McpTool> expected = {{"a", "first"}, {" b ", ""}, {"a", ""}};
  EXPECT_EQ(parse_mcp_tools(tools), expected);
  // An object instead of an array gives no tools.
  EXPECT_TRUE(parse_mcp_tools(ordered_json::object()).empty());

  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "\u00e9";
  ordered_json one = ordered_json::array({{{"name", "long"}, {"description", long_text}}});
  const auto parsed = parse_mcp_tools(one);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].description, long_text.substr(0, 800));  // 400 two-byte characters
}

TEST(TruncateChars, CountsUnicodeScalarValues) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view expected;
  };
  // Example: two four-byte emoji and an x, with count 2, keep eight bytes and drop the x.
  const Case kCases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 10, "abc"},
      {"\u00e9t\u00e9", 2, "\u00e9t"},
      {"\U0001F600\U0001F600x", 2, "\U0001F600\U0001F600"},
      {"\u4e2d\u6587", 1, "\u4e2d"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(truncate_chars(c.text, c.count), c.expected);
  }
}

TEST(McpMessageLine, CompactWithOneLineFeed) {
  auto line = mcp_message_line(
      mcp_request(7, "tools/call", ordered_json::parse(R"({"arguments":{"z":"a\nb","a":1},"name":"t"})")));
  ASSERT_TRUE(line);
  // Keys stay in insertion order and the newline inside a string is escaped, so the only raw line
  // feed is the one that ends the message.
  EXPECT_EQ(*line,
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\","
            "\"params\":{\"arguments\":{\"z\":\"a\\nb\",\"a\":1},\"name\":\"t\"}}\n");

  // Text that is not UTF-8 cannot be encoded.
  ordered_json bad = ordered_json::object();
  bad["x"] = std::string("\xff\xfe");
  // Encoding failure comes back as an error result that carries this message.
  EXPECT_EQ(mcp_message_line(bad).error().message, "Could not encode MCP message.");
}

}  // namespace
}  // namespace velmora::mcp
