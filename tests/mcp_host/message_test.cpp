// handle_mcp_message against a real application state: byte-exact reply lines.
#include <functional>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/gate.hpp"
#include "mcp_host/mcp_host.hpp"
#include "support/temp_home.hpp"

namespace velmora::mcp_host {
namespace {

using common::json;

// Namespace-scope object, so it is built before any test runs and lasts until the program ends,
// outliving every fixture's state below.
const testing::TempHome kHome;

// gtest builds a new fixture object for each TEST_F, so every test starts from a fresh serving
// state and an empty session.
class McpMessage : public ::testing::Test {
 protected:
  // Passes the fixture's session by reference, so an initialize or tool call can set or replace it
  // and later calls in the same test reuse it, as one connection would; an empty optional means no
  // reply line is due.
  std::optional<std::string> handle(std::string_view line) { return handle_mcp_message(state, session, line); }

  // The "result" member of a success reply.
  json result_of(std::string_view line) {
    // A missing reply records a failure and yields a null json; for an error reply, at("result")
    // throws, which gtest reports as a failure of the test.
    const auto reply = handle(line);
    EXPECT_TRUE(reply);
    return reply ? json::parse(*reply).at("result") : json();
  }

  // The application state every call in this test reads and changes; the tests below also change
  // its fields, such as mcp_enabled and emergency_stop, directly.
  SharedState state = control::make_serving_state();
  // Stays empty until an initialize or a tools/call opens a session; resource reads and id-less
  // messages leave it empty.
  std::optional<std::string> session;
};

TEST_F(McpMessage, ExactReplyLines) {
  struct Case {
    const char* name;
    std::string line;
    std::string_view reply;
  };
  // Replies are compared as whole strings, so key order matters: members come out sorted (error or
  // result, id, jsonrpc). Lines that cannot be parsed, including 200 nested brackets, get id null.
  // The initialize case asks for 2099-01-01 and is answered with 2024-11-05.
  const Case kCases[] = {
      {"parse error", "{nope", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {"initialize", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{"listChanged":false}},)"
       R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Velmora","version":"0.1.0"}}})"},
      {"unknown method", R"({"jsonrpc":"2.0","id":"x","method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":"x","jsonrpc":"2.0"})"},
      {"method that is not a text", R"({"id":3,"method":5})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
      {"missing method", R"({"id":3})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
      {"resources/list", R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
       R"({"id":2,"jsonrpc":"2.0","result":{"resources":[{"mimeType":"application/json","name":"status","uri":"velmora://status"},)"
       R"({"mimeType":"application/json","name":"workspaces","uri":"velmora://workspaces"},)"
       R"({"mimeType":"application/json","name":"ai-sessions","uri":"velmora://ai/sessions"},)"
       R"({"mimeType":"application/json","name":"system","uri":"velmora://system"}]}})"},
      {"unknown resource", R"({"id":4,"method":"resources/read","params":{"uri":"velmora://nothing"}})",
       R"({"error":{"code":-32002,"message":"Unknown resource"},"id":4,"jsonrpc":"2.0"})"},
      {"resource without uri", R"({"id":4,"method":"resources/read"})",
       R"({"error":{"code":-32002,"message":"Unknown resource"},"id":4,"jsonrpc":"2.0"})"},
      {"too deeply nested", std::string(200, '[') + std::string(200, ']'),
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto reply = handle(c.line);
    ASSERT_TRUE(reply);
    // Each reply is exactly one JSON text followed by a single line feed.
    EXPECT_EQ(*reply, std::string(c.reply) + "\n");
  }
}

TEST_F(McpMessage, IdIsEchoedUnchanged) {
  // Ids of every JSON kind, including an object, an array and the empty string, count as present
  // and are answered.
  const char* kIds[] = {R"("abc")", "7", "-3", "null", R"({"a":[1,"b"]})", "[1,2]", "true", "1.5", R"("")"};
  for (const char* id : kIds) {
    SCOPED_TRACE(id);
    const auto reply = handle(std::string(R"({"method":"ping","id":)") + id + "}");
    ASSERT_TRUE(reply);
    // The expected id is re-parsed and dumped, so it is matched in the form the JSON library
    // writes it rather than as typed.
    EXPECT_EQ(*reply, std::string(R"({"id":)") + json::parse(id).dump() + R"(,"jsonrpc":"2.0","result":{}})" + "\n");
  }
}

TEST_F(McpMessage, MessagesWithoutIdGetNoReply) {
  // Neither a notification without an id nor a top-level value that is not an object (a batch
  // array, a bare string, a number) gets any reply, not even an error.
  const char* kLines[] = {
      R"({"jsonrpc":"2.0","method":"ping"})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
      R"("ping")",
      "42",
  };
  for (const char* line : kLines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(handle(line));
  }
  // None of these lines opened a session.
  EXPECT_FALSE(session);
}

TEST_F(McpMessage, SessionsFollowInitializeAndToolCalls) {
  // A tools/call without a prior initialize still opens a session, listed under the client name
  // "MCP".
  const json call = result_of(R"({"id":1,"method":"tools/call","params":{"name":"velmora_app_status"}})");
  ASSERT_TRUE(session);
  auto sessions = control::list_ai_sessions(*state);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].client, "MCP");
  EXPECT_EQ(call["isError"], false);
  EXPECT_EQ(call["content"][0]["type"], "text");

  const std::string first = *session;
  // Initializing again gives a new session id but still leaves exactly one listed session, now
  // named from clientInfo.
  result_of(R"({"id":2,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})");
  ASSERT_TRUE(session);
  EXPECT_NE(*session, first);
  sessions = control::list_ai_sessions(*state);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].client, "Claude");

  // The sessions resource lists the same session.
  const json read = result_of(R"({"id":3,"method":"resources/read","params":{"uri":"velmora://ai/sessions"}})");
  ASSERT_EQ(read["contents"].size(), 1u);
  EXPECT_EQ(read["contents"][0]["uri"], "velmora://ai/sessions");
  EXPECT_EQ(read["contents"][0]["mimeType"], "application/json");
  // The resource body is a JSON document carried as a string, so it is parsed a second time.
  const json clients = json::parse(read["contents"][0]["text"].get<std::string>());
  EXPECT_EQ(clients["clients"][0]["client"], "Claude");
  EXPECT_EQ(clients["clients"][0]["sessionId"], *session);
}

TEST_F(McpMessage, IsErrorFollowsTheToolResult) {
  const json ok = result_of(R"({"id":1,"method":"tools/call","params":{"name":"velmora_app_status"}})");
  EXPECT_EQ(ok["isError"], false);
  // The status snapshot carries no "success" member, so it is no error.
  const json snapshot = json::parse(ok["content"][0]["text"].get<std::string>());
  EXPECT_FALSE(snapshot.contains("success"));

  // With MCP switched off, the gated tool call still gets a result: isError is true and the text
  // inside carries success false and code MCP_DISABLED.
  state->mcp_enabled = false;
  const json refused = result_of(R"({"id":2,"method":"tools/call","params":{"name":"velmora_app_status"}})");
  EXPECT_EQ(refused["isError"], true);
  const json failure = json::parse(refused["content"][0]["text"].get<std::string>());
  EXPECT_EQ(failure["success"], false);
  EXPECT_EQ(failure["code"], "MCP_DISABLED");

  // Methods that do not pass the gate keep working with MCP control off.
  EXPECT_EQ(handle(R"({"id":3,"method":"ping"})"), std::string(R"({"id":3,"jsonrpc":"2.0","result":{}})") + "\n");
  EXPECT_TRUE(result_of(R"({"id":4,"method":"tools/list"})")["tools"].is_array());
}

TEST_F(McpMessage, Resources) {
  const json workspaces = result_of(R"({"id":1,"method":"resources/read","params":{"uri":"velmora://workspaces"}})");
  // A fresh state holds no workspaces, so the text is exactly this empty list.
  EXPECT_EQ(workspaces["contents"][0]["text"], R"({"workspaces":[]})");
  const json status = result_of(R"({"id":2,"method":"resources/read","params":{"uri":"velmora://status"}})");
  EXPECT_TRUE(json::parse(status["contents"][0]["text"].get<std::string>()).is_object());
  const json system = result_of(R"({"id":3,"method":"resources/read","params":{"uri":"velmora://system"}})");
  EXPECT_TRUE(json::parse(system["contents"][0]["text"].get<std::string>()).is_object());
  // Reading resources does not open a session.
  EXPECT_FALSE(session);
}

TEST_F(McpMessage, ToolsListIsTheCatalogue) {
  const json tools = result_of(R"({"id":1,"method":"tools/list","params":null})");
  ASSERT_TRUE(tools["tools"].is_array());
  EXPECT_FALSE(tools["tools"].empty());
}

// The code of the tool result inside a tools/call reply.
json tool_result_of(const json& call_result) {
  // Uses at() throughout, so a reply without content, item 0 or text throws and fails the test
  // instead of reading null.
  return json::parse(call_result.at("content").at(0).at("text").get<std::string>());
}

// A session closed by a disconnect, the user or the emergency stop is closed for
// every later call on its connection, whatever the call, until it initialises again.
TEST_F(McpMessage, ClosedSessionStaysClosedUntilInitialize) {
  // Full control is set once and holds for all three cases below.
  control::set_permission(*state, storage::PermissionLevel::kFullControl);
  const std::string kStatus = R"({"id":9,"method":"tools/call","params":{"name":"velmora_app_version"}})";
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const Case kCases[] = {
      {"its own disconnect",
       [&] { result_of(R"({"id":2,"method":"tools/call","params":{"name":"velmora_ai_session_disconnect"}})"); }},
      {"the user", [&] { control::close_ai_session(*state, *session); }},
      {"the emergency stop", [&] { control::emergency_stop(*state); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared before each round because the emergency stop case sets it; each round then starts
    // with a new initialize.
    state->emergency_stop = false;
    result_of(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})");
    EXPECT_EQ(tool_result_of(result_of(kStatus))["success"], true);
    c.close();
    // Even the resume tool is refused: after any of the three ways of closing, every call gets
    // AI_DISABLED with the closed-session text.
    for (const char* tool : {"velmora_app_version", "velmora_workspace_list", "velmora_ai_session_resume"}) {
      const json refused =
          result_of(std::string(R"({"id":3,"method":"tools/call","params":{"name":")") + tool + R"("}})");
      EXPECT_EQ(refused["isError"], true);
      EXPECT_EQ(tool_result_of(refused),
                (json{{"code", "AI_DISABLED"}, {"message", control::kSessionClosedText}, {"success", false}}));
    }
    // The closed session is no longer listed.
    EXPECT_TRUE(control::list_ai_sessions(*state).empty());
  }
  state->emergency_stop = false;
  // Clearing the stop and initializing again is enough for calls to succeed.
  result_of(R"({"id":4,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})");
  EXPECT_EQ(tool_result_of(result_of(kStatus))["success"], true);
}

// The user's MCP switch ends the sessions; while it is off a call hears that
// MCP is off, and once on again the client initialises to go on.
TEST_F(McpMessage, SwitchedOffMcpEndsTheSessionAndSaysSo) {
  const std::string kStatus = R"({"id":9,"method":"tools/call","params":{"name":"velmora_app_version"}})";
  result_of(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})");
  EXPECT_EQ(tool_result_of(result_of(kStatus))["success"], true);
  // Switching off and closing all sessions: while MCP is off, calls report MCP_DISABLED rather
  // than AI_DISABLED, even velmora_mcp_start.
  state->mcp_enabled = false;
  control::close_all_ai_sessions(*state);
  for (const char* tool : {"velmora_app_version", "velmora_mcp_start"}) {
    SCOPED_TRACE(tool);
    const json refused =
        result_of(std::string(R"({"id":3,"method":"tools/call","params":{"name":")") + tool + R"("}})");
    EXPECT_EQ(tool_result_of(refused),
              (json{{"code", "MCP_DISABLED"}, {"message", control::kMcpDisabledText}, {"success", false}}));
  }
  // Calling velmora_mcp_start while off does not turn the flag back on.
  EXPECT_FALSE(state->mcp_enabled.load()) << "a closed session never switches MCP back on";
  state->mcp_enabled = true;
  // Once MCP is back on, the closed session answers AI_DISABLED until the client initializes
  // again.
  EXPECT_EQ(tool_result_of(result_of(kStatus))["code"], "AI_DISABLED");
  result_of(R"({"id":4,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})");
  EXPECT_EQ(tool_result_of(result_of(kStatus))["success"], true);
}

// A paused session stays paused when its client initialises again.
TEST_F(McpMessage, PausedSessionStaysPausedAcrossInitialize) {
  control::set_permission(*state, storage::PermissionLevel::kFullControl);
  result_of(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})");
  result_of(R"({"id":2,"method":"tools/call","params":{"name":"velmora_ai_session_pause"}})");
  // Two rounds show the pause survives repeated initializes, each of which still hands out a new
  // session id.
  for (int again = 0; again < 2; ++again) {
    const std::string before = *session;
    result_of(R"({"id":3,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})");
    EXPECT_NE(*session, before);
    const auto sessions = control::list_ai_sessions(*state);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].paused);
    const json refused = result_of(R"({"id":4,"method":"tools/call","params":{"name":"velmora_app_version"}})");
    // While paused, tool calls are refused with AI_PAUSED.
    EXPECT_EQ(tool_result_of(refused)["code"], "AI_PAUSED");
  }
  result_of(R"({"id":5,"method":"tools/call","params":{"name":"velmora_ai_session_resume"}})");
  // After a resume, a later initialize leaves the session unpaused.
  result_of(R"({"id":6,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})");
  EXPECT_FALSE(control::list_ai_sessions(*state)[0].paused);
}

}  // namespace
}  // namespace velmora::mcp_host
