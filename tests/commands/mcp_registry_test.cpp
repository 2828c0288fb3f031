// The external MCP registry and its six commands against real Node servers and
// a real settings file in a temporary data directory.
#include <signal.h>

#include <future>

#include <gtest/gtest.h>

#include "commands/internal/mcp_registry.hpp"
#include "mcp/stub_server.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::commands {
namespace {

using common::json;
using common::ordered_json;
using testing::count_lines_with;
using testing::eventually;
using testing::process_gone;
using testing::read_pid_file;
using testing::TempDir;

using namespace std::chrono_literals;

// Each test gets its own temporary directory, with a data folder that backs the storage, and a
// registry built over that storage.
class McpRegistryTest : public ::testing::Test {
 protected:
  // tmp is declared before storage, and members are constructed in declaration order, so
  // tmp.path() is valid when this initializer runs.
  McpRegistryTest() : storage(storage::load_storage_in(tmp.path() / "data")) {
    mcp::McpClientOptions options;
    // The tools list timeout is set to two seconds for every test in this fixture.
    options.tools_list_timeout = 2s;
    registry = std::make_unique<McpRegistry>(storage, options);
  }

  // A stub server request; its pid file and record are named after `tag`.
  McpConnectRequest stub(const std::string& tag, std::vector<std::string> flags = {}, std::string name = "") {
    // Starts as the given name, command node and the stub script as the only argument, with no
    // env. Any extra flags follow the script.
    McpConnectRequest request{std::move(name), "node", {testing::stub_server_script()}, {}};
    request.args.insert(request.args.end(), flags.begin(), flags.end());
    for (const char* flag : {"--pid-file", "--record"}) {
      request.args.push_back(flag);
      // flag[2] is 'p' only for --pid-file, so tag a yields --pid-file tmp/a.pid and --record
      // tmp/a.record.
      request.args.push_back(tmp / (tag + (flag[2] == 'p' ? ".pid" : ".record")));
    }
    return request;
  }

  // Connects and returns the new server's id.
  std::string connect(const McpConnectRequest& request) {
    auto view = registry->mcp_connect(request);
    // A failed connect records its error message and yields an empty id, which each caller asserts
    // against.
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    return view ? (*view)["id"].get<std::string>() : std::string();
  }

  // -1 when read_pid_file gives no value, for example just after the file was removed.
  pid_t pid_of(const std::string& tag) { return read_pid_file(tmp / (tag + ".pid")).value_or(-1); }
  std::size_t recorded(const std::string& tag, const std::string& needle) {
    // Counts the lines of the stub's record file that contain needle; the tests use it to count
    // handshakes and tool calls the stub saw.
    return count_lines_with(tmp / (tag + ".record"), needle);
  }

  std::vector<storage::SavedMcp> saved_on_disk() {
    // Loads a second storage from the same directory, so the result reflects the file on disk
    // rather than the fixture's storage object.
    return storage::load_storage_in(tmp.path() / "data")->with_settings([](const auto& s) { return s.mcp_servers; });
  }

  common::Result<ordered_json> call(const std::string& id, const std::string& tool, json arguments,
                                    bool confirmed = true, bool acknowledged = false) {
    return registry->mcp_call_tool(McpCallRequest{id, tool, std::move(arguments), confirmed, acknowledged});
  }

  TempDir tmp;
  std::shared_ptr<storage::Storage> storage;
  // Declared last, so the registry is destroyed before the storage it was given.
  std::unique_ptr<McpRegistry> registry;
};

TEST_F(McpRegistryTest, ConnectSavesTheServerAndRepliesWithItsView) {
  // A name of three spaces counts as blank. The env is set to show that it is saved too.
  auto request = stub("a", {}, "   ");
  request.env = {{"SAVED_VAR", "x"}};
  auto view = registry->mcp_connect(request);
  ASSERT_TRUE(view) << view.error().message;
  const auto id = (*view)["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  // Only the length and a dash at index 8 of the id are pinned.
  EXPECT_EQ(id[8], '-');

  // Keys in declared order; a blank name becomes the trimmed command.
  ordered_json expected = ordered_json::object();
  expected["id"] = id;
  expected["name"] = "node";
  expected["command"] = "node";
  expected["args"] = request.args;
  expected["status"] = "connected";
  // The expected tools keep everything the stub lists: a 400-character description in full, an
  // empty description, and a second tool named echo. Nothing is cut or removed as a duplicate.
  expected["tools"] =
      ordered_json::parse(R"([{"name":"echo","description":"Echo the arguments"},{"name":"long","description":")" + [] {
        std::string text;
        for (int i = 0; i < 400; ++i) text += "\u00e9";
        return text;
      }() + R"("},{"name":"plain","description":""},{"name":"echo","description":"duplicate"}])");
  expected["message"] = "";
  expected["running"] = true;
  EXPECT_EQ(view->dump(), expected.dump());
  EXPECT_EQ(registry->mcp_list()->dump(), ordered_json::array({expected}).dump());
  EXPECT_EQ(registry->debug_summary().dump(), ordered_json::array({expected}).dump());

  const auto saved = saved_on_disk();
  ASSERT_EQ(saved.size(), 1u);
  // The saved record holds the trimmed name, the command, the args, the env and a final false.
  const storage::SavedMcp wanted{id, "node", "node", request.args, request.env, false};
  EXPECT_EQ(saved[0], wanted);
}

TEST_F(McpRegistryTest, EmptyCommandIsRefusedAndStartsNothing) {
  for (const std::string& command :
       {std::string(""), std::string("   "), std::string(" \t\u00a0"), std::string("node\0x", 6)}) {
    SCOPED_TRACE(command);
    auto view = registry->mcp_connect(McpConnectRequest{"name", command, {}, {}});
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(), (common::AppError{"COMMAND_FAILED", "MCP command is empty."}));
  }
  EXPECT_TRUE(registry->mcp_list()->empty());
  // No settings file was created, so a refused connect writes nothing to disk.
  EXPECT_FALSE(std::filesystem::exists(storage->settings_path()));
}

TEST_F(McpRegistryTest, FailedConnectSavesNothing) {
  // With --reject-init the connect fails with the rejected-initialization message; the stub's
  // process must then be gone and nothing listed.
  auto view = registry->mcp_connect(stub("a", {"--reject-init"}));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message, "MCP server rejected initialization.");
  EXPECT_TRUE(process_gone(pid_of("a")));
  EXPECT_TRUE(registry->mcp_list()->empty());
}

TEST_F(McpRegistryTest, StartTwiceStartsOneProcess) {
  const auto id = connect(stub("a"));
  ASSERT_FALSE(id.empty());
  const pid_t first = pid_of("a");
  ASSERT_TRUE(registry->mcp_disconnect(id));
  EXPECT_TRUE(process_gone(first));

  // After a disconnect the saved view has status saved, running false, a null message and no
  // tools.
  const auto listed = (*registry->mcp_list())[0];
  EXPECT_EQ(listed["status"], "saved");
  EXPECT_EQ(listed["running"], false);
  EXPECT_TRUE(listed["message"].is_null());
  EXPECT_TRUE(listed["tools"].empty());

  // Removing the pid file lets pid_of read only the pid the restarted process writes.
  std::filesystem::remove(tmp / "a.pid");
  auto started = registry->mcp_start(id);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["status"], "connected");
  const pid_t second = pid_of("a");
  auto again = registry->mcp_start(id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), started->dump());
  // One process per start that was needed: the connect and the first start.
  EXPECT_EQ(recorded("a", "\"initialize\""), 2u);
  EXPECT_FALSE(process_gone(second));

  // An id that is not in the saved list is refused as not saved.
  auto unknown = registry->mcp_start("not-saved");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (common::AppError{"COMMAND_FAILED", "MCP server is not saved."}));
}

TEST_F(McpRegistryTest, ToolCallsNeedConfirmationAndRefuseDestructiveArguments) {
  const auto id = connect(stub("a"));
  ASSERT_FALSE(id.empty());
  struct Case {
    const char* name;
    json arguments;
    bool confirmed;
    bool acknowledged;
    common::AppError error;
  };
  // Confirmation is checked before danger. In the nested case the reported text comes from key a
  // rather than b, and from y inside it, so keys are searched in sorted order, depth first.
  // Non-string array items are passed over.
  const Case kCases[] = {
      {"not confirmed",
       json::object(),
       false,
       false,
       {"PERMISSION_DENIED", "Tool calls require explicit confirmation."}},
      {"not confirmed outranks danger",
       {{"cmd", "rm -rf /"}},
       false,
       true,
       {"PERMISSION_DENIED", "Tool calls require explicit confirmation."}},
      {"delete of the root",
       {{"cmd", "rm -rf /"}},
       true,
       false,
       {"NEEDS_CONFIRM", "This tool call includes a destructive command: rm -rf /"}},
      {"first in key order, depth first",
       json::parse(R"({"b": ["ls", "sudo rm -rf /"], "a": {"z": 1, "y": ["rm -fr ~"]}})"),
       true,
       false,
       {"NEEDS_CONFIRM", "This tool call includes a destructive command: rm -fr ~"}},
      {"inside an array",
       json::parse(R"([1, null, true, ["shutdown -h now"]])"),
       true,
       false,
       {"NEEDS_CONFIRM", "This tool call includes a destructive command: shutdown -h now"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto reply = call(id, "echo", c.arguments, c.confirmed, c.acknowledged);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
  }
  // Nothing refused reached the server.
  EXPECT_EQ(recorded("a", "tools/call"), 0u);

  // Keys are not tested, and an acknowledged danger is sent.
  auto harmless = call(id, "echo", {{"rm -rf /", "ls"}});
  ASSERT_TRUE(harmless);
  auto acknowledged = call(id, "echo", {{"cmd", "rm -rf /"}}, true, true);
  ASSERT_TRUE(acknowledged);
  EXPECT_EQ(acknowledged->dump(), R"({"content":[{"type":"text","text":"{\"cmd\":\"rm -rf /\"}"}],"isError":false})");
  // Both allowed calls reached the stub.
  EXPECT_EQ(recorded("a", "tools/call"), 2u);
}

TEST_F(McpRegistryTest, ToolCallRepliesFollowTheServersAnswer) {
  const auto id = connect(stub("a"));
  ASSERT_FALSE(id.empty());
  // The server's own error text becomes the COMMAND_FAILED message.
  auto failed = call(id, "fail", json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (common::AppError{"COMMAND_FAILED", "tool exploded"}));
  auto plain = call(id, "fail_plain", json::object());
  ASSERT_FALSE(plain);
  // When the server gives no message, the generic text is used.
  EXPECT_EQ(plain.error(), (common::AppError{"COMMAND_FAILED", "MCP tool failed."}));
  auto empty = call(id, "empty", json::object());
  ASSERT_TRUE(empty);
  // A tool that answers with nothing yields a JSON null, not an error.
  EXPECT_TRUE(empty->is_null());

  auto not_live = call("no-such-server", "echo", json::object());
  ASSERT_FALSE(not_live);
  EXPECT_EQ(not_live.error(), (common::AppError{"COMMAND_FAILED", "MCP server is not connected."}));
}

TEST_F(McpRegistryTest, DeadServerStaysListedUntilDisconnected) {
  // The stub exits after the tools list, writing config missing to stderr first.
  const auto id = connect(stub("a", {"--exit-after-list", "--after-list-stderr", "config missing"}));
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] {
    const auto view = (*registry->mcp_list())[0];
    // The exited server is shown as disconnected, with its stderr text as the message.
    return view["status"] == "disconnected" && view["message"] == "config missing";
  }));
  // running stays true after the exit, until the server is disconnected.
  EXPECT_EQ((*registry->mcp_list())[0]["running"], true);
  ASSERT_TRUE(eventually([&] { return testing::process_ended(pid_of("a")); }));
  auto reply = call(id, "echo", json::object());
  ASSERT_FALSE(reply);
  // The call fails on the write to the exited process rather than with the not-connected error.
  EXPECT_EQ(reply.error(), (common::AppError{"COMMAND_FAILED", "Could not write to the MCP server."}));

  ASSERT_TRUE(registry->mcp_disconnect(id));
  EXPECT_TRUE(process_gone(pid_of("a")));
  EXPECT_EQ((*registry->mcp_list())[0]["status"], "saved");
  // Not live any more: not an error.
  EXPECT_TRUE(registry->mcp_disconnect(id)->is_null());
}

TEST_F(McpRegistryTest, AWaitingCallHoldsNoLockOtherCommandsNeed) {
  const auto id = connect(stub("a"));
  ASSERT_FALSE(id.empty());
  // The hang call runs on its own thread and is left waiting for its answer.
  auto waiting = std::async(std::launch::async, [&] { return call(id, "hang", json::object()); });
  // One recorded hang line shows the request reached the stub before the other commands are tried.
  ASSERT_TRUE(eventually([&] { return recorded("a", "hang") == 1; }));

  // While the call waits for its answer, the other commands run.
  EXPECT_EQ(registry->mcp_list()->size(), 1u);
  const auto other = connect(stub("b"));
  ASSERT_FALSE(other.empty());
  EXPECT_TRUE(call(other, "echo", json::object()));
  // A zero-length wait that times out shows the call is still pending after the other commands
  // returned.
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);

  // Disconnecting the server ends the wait at once.
  ASSERT_TRUE(registry->mcp_disconnect(id));
  // The 60-second bound only keeps a broken run from waiting forever. The disconnect is expected
  // to end the call with the not-connected error.
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  auto reply = waiting.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (common::AppError{"COMMAND_FAILED", "MCP server is not connected."}));
}

TEST_F(McpRegistryTest, ForgetStopsAndRemovesTheSavedServer) {
  const auto kept = connect(stub("a"));
  const auto forgotten = connect(stub("b"));
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(forgotten.empty());
  auto reply = registry->mcp_forget(forgotten);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
  EXPECT_TRUE(process_gone(pid_of("b")));
  // Only the forgotten server's process stops; the other keeps running.
  EXPECT_FALSE(process_gone(pid_of("a")));
  const auto saved = saved_on_disk();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, kept);

  // An id that is not saved still rewrites the file.
  std::filesystem::remove(storage->settings_path());
  EXPECT_TRUE(registry->mcp_forget("never-saved")->is_null());
  EXPECT_EQ(saved_on_disk().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(storage->settings_path()));
}

// Remove (or Disconnect) pressed while the server's start is in its handshake
// stops that server: nothing runs on unlisted and unstoppable.
TEST_F(McpRegistryTest, RemoveOrDisconnectDuringTheHandshakeStopsTheStartingServer) {
  enum class Press { kForget, kDisconnect };
  for (const Press press : {Press::kForget, Press::kDisconnect}) {
    const std::string tag = press == Press::kForget ? "forget" : "disconnect";
    SCOPED_TRACE(tag);
    // The server answers each request after a second and a half.
    const auto id = connect(stub(tag, {"--delay", "1500"}));
    ASSERT_FALSE(id.empty());
    // The connect's process is disconnected and its pid file removed, so the start below launches
    // a fresh process and pid_of reads that process's pid.
    ASSERT_TRUE(registry->mcp_disconnect(id));
    std::filesystem::remove(tmp / (tag + ".pid"));

    auto starting = std::async(std::launch::async, [&] { return registry->mcp_start(id); });
    // Two initialize lines mean the restarted process has its handshake request. The stub's delay
    // keeps the start inside the handshake.
    ASSERT_TRUE(eventually([&] { return recorded(tag, "\"initialize\"") == 2; }));
    const pid_t pid = pid_of(tag);
    ASSERT_GT(pid, 0);
    const auto listed = (*registry->mcp_list())[0];
    // Mid-handshake the view shows connecting, with running true.
    EXPECT_EQ(listed["status"], "connecting");
    EXPECT_EQ(listed["running"], true);

    ASSERT_TRUE(press == Press::kForget ? registry->mcp_forget(id) : registry->mcp_disconnect(id));
    EXPECT_TRUE(process_gone(pid));
    ASSERT_EQ(starting.wait_for(60s), std::future_status::ready);
    auto started = starting.get();
    ASSERT_FALSE(started);
    // The pending start returns the stopped error instead of a connected view.
    EXPECT_EQ(started.error(),
              (common::AppError{"COMMAND_FAILED", "MCP server was stopped before it finished starting."}));
    const auto views = *registry->mcp_list();
    // Forget leaves nothing listed. Disconnect leaves the entry saved, which is then forgotten so
    // the registry ends empty.
    if (press == Press::kForget) {
      EXPECT_TRUE(views.empty()) << views.dump();
    } else {
      ASSERT_EQ(views.size(), 1u);
      EXPECT_EQ(views[0]["status"], "saved");
      ASSERT_TRUE(registry->mcp_forget(id));
    }
  }
}

// A server added from the form and still in its first handshake is not saved
// yet, but it is listed and Remove (or Disconnect) stops it: it is then never
// saved.
TEST_F(McpRegistryTest, RemoveOrDisconnectStopsANewServerInItsFirstHandshake) {
  for (const std::string press : {"forget", "disconnect"}) {
    SCOPED_TRACE(press);
    // The connect runs on its own thread, since the stub's delay holds it in its first handshake.
    auto adding = std::async(std::launch::async, [&] {
      return registry->mcp_connect(stub(press, {"--delay", "1500"}, "slow"));
    });
    ASSERT_TRUE(eventually([&] { return recorded(press, "\"initialize\"") == 1; }));
    const pid_t pid = pid_of(press);
    ASSERT_GT(pid, 0);
    const auto views = *registry->mcp_list();
    // The server is listed before it is saved. Its id can only be read from the list, because the
    // connect has not returned yet.
    ASSERT_EQ(views.size(), 1u) << views.dump();
    EXPECT_EQ(views[0]["name"], "slow");
    EXPECT_EQ(views[0]["status"], "connecting");
    EXPECT_EQ(views[0]["running"], true);
    const auto id = views[0]["id"].get<std::string>();

    ASSERT_TRUE(press == "forget" ? registry->mcp_forget(id) : registry->mcp_disconnect(id));
    EXPECT_TRUE(process_gone(pid));
    ASSERT_EQ(adding.wait_for(60s), std::future_status::ready);
    auto added = adding.get();
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(),
              (common::AppError{"COMMAND_FAILED", "MCP server was stopped before it finished starting."}));
    // Neither the list nor the file keeps the server, and the next pass relies on the list being
    // empty.
    EXPECT_TRUE(registry->mcp_list()->empty());
    EXPECT_TRUE(saved_on_disk().empty());
  }
}

TEST_F(McpRegistryTest, ShutdownReapsEveryServer) {
  const auto first = connect(stub("a"));
  const auto second = connect(stub("b", {"--grandchild", "group"}));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const pid_t a = pid_of("a");
  const pid_t b = pid_of("b");

  // One more in the middle of its handshake: the server answers slowly.
  auto starting = std::async(std::launch::async, [&] {
    // A delay of 600000 ms keeps this connect in its handshake far beyond the test, so only
    // shutdown can end it.
    return registry->mcp_connect(stub("c", {"--delay", "600000"}));
  });
  ASSERT_TRUE(eventually([&] { return recorded("c", "\"initialize\"") == 1; }));

  registry->shutdown();
  EXPECT_TRUE(process_gone(a));
  EXPECT_TRUE(process_gone(b));
  ASSERT_EQ(starting.wait_for(60s), std::future_status::ready);
  auto late = starting.get();
  ASSERT_FALSE(late);
  // The interrupted connect reports that initialization did not complete.
  EXPECT_EQ(late.error().message, "MCP server did not complete initialization.");
  EXPECT_TRUE(process_gone(pid_of("c")));

  const auto views = registry->mcp_list();
  ASSERT_TRUE(views);
  // After shutdown every remaining entry reads saved.
  for (const auto& view : *views) EXPECT_EQ(view["status"], "saved");
  // Nothing starts after the exit began.
  std::filesystem::remove(tmp / "a.pid");
  auto restarted = registry->mcp_start(first);
  ASSERT_FALSE(restarted);
  // No pid file appeared, so no process was launched.
  EXPECT_FALSE(std::filesystem::exists(tmp / "a.pid"));
}

TEST(McpRequestReaders, ObjectOrArrayInFieldOrder) {
  // An unknown key such as extra is ignored, and env defaults to empty.
  auto connect = read_mcp_connect_request(json::parse(R"({"name":"n","command":"c","args":["x"],"extra":1})"));
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->name, "n");
  EXPECT_EQ(connect->args, std::vector<std::string>{"x"});
  EXPECT_TRUE(connect->env.empty());
  // The array form is name, command, args, env.
  auto as_array = read_mcp_connect_request(json::parse(R"(["n","c",[],{"K":"V"}])"));
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->env, (std::map<std::string, std::string>{{"K", "V"}}));

  // arguments may be null but must be present. acknowledged_danger defaults to false.
  auto call = read_mcp_call_request(json::parse(R"({"id":"i","name":"t","arguments":null,"confirmed":true})"));
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->arguments.is_null());
  EXPECT_TRUE(call->confirmed);
  EXPECT_FALSE(call->acknowledged_danger);
  // The array form of a call is id, name, arguments, confirmed, acknowledged danger.
  auto call_array = read_mcp_call_request(json::parse(R"(["i","t",{"a":1},false,true])"));
  ASSERT_TRUE(call_array);
  EXPECT_EQ(call_array->arguments, json::parse(R"({"a":1})"));
  EXPECT_TRUE(call_array->acknowledged_danger);

  struct Case {
    const char* text;
    const char* error;
  };
  // A null env is a type error, not a missing field. A two-element array fails on its length, and
  // a bare string matches neither form.
  const Case kConnectErrors[] = {
      {R"({"command":"c","args":[]})", "missing field `name`"},
      {R"({"name":"n","command":"c","args":["x",1]})", "invalid type for field `args`: expected an array of strings"},
      {R"({"name":"n","command":"c","args":[],"env":{"K":1}})",
       "invalid type for field `env`: expected an object of strings"},
      {R"({"name":"n","command":"c","args":[],"env":null})",
       "invalid type for field `env`: expected an object of strings"},
      {R"(["n","c"])", "invalid length 2, expected 3 to 4 elements"},
      {R"("text")", "invalid type: expected an object or an array"},
  };
  for (const auto& c : kConnectErrors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_mcp_connect_request(json::parse(c.text)).error().message, c.error);
  }
  const Case kCallErrors[] = {
      {R"({"id":"i","name":"t","confirmed":true})", "missing field `arguments`"},
      {R"({"id":"i","name":"t","arguments":{},"confirmed":"yes"})",
       "invalid type for field `confirmed`: expected a boolean"},
      {R"({"id":"i","name":"t","arguments":{},"confirmed":true,"acknowledgedDanger":1})",
       "invalid type for field `acknowledgedDanger`: expected a boolean"},
  };
  for (const auto& c : kCallErrors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_mcp_call_request(json::parse(c.text)).error().message, c.error);
  }
}

TEST(FindDestructiveArgument, SearchesTextsDepthFirstByKey) {
  struct Case {
    const char* arguments;
    std::optional<std::string> found;
  };
  // A bare string is searched, but a key is not. Of keys b and a, the value under a is reported.
  // In the nested array, the text inside the object comes before the trailing one. A recursive
  // delete of a relative path is not reported.
  const Case kCases[] = {
      {R"(null)", std::nullopt},
      {R"("rm -rf /")", "rm -rf /"},
      {R"({"rm -rf /": 1})", std::nullopt},
      {R"({"b": "rm -rf /", "a": "dd if=/dev/zero of=/dev/sda"})", "dd if=/dev/zero of=/dev/sda"},
      {R"([["ls"], {"x": [0, "rm -rf ~"]}, "rm -rf /"])", "rm -rf ~"},
      {R"({"cmd": "rm -rf ./build"})", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(find_destructive_argument(json::parse(c.arguments)), c.found);
  }
}

}  // namespace
}  // namespace velmora::commands
