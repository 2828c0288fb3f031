// The command bodies against a real desktop state: terminals with real shells,
// settings on disk, the AI control tables and the information commands.
#include <span>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "control/status.hpp"
#include "commands/desktop_fixture.hpp"
#include "control/gate.hpp"
#include "platform/shell_children.hpp"

namespace velmora::commands {
namespace {

using common::json;
using testing::DesktopFixture;
using velmora::testing::read_file;

// Each fixture subclass is empty and only groups tests, so every test gets a fresh DesktopFixture
// with its own home directory, settings file and event log.
class TerminalCommands : public DesktopFixture {};

TEST_F(TerminalCommands, CreateSavesTheWorkspaceAndWriteReachesTheShell) {
  // terminal_create takes its fields under a "request" key and replies with the new terminal's
  // info; the id from that reply is what every later command addresses.
  const auto info = value("terminal_create", {{"request", {{"title", "one"}, {"cwd", home.path().string()}}}});
  const std::string id = info["id"];
  EXPECT_EQ(info["title"], "one");
  EXPECT_EQ(info["running"], true);
  // Reading settings.json right after the create, with no other command in between, shows that
  // saving the workspace record is part of creation itself.
  const auto saved = json::parse(read_file(settings_path()));
  ASSERT_EQ(saved["workspaces"].size(), 1u);
  EXPECT_EQ(saved["workspaces"][0]["id"], id);
  EXPECT_EQ(saved["workspaces"][0]["cwd"], home.path().string());
  EXPECT_TRUE(payloads("control-event", "workspace").empty()) << "the page adds the tile from the reply";

  // The shell arithmetic $((6*7)) means the text "desk42" can only come from the shell's output,
  // never from the echoed input "desk$((6*7))", so finding it proves the shell ran the line.
  EXPECT_EQ(value("terminal_write", {{"id", id}, {"data", "echo desk$((6*7))\n"}}),
            json::parse(R"({"written":true,"confirmation":null})"));
  // Output arrives as many "output" events whose data can split the text anywhere, so the chunks
  // are joined before searching; wait_until retries every 20 ms for up to 30 seconds.
  EXPECT_TRUE(wait_until([&] {
    std::string text;
    for (const auto& p : payloads("terminal-event", "output")) text += p["data"].get<std::string>();
    return text.find("desk42") != std::string::npos;
  }));
  const auto listed = value("terminal_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  const auto snapshot = value("terminal_snapshot", {{"id", id}});
  EXPECT_EQ(snapshot["info"]["id"], id);
  // Only the type of seq is checked, since its value depends on how much output the shell has
  // produced so far.
  EXPECT_TRUE(snapshot["seq"].is_number_unsigned());
}

TEST_F(TerminalCommands, ArgumentErrorsStopBeforeTheCommandRuns) {
  const auto info = value("terminal_create", {{"request", json::object()}});
  struct Case {
    const char* command;
    json args;
  };
  // Each case breaks one rule: 70000 is above the 65535 a u16 can hold, the second resize has no
  // rows, data is a number instead of text, close has no force flag, create has no request, debug
  // is text instead of a flag, and allow is the string "true" instead of a boolean.
  const Case kCases[] = {
      {"terminal_resize", {{"id", info["id"]}, {"cols", 70000}, {"rows", 24}}},
      {"terminal_resize", {{"id", info["id"]}, {"cols", 80}}},
      {"terminal_write", {{"id", info["id"]}, {"data", 5}}},
      {"terminal_close", {{"id", info["id"]}}},
      {"terminal_create", json::object()},
      {"settings_update", {{"patch", {{"debug", "yes"}}}}},
      {"ai_confirm", {{"id", "x"}, {"allow", "true"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.dump());
    const auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(json::parse(reply.json)["code"], "INVALID_ARGUMENT");
  }
  // Had the close case run, the list would be empty; one terminal still listed shows that the
  // argument check refused the call before the command body ran.
  EXPECT_EQ(value("terminal_list").size(), 1u);
  // A 1 by 1 size is in range, so the same terminal accepts a valid resize and the reply is null.
  EXPECT_EQ(value("terminal_resize", {{"id", info["id"]}, {"cols", 1}, {"rows", 1}}), nullptr);
}

TEST_F(TerminalCommands, CreateRefusesANameTheGridCannotShow) {
  struct Case {
    std::string title;
    const char* message;
  };
  // A name fails when it is empty or holds only whitespace; 201 characters is one past the 200
  // that the end of this test shows is accepted.
  const Case kCases[] = {
      {"", "A workspace name needs at least one visible character."},
      {" \t ", "A workspace name needs at least one visible character."},
      {std::string(201, 'n'), "A workspace name fits on one line: at most 200 characters."},
  };
  const char* kControls =
      "A workspace name is shown as typed, so it cannot hold control characters such as Escape, "
      "Tab or a line break.";
  // Each title holds one control character: ESC, tab, line feed, carriage return, DEL, a two-byte
  // C1 control, and a NUL that the explicit length of 5 keeps in the string; the C1 literal is
  // split so that the hex escape does not swallow the "2" that follows it.
  const Case kControlCases[] = {
      {"\x1b[31mred", kControls},
      {"tab\there", kControls},
      {"two\nlines", kControls},
      {"cr\rname", kControls},
      {"del\x7f", kControls},
      {"c1 \xc2\x9b"
       "2J",
       kControls},
      {std::string("nul\0x", 5), kControls},
  };
  // Both tables run through one loop as spans, and the whole error object is compared, so the
  // exact message text is part of what is checked.
  for (const std::span<const Case> cases : {std::span<const Case>(kCases), std::span<const Case>(kControlCases)}) {
    for (const auto& c : cases) {
      // Only the first 20 characters go into the trace, which keeps the 201-character case
      // readable.
      SCOPED_TRACE(c.title.substr(0, 20));
      const auto reply = call("terminal_create", {{"request", {{"title", c.title}, {"cwd", home.path().string()}}}});
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(json::parse(reply.json), (json{{"code", "INVALID_ARGUMENT"}, {"message", c.message}}));
    }
  }
  // No refused name leaves a terminal behind.
  EXPECT_TRUE(value("terminal_list").empty());
  // Letters beyond ASCII are not controls.
  EXPECT_EQ(value("terminal_create", {{"request", {{"title", "caf\u00e9 \u00a0\u2014 \u65e5\u672c"}}}})["title"],
            "caf\u00e9 \u00a0\u2014 \u65e5\u672c");
  // Exactly 200 characters is the longest name accepted, the boundary just below the refused
  // 201-character case.
  EXPECT_EQ(value("terminal_create", {{"request", {{"title", std::string(200, 'n')}}}})["title"],
            std::string(200, 'n'));
}

// Workspaces saved before names were checked still come back as they were.
TEST_F(TerminalCommands, RestoreKeepsASavedNameThatANewWorkspaceCouldNotHave) {
  // An empty title and a 300-character title both break the rules that apply to new names.
  for (const std::string& title : {std::string(), std::string(300, 'n')}) {
    SCOPED_TRACE(title.size());
    const std::string id = title.empty() ? "ws_empty001" : "ws_long0001";
    // The record is written straight into storage without passing the name checks, so it holds a
    // name the create command would refuse.
    ASSERT_TRUE(storage::upsert_saved_workspace(*state->storage, {.id = id, .title = title, .created_at = 1}));
    // Creating with the saved id and that same title restores the record, and the title comes back
    // unchanged.
    EXPECT_EQ(value("terminal_create", {{"request", {{"id", id}, {"title", title}}}})["title"], title);
    // Another name under a saved id is a new name, and is checked.
    EXPECT_FALSE(call("terminal_create", {{"request", {{"id", id + "x"}, {"title", title}}}}).ok);
  }
}

// Every id here was never created and every argument is well formed, so all four commands must
// fail with NOT_FOUND rather than INVALID_ARGUMENT.
TEST_F(TerminalCommands, UnknownTerminalRepliesNotFound) {
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, json>>{{"terminal_write", {{"id", "nope"}, {"data", "x"}}},
                                                 {"terminal_snapshot", {{"id", "nope"}}},
                                                 {"terminal_set_cwd", {{"id", "nope"}, {"cwd", "/"}}},
                                                 {"terminal_restart", {{"id", "nope"}}}}) {
    SCOPED_TRACE(name);
    const auto reply = call(name, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(json::parse(reply.json)["code"], "NOT_FOUND");
  }
}

TEST_F(TerminalCommands, SetCwdRecordsEvenAPathThatDoesNotExist) {
  const auto info = value("terminal_create", {{"request", {{"cwd", home.path().string()}}}});
  const std::string id = info["id"];
  // The shell's first prompt reports its directory; a report arriving after a
  // set would move the window's directory back.
  auto session = terminal::find_terminal(*state->terminals, id);
  ASSERT_TRUE(session.has_value());
  // prompt_ever turns true once the shell has shown a prompt; waiting for it puts the shell's own
  // directory report before the set below.
  ASSERT_TRUE(wait_until([&] { return (*session)->input_state().prompt_ever; }));
  const std::string missing = (home.path() / "gone").string();
  // The path that does not exist is saved to settings, but the live info keeps the home directory,
  // so here the snapshot and the file differ.
  EXPECT_EQ(value("terminal_set_cwd", {{"id", id}, {"cwd", missing}}), nullptr);
  EXPECT_EQ(value("terminal_snapshot", {{"id", id}})["info"]["cwd"], home.path().string());
  EXPECT_EQ(json::parse(read_file(settings_path()))["workspaces"][0]["cwd"], missing);

  // Unlike the missing path, this one changes the live directory as well as the saved record.
  const std::string other = (home.path() / "data").string();
  EXPECT_EQ(value("terminal_set_cwd", {{"id", id}, {"cwd", other}}), nullptr);
  EXPECT_EQ(value("terminal_snapshot", {{"id", id}})["info"]["cwd"], other);
  EXPECT_EQ(json::parse(read_file(settings_path()))["workspaces"][0]["cwd"], other);
}

TEST_F(TerminalCommands, CloseOfABusyShellNeedsForceAndKeepsTheSavedRecord) {
  const auto info = value("terminal_create", {{"request", json::object()}});
  const std::string id = info["id"];
  // sleep 60 gives the shell a child process that outlives every check in this test.
  ASSERT_TRUE(value("terminal_write", {{"id", id}, {"data", "sleep 60\n"}})["written"]);
  // Asked before the shell has started its child, the close would end an idle terminal.
  ASSERT_TRUE(info["pid"].is_number());
  // The pid from the create reply is the shell's own, so polling it for children shows when sleep
  // has started.
  const auto shell = info["pid"].get<pid_t>();
  ASSERT_TRUE(wait_until([&] { return platform::has_child_processes(shell); }));
  // With force false, a shell that has a child makes the close fail with NEEDS_CONFIRM, and the
  // saved record stays in the file.
  const CommandReply busy = call("terminal_close", {{"id", id}, {"force", false}});
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.json, R"({"code":"NEEDS_CONFIRM","message":"Terminal process is still running. Close workspace?"})");
  EXPECT_EQ(json::parse(read_file(settings_path()))["workspaces"].size(), 1u);

  // With force true the busy terminal closes; only then is the record removed from settings and
  // the terminal from the list.
  EXPECT_EQ(value("terminal_close", {{"id", id}, {"force", true}}), nullptr);
  EXPECT_TRUE(json::parse(read_file(settings_path()))["workspaces"].empty());
  EXPECT_TRUE(value("terminal_list").empty());
}

TEST_F(TerminalCommands, RestartKeepsTheIdAndSavesTheRecordAgain) {
  const auto info = value("terminal_create", {{"request", {{"title", "r"}}}});
  const auto restarted = value("terminal_restart", {{"id", info["id"]}});
  EXPECT_EQ(restarted["id"], info["id"]);
  EXPECT_EQ(restarted["running"], true);
  // A restart starts a new shell process under the same id, so the pid changes while the id and
  // the single saved record stay the same.
  EXPECT_NE(restarted["pid"], info["pid"]);
  EXPECT_EQ(json::parse(read_file(settings_path()))["workspaces"].size(), 1u);
}

class SettingsCommands : public DesktopFixture {};

TEST_F(SettingsCommands, UpdateSavesRepliesAndDrivesTheControlState) {
  // The patch mixes a plain stored value (theme), a font size that gets clamped, and two AI values
  // that must also reach the live control state.
  const auto reply =
      value("settings_update",
            {{"patch", {{"theme", "light"}, {"aiPermission", "full-control"}, {"aiMcp", false}, {"fontSize", 8}}}});
  EXPECT_EQ(reply["theme"], "light");
  // 8 is below the smallest size, so 10 is stored; the SettingsPatchRules cases trace the same
  // clamp.
  EXPECT_EQ(reply["fontSize"], 10);
  EXPECT_EQ(reply["aiMcp"], false);
  EXPECT_EQ(control::current_permission(*state->control), storage::PermissionLevel::kFullControl);
  EXPECT_FALSE(state->control->mcp_enabled.load());
  // The whole patch posts a single status event, even though two control values changed.
  EXPECT_EQ(payloads("control-event", "status").size(), 1u);
  // The reply, the file on disk and settings_get all hold the same settings object.
  EXPECT_EQ(json::parse(read_file(settings_path())), reply);
  EXPECT_EQ(value("settings_get"), reply);

  // Keys in settings.json order, compact.
  const auto raw = call("settings_get").json;
  // rfind from position 0 checks that the raw reply starts with this prefix, which pins both the
  // key order and the compact form with no spaces.
  EXPECT_EQ(raw.rfind(R"({"theme":"light","debug":false,"fontSize":10,)", 0), 0u) << raw;
}

TEST_F(SettingsCommands, SwitchingMcpOffEndsTheConnectedSessionsAndOnKeepsThem) {
  // Both sessions are opened directly on the control state while MCP is still on from the default
  // settings.
  const auto first = control::open_ai_session(*state->control, "Claude");
  (void)control::open_ai_session(*state->control, "Codex");
  // Turning MCP on while it is already on must end no session.
  value("settings_update", {{"patch", {{"aiMcp", true}}}});
  EXPECT_EQ(control::list_ai_sessions(*state->control).size(), 2u) << "switching on ends nothing";
  // A workspace lock held by the first session shows that switching MCP off also releases the
  // locks its sessions hold.
  state->control->workspace_locks.with_locked([&](auto& locks) { locks["ws_held"] = first; });

  value("settings_update", {{"patch", {{"aiMcp", false}}}});
  EXPECT_TRUE(control::list_ai_sessions(*state->control).empty());
  EXPECT_TRUE(value("ai_status")["clients"].empty());
  EXPECT_TRUE(state->control->workspace_locks.with_locked([](auto& locks) { return locks.empty(); }));
  EXPECT_FALSE(state->control->emergency_stop.load()) << "the switch is not the emergency stop";
}

TEST_F(SettingsCommands, AnIgnoredPermissionLabelStillResetsTheLevelFromTheStoredOne) {
  // Only the live level is set to read-only; the stored label is still "confirm", as the reply
  // below shows.
  control::set_permission(*state->control, storage::PermissionLevel::kReadOnly);
  // "readonly" is not an accepted label, so the stored label stays, but the live level is still
  // rebuilt from it and goes from read-only back to confirm.
  const auto reply = value("settings_update", {{"patch", {{"aiPermission", "readonly"}}}});
  EXPECT_EQ(reply["aiPermission"], "confirm");
  EXPECT_EQ(control::current_permission(*state->control), storage::PermissionLevel::kConfirm);
  // The live level changed, yet no status event is posted.
  EXPECT_TRUE(payloads("control-event", "status").empty());
}

// The file does not exist at first; an empty patch still writes it with the full current settings.
TEST_F(SettingsCommands, EmptyPatchRewritesTheFile) {
  ASSERT_FALSE(std::filesystem::exists(settings_path()));
  const auto reply = value("settings_update", {{"patch", json::object()}});
  EXPECT_EQ(json::parse(read_file(settings_path())), reply);
}

TEST_F(SettingsCommands, FailedSaveRepliesStorageErrorAndLeavesTheLiveStateAlone) {
  // A directory where the file should be: the replacing rename fails, even for root.
  std::filesystem::create_directories(settings_path() / "blocker");
  // Two AI values change here, so the test can show that neither one reaches the live control
  // state when the save fails.
  const auto reply = call("settings_update", {{"patch", {{"aiPermission", "safe"}, {"aiMcp", false}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(json::parse(reply.json)["code"], "STORAGE_ERROR");
  EXPECT_TRUE(state->control->mcp_enabled.load());
  EXPECT_EQ(control::current_permission(*state->control), storage::PermissionLevel::kConfirm);
  // settings_get shows the new label while the control state keeps the old level and MCP stays on.
  EXPECT_EQ(value("settings_get")["aiPermission"], "safe") << "the change stays in memory";
}

class ControlCommands : public DesktopFixture {};

TEST_F(ControlCommands, ConfirmAnswersAPendingCallAndIgnoresUnknownIds) {
  // An id with no pending call is not an error; the reply is null.
  EXPECT_EQ(value("ai_confirm", {{"id", "confirm_unknown"}, {"allow", true}}), nullptr);
  // The sender is stored in pending_confirmations under "confirm_1", and the test keeps the
  // receiver to see what ai_confirm delivers.
  auto [sender, receiver] = control::make_confirmation_channel();
  state->control->pending_confirmations.with_locked(
      [&](auto& pending) { pending.emplace("confirm_1", std::move(sender)); });
  EXPECT_EQ(value("ai_confirm", {{"id", "confirm_1"}, {"allow", true}}), nullptr);
  // Within five seconds the receiver gets true, the allow value that ai_confirm sent.
  EXPECT_EQ(receiver.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)), true);
  // A second answer to the same id still replies null rather than failing.
  EXPECT_EQ(value("ai_confirm", {{"id", "confirm_1"}, {"allow", false}}), nullptr);
}

TEST_F(ControlCommands, EmergencyStopAndResume) {
  EXPECT_EQ(value("ai_emergency_stop"), nullptr);
  EXPECT_TRUE(state->control->emergency_stop.load());
  // The count is taken after the stop, so only the resume's status event is measured.
  const auto before = payloads("control-event", "status").size();
  EXPECT_EQ(value("ai_resume_control"), nullptr);
  EXPECT_FALSE(state->control->emergency_stop.load());
  const auto statuses = payloads("control-event", "status");
  ASSERT_EQ(statuses.size(), before + 1);
  // The status event carries only its type and no details.
  EXPECT_EQ(statuses.back(), json::parse(R"({"type":"status"})"));
  EXPECT_TRUE(value("ai_status").is_object());
}

// In a fresh state the activity list encodes as an empty JSON array.
TEST_F(ControlCommands, ActivityStartsEmpty) { EXPECT_EQ(call("ai_activity").json, "[]"); }

class InfoCommands : public DesktopFixture {
 protected:
  config::AppConfig config_for_test() override {
    auto config = DesktopFixture::config_for_test();
    // A secret of three spaces checks two things: that app_info does not echo it, and whether a
    // blank secret counts as set.
    config.client_secret = "   ";
    return config;
  }
};

TEST_F(InfoCommands, AppInfoDescribesTheProgramWithoutTheSecret) {
  const auto raw = call("app_info").json;
  // Finding no run of three spaces in the raw reply shows the secret was not copied into it.
  EXPECT_EQ(raw.find("   "), std::string::npos);
  const auto info = json::parse(raw);
  EXPECT_EQ(info["name"], "Velmora");
  EXPECT_EQ(info["version"], "0.1.0");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["arch"], std::string(control::build_arch_name()));
  EXPECT_EQ(info["mode"], "desktop");
  EXPECT_EQ(info["config"]["appId"], "");
  // app_info counts any non-empty secret as configured, while debug_info trims it first (see the
  // next test), so the two replies differ for this same blank secret.
  EXPECT_EQ(info["config"]["secretConfigured"], true) << "a blank secret is not empty";
  // 47821 is the port in the fixture's redirect_uri.
  EXPECT_EQ(info["config"]["callbackPort"], 47821);
  EXPECT_EQ(info["config"]["agentConfigured"], false);
  ASSERT_EQ(info["shortcuts"].size(), 7u);
  EXPECT_NE(raw.find(R"("shortcuts":[{"keys":"Ctrl+Shift+T","action":"New workspace"},)"), std::string::npos);
  // The raw prefix pins the order of the first four keys and the start of the compact encoding.
  EXPECT_EQ(raw.rfind(R"({"name":"Velmora","version":"0.1.0","platform":"linux","arch":)", 0), 0u);
}

TEST_F(InfoCommands, DebugInfoSummarisesTheDesktop) {
  const auto info = value("debug_info");
  EXPECT_EQ(info["version"], "0.1.0");
  // Nothing has refreshed the connection monitor, so its state is still CHECKING.
  EXPECT_EQ(info["connection"]["state"], "CHECKING");
  EXPECT_EQ(info["authSource"], "none");
  EXPECT_EQ(info["authenticated"], false);
  // This is the /bin/sh that the fixture puts in SHELL.
  EXPECT_EQ(info["shell"], "/bin/sh");
  EXPECT_EQ(info["terminals"], json::array());
  EXPECT_EQ(info["mcp"], json::array());
  EXPECT_EQ(info["secretConfigured"], false) << "credentials are trimmed here";
  const auto identity = value("host_identity");
  EXPECT_FALSE(identity["computerName"].get<std::string>().empty());
  // The snapshot is compared as raw text, which pins the key order and the null checkedAt of a
  // monitor that has not checked yet.
  EXPECT_EQ(
      call("connection_snapshot").json,
      R"({"state":"CHECKING","internet":"CHECKING","tavrin":"UNKNOWN","checkedAt":null,"detail":"Checking connectivity"})");
}

}  // namespace
}  // namespace velmora::commands
