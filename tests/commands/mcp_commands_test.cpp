// The six external MCP commands through the dispatcher, against real Node stub
// servers and the settings file of a private data directory.
#include <gtest/gtest.h>

#include "commands/desktop_fixture.hpp"

namespace velmora::commands {
namespace {

using common::json;
using testing::DesktopFixture;
using velmora::testing::process_gone;

// Exact text mcp_list must return while only the entry from SetUp is saved. The view carries no
// env or autoStart keys, its message is null rather than empty, and running is false. So the
// autoStart flag in the settings starts nothing.
constexpr std::string_view kSavedOnly =
    R"([{"id":"mcp_1","name":"files","command":"/bin/true","args":["-x"],"status":"saved","tools":[],"message":null,"running":false}])";

class McpCommands : public DesktopFixture {
 protected:
  // The settings text is assigned before DesktopFixture::SetUp is called, and every test then
  // expects kSavedOnly, which shows this single entry with status saved.
  void SetUp() override {
    // Saved with autoStart: nothing starts it but the user.
    initial_settings =
        R"({"mcpServers":[{"id":"mcp_1","name":"files","command":"/bin/true","args":["-x"],"env":{},"autoStart":true}]})";
    DesktopFixture::SetUp();
  }

  // Connects a stub through the command and returns its view.
  json connect(const std::string& tag, const std::string& name = "stub") {
    // The tag names the stub's pid and record files, which stub_pid and stub_received read. The
    // built record goes in under the single argument key request.
    return value("mcp_connect", {{"request", stub_request(tag, {}, name)}});
  }

  // Scans the whole mcp_list reply and returns JSON null when no view has the id, so a missing
  // server compares unequal to any view.
  json listed(const std::string& id) {
    for (const auto& view : value("mcp_list")) {
      if (view["id"] == id) return view;
    }
    return nullptr;
  }

  // Reads the settings file itself rather than asking a command, so the ids show what was written
  // to disk, in file order. A fresh connect is expected to be appended after mcp_1.
  std::vector<std::string> saved_ids_on_disk() {
    std::vector<std::string> ids;
    const auto settings = json::parse(velmora::testing::read_file(settings_path()));
    for (const auto& server : settings["mcpServers"]) {
      ids.push_back(server["id"].get<std::string>());
    }
    return ids;
  }
};

TEST_F(McpCommands, ConnectStartTwiceDisconnectAndForget) {
  // Both checks compare exact text. debug_info must embed the same list bytes right after the
  // "mcp": key, which pins key order as well.
  EXPECT_EQ(call("mcp_list").json, kSavedOnly);
  EXPECT_NE(call("debug_info").json.find(R"("mcp":)" + std::string(kSavedOnly)), std::string::npos);

  // A blank name becomes the command.
  const auto view = connect("a", "  ");
  const auto id = view["id"].get<std::string>();
  // Only the length of the generated id is pinned: 36 characters.
  ASSERT_EQ(id.size(), 36u);
  // The name "  " trims to nothing, so the view takes the command, node, as its name.
  EXPECT_EQ(view["name"], "node");
  EXPECT_EQ(view["status"], "connected");
  EXPECT_EQ(view["running"], true);
  // A connected server reports an empty message, where a saved one reports null.
  EXPECT_EQ(view["message"], "");
  EXPECT_EQ(view["tools"][0], json::parse(R"({"name":"echo","description":"Echo the arguments"})"));
  EXPECT_EQ(listed(id), view);
  EXPECT_EQ(value("debug_info")["mcp"], value("mcp_list"));
  // The new id is saved after mcp_1 as soon as the connect succeeds.
  EXPECT_EQ(saved_ids_on_disk(), (std::vector<std::string>{"mcp_1", id}));
  const pid_t first = stub_pid("a");

  // Already live: the same view, no second process.
  EXPECT_EQ(value("mcp_start", {{"id", id}}), view);
  // A single initialize line in the record means the second start spawned no new process and ran
  // no new handshake.
  EXPECT_EQ(stub_received("a", "\"initialize\""), 1u);

  EXPECT_EQ(call("mcp_disconnect", {{"id", id}}).json, "null");
  EXPECT_TRUE(process_gone(first));
  // After a disconnect the server stays listed, back to status saved.
  EXPECT_EQ(listed(id)["status"], "saved");
  EXPECT_EQ(call("mcp_disconnect", {{"id", id}}).json, "null") << "an id that is not live is no error";

  // The old pid file is removed so stub_pid can only read a pid written by the restarted process,
  // which must differ from the first.
  std::filesystem::remove(home / "a.pid");
  const auto started = value("mcp_start", {{"id", id}});
  EXPECT_EQ(started["status"], "connected");
  const pid_t second = stub_pid("a");
  EXPECT_NE(second, first);
  EXPECT_EQ(value("mcp_start", {{"id", id}}), started);
  // Two handshakes in all: one from the connect and one from the first mcp_start. The repeated
  // start added none.
  EXPECT_EQ(stub_received("a", "\"initialize\""), 2u);
  EXPECT_FALSE(process_gone(second));

  // An id absent from the saved list fails as COMMAND_FAILED, not as an argument error.
  EXPECT_EQ(call("mcp_start", {{"id", "not-saved"}}).json,
            R"({"code":"COMMAND_FAILED","message":"MCP server is not saved."})");

  // Forget stops the running process and also deletes the entry, leaving both the list and the
  // file as they were before the connect.
  EXPECT_EQ(call("mcp_forget", {{"id", id}}).json, "null");
  EXPECT_TRUE(process_gone(second));
  EXPECT_EQ(call("mcp_list").json, kSavedOnly);
  EXPECT_EQ(saved_ids_on_disk(), std::vector<std::string>{"mcp_1"});
}

TEST_F(McpCommands, ToolCallsNeedConfirmationAndAnAcknowledgedDanger) {
  const auto id = connect("a")["id"].get<std::string>();
  // Builds the object form of the call request. acknowledgedDanger is added only when given, so
  // the first cases also cover its absence.
  const auto request = [&](json arguments, json confirmed, std::optional<bool> acknowledged = std::nullopt) {
    json r = {{"id", id}, {"name", "echo"}, {"arguments", std::move(arguments)}, {"confirmed", std::move(confirmed)}};
    if (acknowledged) r["acknowledgedDanger"] = *acknowledged;
    return json{{"request", r}};
  };
  struct Case {
    const char* name;
    json args;
    std::string reply;
  };
  // These replies fix the order of the checks. An unconfirmed call is refused first, even with
  // danger acknowledged; then a destructive text is refused unless acknowledged. With keys b and
  // a, the text under a is the one reported. Positional arrays hold id, name, arguments and
  // confirmed in that order.
  const Case kRefused[] = {
      {"not confirmed", request(json::object(), false),
       R"({"code":"PERMISSION_DENIED","message":"Tool calls require explicit confirmation."})"},
      {"not confirmed, danger acknowledged", request({{"cmd", "rm -rf /"}}, false, true),
       R"({"code":"PERMISSION_DENIED","message":"Tool calls require explicit confirmation."})"},
      {"destructive", request({{"cmd", "rm -rf /"}}, true),
       R"({"code":"NEEDS_CONFIRM","message":"This tool call includes a destructive command: rm -rf /"})"},
      {"destructive, not acknowledged", request({{"b", {"ls", "rm -rf /"}}, {"a", {{"x", "rm -fr ~"}}}}, true, false),
       R"({"code":"NEEDS_CONFIRM","message":"This tool call includes a destructive command: rm -fr ~"})"},
      {"destructive, as an array",
       {{"request", {id, "echo", json::array({"shutdown -h now"}), true}}},
       R"({"code":"NEEDS_CONFIRM","message":"This tool call includes a destructive command: shutdown -h now"})"},
      {"not live",
       {{"request", {"no-such-server", "echo", json::object(), true}}},
       R"({"code":"COMMAND_FAILED","message":"MCP server is not connected."})"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("mcp_call_tool", c.args).json, c.reply);
  }
  EXPECT_EQ(stub_received("a", "tools/call"), 0u) << "nothing refused reaches the server";

  // The echo tool returns its arguments serialized as text inside one text content item, with
  // isError false.
  EXPECT_EQ(call("mcp_call_tool", request({{"text", "hi"}}, true)).json,
            R"({"content":[{"type":"text","text":"{\"text\":\"hi\"}"}],"isError":false})");
  // Positional form with a fifth element of true: an acknowledged destructive argument is sent to
  // the server.
  EXPECT_EQ(call("mcp_call_tool", {{"request", {id, "echo", {{"cmd", "rm -rf /"}}, true, true}}}).json,
            R"({"content":[{"type":"text","text":"{\"cmd\":\"rm -rf /\"}"}],"isError":false})");
  EXPECT_EQ(call("mcp_call_tool", {{"request", {id, "fail", json::object(), true}}}).json,
            R"({"code":"COMMAND_FAILED","message":"tool exploded"})");
  // Three calls reached the server: the harmless echo, the acknowledged echo and the failing tool.
  EXPECT_EQ(stub_received("a", "tools/call"), 3u);
}

TEST_F(McpCommands, BadRequestRecordsAreArgumentErrorsAndStartNothing) {
  // A complete record whose stub would write home/bad.pid if it were ever started. The final check
  // that this file is absent therefore shows no case launched a process.
  auto valid = stub_request("bad");
  const auto without = [&](const char* key) {
    auto request = valid;
    request.erase(key);
    return json{{"request", request}};
  };
  const auto with = [&](const char* key, json member) {
    auto request = valid;
    request[key] = std::move(member);
    return json{{"request", request}};
  };
  const auto invalid = [](std::string_view message) {
    return R"({"code":"INVALID_ARGUMENT","message":")" + std::string(message) + R"("})";
  };
  struct Case {
    const char* command;
    json args;
    std::string reply;
  };
  // Parsing errors come back as INVALID_ARGUMENT and name the argument. The whitespace-only
  // command parses and is refused later as COMMAND_FAILED. mcp_start, mcp_disconnect and
  // mcp_forget require id to be a string, so a null is refused as well.
  const Case kCases[] = {
      {"mcp_connect", json::object(), invalid("missing required argument `request`")},
      {"mcp_connect", {{"request", "node"}}, invalid("invalid argument `request`: expected an object or an array")},
      {"mcp_connect", without("name"), invalid("invalid argument `request`: missing field `name`")},
      {"mcp_connect", without("args"), invalid("invalid argument `request`: missing field `args`")},
      {"mcp_connect", with("args", {"x", 1}),
       invalid("invalid argument `request`: invalid type for field `args`: expected an array of strings")},
      {"mcp_connect", with("env", {{"K", 1}}),
       invalid("invalid argument `request`: invalid type for field `env`: expected an object of strings")},
      {"mcp_connect", with("command", nullptr),
       invalid("invalid argument `request`: invalid type for field `command`: expected a string")},
      {"mcp_connect", {{"request", {"stub", "node"}}}, invalid("invalid argument `request`: missing field `args`")},
      {"mcp_connect",
       {{"request", {"stub", "node", json::array(), json::object(), 5}}},
       invalid("invalid argument `request`: expected at most 4 fields")},
      {"mcp_connect", with("command", " \t "), R"({"code":"COMMAND_FAILED","message":"MCP command is empty."})"},
      {"mcp_call_tool",
       {{"request", {{"id", "mcp_1"}, {"name", "t"}, {"confirmed", true}}}},
       invalid("invalid argument `request`: missing field `arguments`")},
      {"mcp_call_tool",
       {{"request", {{"id", "mcp_1"}, {"name", "t"}, {"arguments", {}}, {"confirmed", "yes"}}}},
       invalid("invalid argument `request`: invalid type for field `confirmed`: expected a boolean")},
      {"mcp_call_tool",
       {{"request", {"mcp_1", "t", json::object(), true, 1}}},
       invalid("invalid argument `request`: invalid type for field `acknowledgedDanger`: expected a boolean")},
      {"mcp_start", json::object(), invalid("missing required argument `id`")},
      {"mcp_start", {{"id", 5}}, invalid("invalid argument `id`: expected a string")},
      {"mcp_disconnect", {{"id", nullptr}}, invalid("invalid argument `id`: expected a string")},
      {"mcp_forget", json::object(), invalid("missing required argument `id`")},
  };
  for (const auto& c : kCases) {
    // The command plus the dumped arguments tell apart the many cases that share one command.
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    EXPECT_EQ(call(c.command, c.args).json, c.reply);
  }
  EXPECT_FALSE(std::filesystem::exists(home / "bad.pid"));
  // The list still shows only the entry from SetUp, so no refused connect saved anything.
  EXPECT_EQ(call("mcp_list").json, kSavedOnly);
}

}  // namespace
}  // namespace velmora::commands
