// The workspace and terminal tools on real terminals, called through the executor.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "control/events.hpp"
#include "control/gate.hpp"
#include "storage/storage.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

using common::json;
using testing::wait_until;
namespace fs = std::filesystem;

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class WorkspaceToolsTest : public testing::WorkspaceTest {
 protected:
  std::vector<storage::SavedWorkspace> saved() { return storage::snapshot_settings(*state->storage).workspaces; }

  // The terminal's size as the shell sees it, "rows columns".
  std::string stty_size(const std::string& id) {
    const json result = run(id, "stty size");
    for (const auto& line : {std::string("24 80"), std::string("30 80"), std::string("40 120")}) {
      if (result["output"].get<std::string>().find(line) != std::string::npos) return line;
    }
    return result.dump();
  }
};

TEST_F(WorkspaceToolsTest, CreateStartsSavesOwnsAndFocuses) {
  const json created = call("velmora_workspace_create",
                            {{"name", "Build box"}, {"directory", home.root().string()}, {"shell", "/bin/bash"}});
  ASSERT_EQ(created["success"], true) << created.dump();
  EXPECT_EQ(keys_of(created), (std::vector<std::string>{"owner", "success", "workspace"}));
  EXPECT_EQ(created["owner"], "Claude");
  const json& info = created["workspace"];
  EXPECT_EQ(keys_of(info),
            (std::vector<std::string>{"createdAt", "cwd", "exitCode", "id", "pid", "running", "shell", "title"}));
  const std::string id = info["id"];
  EXPECT_TRUE(id.starts_with("ws_"));
  EXPECT_EQ(info["title"], "Build box");
  EXPECT_EQ(info["cwd"], home.root().string());
  EXPECT_EQ(info["shell"], "/bin/bash");
  EXPECT_EQ(info["running"], true);

  const auto records = saved();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (storage::SavedWorkspace{id, "Build box", home.root().string(), "/bin/bash",
                                                 info["createdAt"].get<std::uint64_t>()}));
  ASSERT_TRUE(recorder.wait_for<control_events::Workspace>(1));
  const auto events = recorder.of_kind<control_events::Workspace>();
  EXPECT_EQ(events[0].info.id, id);
  EXPECT_FALSE(events[0].focus) << "a new workspace is shown without taking the keyboard";

  const json status = call("velmora_workspace_status", {{"workspace_id", id}});
  EXPECT_EQ(status["owner"], "Claude");

  // The hidden name does the same; a title that is not a string is "Terminal".
  const json hidden = call("velmora_terminal_create", {{"name", 5}, {"cwd", home.root().string()}});
  ASSERT_EQ(hidden["success"], true) << hidden.dump();
  EXPECT_EQ(hidden["workspace"]["title"], "Terminal");
  EXPECT_EQ(hidden["workspace"]["cwd"], home.root().string());
  EXPECT_EQ(saved().size(), 2u);
}

TEST_F(WorkspaceToolsTest, CreateResizesOnlyWithBothCounts) {
  struct Case {
    const char* name;
    json size;
    const char* expected;
  };
  const Case kCases[] = {
      {"columns cut to 16 bits", {{"columns", 65616}, {"rows", 30}}, "30 80"},
      {"columns alone", {{"columns", 100}}, "24 80"},
      {"cols is not read here", {{"cols", 120}, {"rows", 40}}, "24 80"},
      {"a zero after cutting", {{"columns", 65536}, {"rows", 40}}, "24 80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string id = create_workspace("/bin/bash", c.size);
    EXPECT_EQ(stty_size(id), c.expected);
  }
}

TEST_F(WorkspaceToolsTest, ListStatusAndProcessList) {
  const std::string id = create_workspace();
  // A terminal the user opened on the desktop: no owner entry.
  terminal::CreateTerminalRequest request;
  request.cwd = home.root().string();
  const auto desktop = terminal::create_terminal(*state->terminals, request);
  ASSERT_TRUE(desktop.has_value());

  const json list = call("velmora_workspace_list");
  ASSERT_EQ(list["workspaces"].size(), 2u);
  const json processes = call("velmora_process_list")["processes"];
  ASSERT_EQ(processes.size(), 2u);
  for (const auto& process : processes) {
    EXPECT_EQ(keys_of(process), (std::vector<std::string>{"cwd", "pid", "running", "shell", "title", "workspace_id"}));
    EXPECT_TRUE(process["pid"].is_number_unsigned());
    EXPECT_EQ(process["running"], true);
  }

  const json user = call("velmora_terminal_status", {{"id", desktop->id}});
  EXPECT_EQ(user, (json{{"success", true},
                        {"workspace", json(terminal::terminal_info_to_json(desktop.value()))},
                        {"owner", "user"},
                        {"locked", false},
                        {"rows", 24},
                        {"columns", 80}}));

  // Status reports the opening size, whatever the terminal was resized to.
  EXPECT_EQ(call("velmora_terminal_resize", {{"workspace_id", id}, {"cols", 120}, {"rows", 40}}),
            (json{{"success", true}, {"columns", 120}, {"rows", 40}}));
  EXPECT_EQ(stty_size(id), "40 120");
  const json status = call("velmora_workspace_status", {{"workspace_id", "  " + id + "\t"}});
  EXPECT_EQ(status["rows"], 24);
  EXPECT_EQ(status["columns"], 80);
  EXPECT_EQ(status["workspace"]["id"], id);

  EXPECT_EQ(call("velmora_workspace_status", {{"workspace_id", "ws_missing"}}),
            (json{{"success", false}, {"code", "NOT_FOUND"}, {"message", "Terminal session not found."}}));
}

TEST_F(WorkspaceToolsTest, ResizeCountsAndDefaults) {
  const std::string id = create_workspace();
  struct Case {
    const char* name;
    json args;
    int columns;
    int rows;
  };
  const Case kCases[] = {
      {"raised by the terminal, reported as asked", {{"columns", 1}, {"rows", 0}}, 1, 0},
      {"defaults", json::object(), 80, 24},
      {"columns decide over cols", {{"columns", "wide"}, {"cols", 100}, {"rows", 30}}, 80, 30},
      {"low 16 bits", {{"cols", 65616}, {"rows", 65560}}, 80, 24},
      {"fractions are not counts", {{"columns", 90.5}, {"rows", -3}}, 80, 24},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json args = c.args;
    args["workspace_id"] = id;
    EXPECT_EQ(call("velmora_terminal_resize", args),
              (json{{"success", true}, {"columns", c.columns}, {"rows", c.rows}}));
  }
  EXPECT_EQ(call("velmora_terminal_resize", {{"workspace_id", "ws_missing"}})["code"], "NOT_FOUND");
}

TEST_F(WorkspaceToolsTest, LockUnlockAndCloseForgetTheWorkspace) {
  const std::string id = create_workspace();
  EXPECT_EQ(call("velmora_workspace_lock", {{"workspace_id", id}}), (json{{"success", true}, {"locked", id}}));
  EXPECT_EQ(state->workspace_locks.copy().at(id), "session_0000test");
  EXPECT_EQ(call("velmora_workspace_status", {{"workspace_id", id}})["locked"], true);
  // Another session cannot take it over, not even past the gate; the holder may lock it again.
  EXPECT_EQ(
      call("velmora_workspace_lock", {{"workspace_id", id}}, "session_other"),
      (json{
          {"success", false}, {"code", "WORKSPACE_BUSY"}, {"message", "Another AI session is using this workspace."}}));
  EXPECT_EQ(state->workspace_locks.copy().at(id), "session_0000test");
  EXPECT_EQ(call("velmora_workspace_lock", {{"workspace_id", id}})["locked"], id);
  // Unlock frees it whoever held it.
  EXPECT_EQ(call("velmora_workspace_unlock", {{"workspace_id", id}}), (json{{"success", true}, {"unlocked", id}}));
  EXPECT_EQ(call("velmora_workspace_status", {{"workspace_id", id}})["locked"], false);
  // The workspace need not exist.
  EXPECT_EQ(call("velmora_workspace_lock", {{"workspace_id", "ws_nothere"}})["locked"], "ws_nothere");

  ASSERT_EQ(call("velmora_workspace_lock", {{"workspace_id", id}})["success"], true);
  EXPECT_EQ(call("velmora_workspace_close", {{"workspace_id", id}}),
            (json{{"success", true}, {"closed", id}, {"filesDeleted", false}}));
  EXPECT_TRUE(call("velmora_workspace_list")["workspaces"].empty());
  EXPECT_FALSE(state->workspace_locks.copy().contains(id));
  EXPECT_FALSE(state->workspace_owners.copy().contains(id));
  EXPECT_EQ(saved().size(), 1u);  // close keeps the saved record

  // Closing again, or an id that never existed, succeeds.
  EXPECT_EQ(call("velmora_terminal_close", {{"workspace_id", id}})["closed"], id);
  EXPECT_EQ(call("velmora_workspace_close", {{"id", "ws_never"}}),
            (json{{"success", true}, {"closed", "ws_never"}, {"filesDeleted", false}}));
}

TEST_F(WorkspaceToolsTest, DeleteRemovesTheSavedRecordOnly) {
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  std::ofstream(project / "main.c") << "int main() {}";
  const std::string id = create_workspace("/bin/bash", {{"directory", project.string()}});
  const std::string other = create_workspace();
  ASSERT_EQ(saved().size(), 2u);
  EXPECT_EQ(call("velmora_workspace_delete", {{"workspace_id", id}}),
            (json{{"success", true}, {"closed", id}, {"filesDeleted", false}}));
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].id, other);
  EXPECT_TRUE(fs::exists(project / "main.c"));
}

TEST_F(WorkspaceToolsTest, FocusAndRename) {
  const std::string id = create_workspace();
  ASSERT_TRUE(recorder.wait_for<control_events::Workspace>(1));
  EXPECT_EQ(call("velmora_workspace_focus", {{"workspace_id", id}}), (json{{"success", true}, {"focused", id}}));
  ASSERT_TRUE(recorder.wait_for<control_events::Workspace>(2));
  EXPECT_EQ(recorder.of_kind<control_events::Workspace>()[1].info.id, id);
  EXPECT_TRUE(recorder.of_kind<control_events::Workspace>()[1].focus) << "only the focus tool moves the keyboard";
  EXPECT_EQ(call("velmora_workspace_focus", {{"workspace_id", "ws_missing"}}),
            (json{{"success", false}, {"code", "WORKSPACE_NOT_FOUND"}, {"message", "Workspace not found."}}));

  EXPECT_EQ(call("velmora_workspace_rename", {{"workspace_id", id}, {"name", " New name "}}),
            (json{{"success", true}, {"id", id}, {"name", " New name "}}));
  EXPECT_EQ(saved()[0].title, " New name ");
  // The running workspace takes the name at once, and the window is told
  // without moving the keyboard.
  EXPECT_EQ(call("velmora_workspace_list")["workspaces"][0]["title"], " New name ");
  ASSERT_TRUE(recorder.wait_for<control_events::Workspace>(3));
  const auto renamed = recorder.of_kind<control_events::Workspace>()[2];
  EXPECT_EQ(renamed.info.id, id);
  EXPECT_EQ(renamed.info.title, " New name ");
  EXPECT_FALSE(renamed.focus);
  EXPECT_EQ(call("velmora_workspace_status", {{"workspace_id", id}})["workspace"]["title"], " New name ");
  // A restart keeps the name the workspace has now.
  ASSERT_EQ(call("velmora_workspace_rename", {{"workspace_id", id}, {"name", "Kept"}})["success"], true);
  ASSERT_EQ(call("velmora_terminal_restart", {{"workspace_id", id}})["success"], true);
  EXPECT_EQ(call("velmora_workspace_status", {{"workspace_id", id}})["workspace"]["title"], "Kept");
  EXPECT_EQ(call("velmora_workspace_rename", {{"workspace_id", id}, {"name", 7}}),
            (json{{"success", false}, {"code", "INVALID_ARGUMENT"}, {"message", "name is required"}}));

  // A desktop terminal without a saved record: success, nothing saved.
  terminal::CreateTerminalRequest request;
  request.cwd = home.root().string();
  const auto desktop = terminal::create_terminal(*state->terminals, request);
  ASSERT_TRUE(desktop.has_value());
  EXPECT_EQ(call("velmora_workspace_rename", {{"workspace_id", desktop->id}, {"name", "x"}})["success"], true);
  EXPECT_EQ(saved().size(), 1u);
  EXPECT_EQ(call("velmora_workspace_status", {{"workspace_id", desktop->id}})["workspace"]["title"], "x");

  // No live terminal and no saved record: success, and nothing is told or saved.
  const std::size_t events_before = recorder.of_kind<control_events::Workspace>().size();
  EXPECT_EQ(call("velmora_workspace_rename", {{"workspace_id", "ws_missing"}, {"name", "y"}}),
            (json{{"success", true}, {"id", "ws_missing"}, {"name", "y"}}));
  EXPECT_EQ(saved().size(), 1u);
  EXPECT_EQ(recorder.of_kind<control_events::Workspace>().size(), events_before);
}

// A name the grid could not show is refused before anything is made or saved.
TEST_F(WorkspaceToolsTest, NamesThatCannotBeShownAreRefused) {
  const std::string id = create_workspace();
  const json kEmpty = {{"success", false},
                       {"code", "INVALID_ARGUMENT"},
                       {"message", "A workspace name needs at least one visible character."}};
  const json kLong = {{"success", false},
                      {"code", "INVALID_ARGUMENT"},
                      {"message", "A workspace name fits on one line: at most 200 characters."}};
  struct Case {
    std::string name;
    json expected;
  };
  const Case kCases[] = {
      {"", kEmpty}, {"   ", kEmpty}, {"\t \n", kEmpty}, {std::string(201, 'a'), kLong}, {std::string(5000, 'x'), kLong},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    EXPECT_EQ(call("velmora_workspace_create", {{"name", c.name}, {"directory", home.root().string()}}), c.expected);
    EXPECT_EQ(call("velmora_terminal_create", {{"name", c.name}}), c.expected);
    EXPECT_EQ(call("velmora_workspace_rename", {{"workspace_id", id}, {"name", c.name}}), c.expected);
  }
  EXPECT_EQ(call("velmora_workspace_list")["workspaces"].size(), 1u);
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].title, "Terminal");

  // At the limit, counted in characters rather than bytes, a name is fine.
  std::string widest;
  for (int i = 0; i < 200; ++i) widest += "\u00e9";
  EXPECT_EQ(call("velmora_workspace_rename", {{"workspace_id", id}, {"name", widest}})["success"], true);
  EXPECT_EQ(call("velmora_workspace_create", {{"name", widest}, {"directory", home.root().string()}})["success"], true);
}

TEST_F(WorkspaceToolsTest, WorkspaceIdIsRequiredEverywhere) {
  const char* kTools[] = {
      "velmora_workspace_close",    "velmora_terminal_close",  "velmora_workspace_delete", "velmora_workspace_status",
      "velmora_terminal_status",    "velmora_workspace_focus", "velmora_workspace_rename", "velmora_workspace_lock",
      "velmora_workspace_unlock",   "velmora_terminal_read",   "velmora_terminal_write",   "velmora_terminal_resize",
      "velmora_terminal_interrupt", "velmora_execute_cancel",  "velmora_terminal_eof",     "velmora_terminal_restart",
  };
  const json missing = json{{"success", false}, {"code", "INVALID_ARGUMENT"}, {"message", "workspace_id is required"}};
  const json kBadIds[] = {
      json::object(),
      {{"workspace_id", "   "}},
      {{"workspace_id", 5}, {"id", "ws_valid"}},  // the first key present decides
      {{"workspace_id", nullptr}},
  };
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    for (const auto& ids : kBadIds) {
      json args = ids;
      args["name"] = "n";
      args["data"] = "d";
      EXPECT_EQ(call(tool, args), missing) << args.dump();
    }
  }
  EXPECT_TRUE(state->workspace_locks.copy().empty());
}

TEST_F(WorkspaceToolsTest, WriteInterruptEofAndRestart) {
  const std::string id = create_workspace();
  ASSERT_EQ(run(id, "true")["exit_code"], 0);

  // Two letters, no line end: typed, nothing run.
  EXPECT_EQ(call("velmora_terminal_write", {{"workspace_id", id}, {"data", "ec"}}),
            (json{{"success", true}, {"written", true}, {"confirmation", nullptr}}));
  EXPECT_EQ(call("velmora_terminal_write", {{"workspace_id", id}, {"command", "ho typed-by-write\n"}})["written"],
            true);
  EXPECT_TRUE(wait_until([&] {
    const std::string out = retained_output(id);
    return out.find("\ntyped-by-write") != std::string::npos || out.find("\rtyped-by-write") != std::string::npos;
  }));
  EXPECT_EQ(call("velmora_terminal_write", {{"workspace_id", id}, {"data", 5}, {"command", "ls\n"}}),
            (json{{"success", false}, {"code", "INVALID_ARGUMENT"}, {"message", "data is required"}}));

  // A dangerous line is held, not approved, by a plain write.
  const json held = call("velmora_terminal_write", {{"workspace_id", id}, {"data", "rm -rf /\n"}});
  EXPECT_EQ(held, (json{{"success", true}, {"written", false}, {"confirmation", "rm -rf /"}}));
  // Ctrl+C ends the wait.
  EXPECT_EQ(call("velmora_terminal_interrupt", {{"workspace_id", id}}), (json{{"success", true}, {"sent", true}}));
  EXPECT_EQ(call("velmora_terminal_write", {{"workspace_id", id}, {"data", ""}})["confirmation"], nullptr);
  // The shell has handled the interrupt once it runs the next command (an
  // interrupt flushes the terminal's pending input, a Ctrl+D included).
  ASSERT_EQ(run(id, "true")["exit_code"], 0);

  // Ctrl+D on an empty line ends the shell; the workspace stays listed. A
  // Ctrl+D that lands before the line editor has put the terminal back in raw
  // mode reaches it as a plain byte, as it would for a user typing ahead, so
  // it is pressed again until the shell has gone.
  const auto shell_exited = [&] { return call("velmora_workspace_list")["workspaces"][0]["running"] == false; };
  bool exited = false;
  for (int press = 0; press < 10 && !exited; ++press) {
    EXPECT_EQ(call("velmora_terminal_eof", {{"workspace_id", id}}), (json{{"success", true}, {"sent", true}}));
    exited = wait_until(shell_exited, std::chrono::seconds(3));
  }
  EXPECT_TRUE(exited);
  EXPECT_EQ(
      call("velmora_terminal_eof", {{"workspace_id", id}}),
      (json{{"success", false}, {"code", "TERMINAL_START_FAILED"}, {"message", "This terminal process has exited."}}));

  const std::size_t events_before = recorder.of_kind<control_events::Workspace>().size();
  const json restarted = call("velmora_terminal_restart", {{"workspace_id", id}});
  ASSERT_EQ(restarted["success"], true) << restarted.dump();
  EXPECT_EQ(restarted["workspace"]["id"], id);
  EXPECT_EQ(restarted["workspace"]["running"], true);
  ASSERT_TRUE(recorder.wait_for<control_events::Workspace>(events_before + 1));
  EXPECT_FALSE(recorder.of_kind<control_events::Workspace>().back().focus);
  EXPECT_EQ(run(id, "true")["exit_code"], 0);
  EXPECT_EQ(call("velmora_terminal_restart", {{"workspace_id", "ws_missing"}})["code"], "NOT_FOUND");
  EXPECT_EQ(call("velmora_terminal_write", {{"workspace_id", "ws_missing"}, {"data", "x"}})["code"], "NOT_FOUND");
}

TEST_F(WorkspaceToolsTest, ReadWindows) {
  const std::string id = create_workspace();
  // 70,000 letters and then a three-byte character, all in the retained output.
  ASSERT_EQ(run(id, "head -c 70000 /dev/zero | tr '\\0' x; printf '\\n[\\342\\202\\254]\\n'")["exit_code"], 0);
  const std::string output = settled_output(id);
  const std::size_t length = output.size();
  const std::size_t euro = output.rfind("[\xe2\x82\xac]");
  ASSERT_NE(euro, std::string::npos);

  struct Case {
    const char* name;
    json args;
    std::size_t offset;
    std::size_t next;
  };
  const Case kCases[] = {
      {"max_bytes 0 reads one byte", {{"offset", 5}, {"max_bytes", 0}}, 5, 6},
      {"max_bytes above the cap", {{"max_bytes", 100000}}, 0, 65536},
      {"negative max_bytes", {{"max_bytes", -5}}, 0, 16384},
      {"fractional max_bytes", {{"max_bytes", 12.5}}, 0, 16384},
      {"default", json::object(), 0, 16384},
      {"offset past the end", {{"offset", 10000000}}, length, length},
      {"offset not a count", {{"offset", -3}, {"max_bytes", 10}}, 0, 10},
      {"window to the end", {{"offset", length - 3}, {"max_bytes", 100}}, length - 3, length},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json args = c.args;
    args["workspace_id"] = id;
    const json read = call("velmora_terminal_read", args);
    ASSERT_EQ(read["success"], true) << read.dump();
    EXPECT_EQ(keys_of(read), (std::vector<std::string>{"eof", "next", "offset", "output", "success"}));
    EXPECT_EQ(read["offset"], c.offset);
    EXPECT_EQ(read["next"], c.next);
    EXPECT_EQ(read["output"], output.substr(c.offset, c.next - c.offset));
    const std::size_t max = c.next - c.offset;
    EXPECT_EQ(read["eof"], c.next == length) << max;
  }
  EXPECT_EQ(call("velmora_terminal_read", {{"workspace_id", id}, {"offset", length}})["eof"], true);

  // Windows that cut the three-byte character read it as U+FFFD and never fail.
  const std::string replacement = "\xef\xbf\xbd";
  struct Cut {
    const char* name;
    std::size_t offset;
    std::size_t max;
    std::string expected;
  };
  const Cut kCuts[] = {
      {"cut at the end", euro, 2, "[" + replacement},
      {"cut at the start", euro + 3, 2, replacement + "]"},
      {"whole", euro, 5, "[\xe2\x82\xac]"},
  };
  for (const auto& c : kCuts) {
    SCOPED_TRACE(c.name);
    const json read = call("velmora_terminal_read", {{"workspace_id", id}, {"offset", c.offset}, {"max_bytes", c.max}});
    EXPECT_EQ(read["output"], c.expected);
    EXPECT_EQ(read["next"], c.offset + c.max);
  }
}

TEST_F(WorkspaceToolsTest, ReadRedactsSecrets) {
  const std::string id = create_workspace();
  ASSERT_EQ(run(id, "echo sk-abcdefghijklmnop0123")["exit_code"], 0);
  const json read = call("velmora_terminal_read", {{"workspace_id", id}, {"max_bytes", 65536}});
  const std::string text = read["output"];
  EXPECT_EQ(text.find("sk-abcdefghijklmnop0123"), std::string::npos);
  EXPECT_NE(text.find("[REDACTED]"), std::string::npos);
}

// Windows of a real shell's output are cut from the redacted output: a token
// split by two windows, a value read without its name, and known values (of
// the data directory's env files, or blanked once before) printed bare.
TEST_F(WorkspaceToolsTest, ReadWindowsAreCutFromTheRedactedOutput) {
  std::filesystem::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "config.env") << "DEPLOY_TOKEN=dpl-Value-778899\n";
  ::setenv("VELMORA_TEST_SECRET_ACCESS_KEY", "wJalrXUtnFEMIK7MDENGbPx", 1);
  state = make_serving_state();  // reads our environment and the env files again
  ::unsetenv("VELMORA_TEST_SECRET_ACCESS_KEY");
  recorder.install(*state);

  const std::string token = "ghp_Zq9wE3rT5yU7iO1pA2sD4fG6hJ8kL0zX3cV5";
  const std::string secrets[] = {token.substr(4), "Zq9wE3rT5yU7x", "Zm9vYmFyYmF6cXV4", "dpl-Value-778899",
                                 "wJalrXUtnFEMIK7MDENGbPx"};
  for (const auto& shell : testing::installed_shells()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    // Each command spells its secret in pieces, so only the output holds it whole.
    const char* kCommands[] = {
        "printf '%s%s\\n' ghp_Zq9wE3rT5yU7iO1p A2sD4fG6hJ8kL0zX3cV5",
        "printf 'API_TOKEN=%s%s\\n' Zq9wE3rT5 yU7x",
        "export SVC_TOKEN=Zm9vYmFyYmF6cXV4; echo \"$SVC_TOKEN\"",
        "echo dpl-Value''-778899",
        "echo wJalrXUtnFEMIK7''MDENGbPx",
    };
    for (const char* command : kCommands) {
      const json ran = run(id, command);
      ASSERT_EQ(ran["exit_code"], 0) << ran.dump();
      const std::string output = ran["output"];
      for (const auto& secret : secrets) EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }
    const std::string output = settled_output(id);
    const std::size_t at = output.find(token);
    ASSERT_NE(at, std::string::npos);
    for (std::size_t cut = at; cut <= at + token.size(); ++cut) {
      for (const auto& window : {std::pair<std::size_t, std::size_t>{at - 3, cut - (at - 3)}, {cut, 24}}) {
        const json read = call("velmora_terminal_read",
                               {{"workspace_id", id}, {"offset", window.first}, {"max_bytes", window.second}});
        ASSERT_EQ(read["offset"], window.first);
        ASSERT_EQ(read["next"], window.first + std::max<std::size_t>(window.second, 1));
        const std::string text = read["output"];
        for (std::size_t piece = 4; piece + 4 <= token.size(); ++piece) {
          ASSERT_EQ(text.find(token.substr(piece, 4)), std::string::npos) << cut << ": " << text;
        }
      }
    }
    // Every window over a printed secret shows none of the part it covers.
    for (const auto& secret : secrets) {
      const std::size_t printed = output.find(secret);
      ASSERT_NE(printed, std::string::npos) << secret;
      for (std::size_t offset = printed - 4; offset < printed + secret.size(); ++offset) {
        const json read = call("velmora_terminal_read", {{"workspace_id", id}, {"offset", offset}, {"max_bytes", 9}});
        const std::string text = read["output"];
        const std::size_t from = std::max(offset, printed);
        const std::size_t to = std::min(offset + 9, printed + secret.size());
        if (to - from >= 3) {
          EXPECT_EQ(text.find(output.substr(from, to - from)), std::string::npos) << text;
        }
      }
    }
    // The value after its name, read from where the value starts.
    const std::size_t value = output.find("Zq9wE3rT5yU7x");
    ASSERT_NE(value, std::string::npos);
    const json read = call("velmora_terminal_read", {{"workspace_id", id}, {"offset", value}, {"max_bytes", 13}});
    EXPECT_EQ(read["output"], "[REDACTED]");
  }
}

// What one session ran, another reads back from the history and the audit
// without the secrets its command line held.
TEST_F(WorkspaceToolsTest, HistoryAndAuditHideSecretsFromOtherSessions) {
  const std::string id = create_workspace();
  const char* kCommands[] = {
      "echo --password hunter2hunter2 >/dev/null",
      "echo --api-token 'tok en 99' >/dev/null",
      "echo aws_secret_access_key = wJalrXUtnFEMI/K7MDENG >/dev/null",
      "echo AZURE_OPENAI_KEY=az0penaiKey123 SECRET_KEY_BASE=kb4se0001 >/dev/null",
  };
  // Through the gate, which keeps the audit, at the level that runs them unasked.
  set_permission(*state, storage::PermissionLevel::kFullControl);
  const std::string runner = open_ai_session(*state, "Runner");
  const std::string reader = open_ai_session(*state, "Reader");
  for (const char* command : kCommands) {
    const json ran = gate_tool_call(state, runner, "velmora_execute",
                                    {{"workspace_id", id}, {"command", command}, {"timeout", 60000}});
    ASSERT_EQ(ran["exit_code"], 0) << ran.dump();
  }
  const std::string history =
      gate_tool_call(state, reader, "velmora_execute_history", json::object())["history"].dump();
  const std::string audit = gate_tool_call(state, reader, "velmora_audit_list", json::object())["records"].dump();
  for (const char* secret : {"hunter2hunter2", "tok en 99", "wJalrXUtnFEMI", "az0penaiKey123", "kb4se0001"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(history.find(secret), std::string::npos) << history;
    EXPECT_EQ(audit.find(secret), std::string::npos) << audit;
  }
  EXPECT_NE(history.find("--password [REDACTED]"), std::string::npos) << history;
  EXPECT_NE(audit.find("SECRET_KEY_BASE=[REDACTED]"), std::string::npos) << audit;
}

TEST_F(WorkspaceToolsTest, AuditReadersShareOneList) {
  EXPECT_EQ(call("velmora_audit_list"), (json{{"success", true}, {"records", json::array()}}));
  append_audit(*state, "session_a", "Claude", "velmora_fs_read", {{"path", "a.txt"}}, "ok");
  append_audit(*state, "session_a", "Claude", "velmora_execute", {{"command", "ls"}}, "denied");
  for (const char* tool : {"velmora_logs_read", "velmora_audit_list", "velmora_audit_export"}) {
    SCOPED_TRACE(tool);
    const json result = call(tool);
    ASSERT_EQ(result["records"].size(), 2u);
    EXPECT_EQ(result["records"][0], audit_record_json(audit_snapshot(*state)[0]));
    EXPECT_EQ(result["records"][1]["tool"], "velmora_execute");
  }
}

}  // namespace
}  // namespace velmora::control
