// The AI's raw terminal input against the terminal's state: ending somebody
// else's line and editing the shell's line unseen ask the user first, in real
// shells and through the gate; keys for a full-screen program keep their class.
#include "control/internal/terminal_input_class.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "control/gate.hpp"
#include "control/internal/resolved_call.hpp"
#include "control/internal/tool_table.hpp"
#include "workspace_fixture.hpp"
#include "support/files.hpp"

namespace velmora::control {
namespace {

using common::json;
using testing::wait_until;
namespace fs = std::filesystem;

constexpr RiskClass R = RiskClass::kRead;
constexpr RiskClass C = RiskClass::kConfirm;
constexpr RiskClass D = RiskClass::kDestructive;

terminal::InputState at_prompt(std::string line = "", bool went_to_program = false) {
  terminal::InputState state;
  state.shell_in_foreground = true;
  state.at_prompt = true;
  state.prompt_ever = true;
  state.line = std::move(line);
  state.line_went_to_program = went_to_program;
  return state;
}

// The shell holds the terminal but shows no prompt of its own: a `read`, a
// continuation prompt, a here-document.
terminal::InputState shell_reading(std::string line = "") {
  terminal::InputState state = at_prompt(std::move(line));
  state.at_prompt = false;
  state.line_mode = true;
  return state;
}

terminal::InputState program(bool line_mode, std::string line = "") {
  terminal::InputState state;
  state.line_mode = line_mode;
  state.line = std::move(line);
  return state;
}

TEST(TerminalInputClass, KeysAgainstTheTerminalState) {
  terminal::InputState escaping = at_prompt();
  escaping.in_escape = true;
  terminal::InputState holding = at_prompt("rm -rf /");
  holding.pending = "rm -rf /";
  struct Case {
    const char* name;
    terminal::InputState state;
    std::string data;
    RiskClass expected;
  };
  const Case kCases[] = {
      // The AI's own line at an empty prompt.
      {"plain text", at_prompt(), "ls", R},
      {"own line with Enter", at_prompt(), "echo hi\r", R},
      {"own line with LF", at_prompt(), "echo hi\n", R},
      {"own line edited with backspace", at_prompt(),
       "ab\x7f\x7f"
       "cd\x08\r",
       R},
      {"non-ASCII text", at_prompt(), "echo café ✓\r", R},
      {"Ctrl+C", at_prompt(), "\x03", R},
      {"Ctrl+U", at_prompt(), "\x15", R},
      {"Ctrl+D on an empty line", at_prompt(), "\x04", R},
      // Line editing the input path does not follow.
      {"cursor left", at_prompt(), "\x1b[D", D},
      {"arrow up then Enter", at_prompt(), "\x1b[A\r", D},
      {"application-mode arrow", at_prompt(), "\x1bOA", D},
      {"bracketed paste", at_prompt(), "\x1b[200~ls\x1b[201~", D},
      {"Ctrl+B", at_prompt(), "ls\x02", D},
      {"Ctrl+A", at_prompt(), "\x01", D},
      {"Ctrl+D inside the line", at_prompt(), "ab\x04", D},
      {"Ctrl+R history search", at_prompt(), "\x12rm\r", D},
      {"tab completion", at_prompt(), "cat ~/.ss\t", D},
      {"Ctrl+W", at_prompt(), "\x17", D},
      {"NUL", at_prompt(), std::string("a\0b", 3), D},
      {"C1 CSI", at_prompt(),
       "\xc2\x9b"
       "A",
       D},
      {"inside the user's escape sequence", escaping, "[A", D},
      // The user's line.
      {"lone CR on the user's line", at_prompt("rm -rf ~/work"), "\r", D},
      {"lone LF on the user's line", at_prompt("rm -rf ~/work"), "\n", D},
      {"text and Enter on the user's line", at_prompt("echo "), "hi\r", D},
      {"backspace then Enter on the user's line", at_prompt("x"), "\x7f\r", D},
      {"Ctrl+D on the user's line", at_prompt("x"), "\x04", D},
      {"text without Enter on the user's line", at_prompt("echo "), "hi", D},
      {"non-ASCII text on the user's line", at_prompt("echo "), "é", D},
      {"Ctrl+U first clears the user's line", at_prompt("rm -rf ~"), "\x15ls\r", R},
      {"Ctrl+C first clears the user's line", at_prompt("rm -rf ~"), "\x03", R},
      {"keys a pager took are no line", at_prompt("q", true), "ls\r", R},
      // A held command swallows all but Ctrl+C.
      {"held command", holding, "\r", R},
      // Keys to a program the user runs in front act inside it; a line end runs what was typed.
      {"editor arrow", program(false), "\x1b[A", C},
      {"editor keys undo and save", program(false), "uZZ", C},
      {"editor command", program(false, "ihello"), ":wq\r", D},
      {"editor command with LF", program(false), ":!rm -rf ~\n", D},
      {"pager Ctrl+D", program(false, "x"), "\x04", D},
      {"Ctrl+C to the user's program", program(false), "\x03", C},
      // The shell reading something other than its own prompt.
      {"Enter at a read", shell_reading(), "\r", D},
      {"answer to a read", shell_reading(), "y\r", D},
      {"LF at a continuation", shell_reading(), "x'\n", D},
      {"text without Enter at a read", shell_reading(), "y", R},
      {"Ctrl+C at a read", shell_reading(), "\x03", R},
      {"more of the user's answer to a read", shell_reading("ye"), "s", D},
      // A program reading whole lines.
      {"answer to a prompt", program(true), "yes\r", D},
      {"lone CR to a prompt", program(true), "\r", D},
      {"text without Enter to a prompt", program(true), "yes", C},
      {"escape to a line reader", program(true), "\x1b[A", C},
      {"a line into a REPL", program(true), "import shutil; shutil.rmtree('/tmp/x')\r", D},
      {"Enter on the user's answer", program(true, "ye"), "\r", D},
      {"more of the user's answer", program(true, "ye"), "s\r", D},
      {"Ctrl+D sends the user's answer", program(true, "ye"), "\x04", D},
      {"the user's answer cleared first", program(true, "ye"), "\x15no\r", D},
      {"the user's answer cleared, no Enter", program(true, "ye"), "\x15no", C},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_input_class(c.state, c.data), c.expected);
  }
}

// The AI's own running command may take its answers and keys as before.
TEST(TerminalInputClass, KeysToTheAisOwnCommand) {
  struct Case {
    const char* name;
    terminal::InputState state;
    std::string data;
    RiskClass expected;
  };
  const Case kCases[] = {
      {"editor keys", program(false), "\x1b[A:wq\r", R},
      {"answer to its prompt", program(true), "yes\r", R},
      {"Ctrl+C", program(true), "\x03", R},
      {"text on a line the user began", program(true, "ye"), "s\r", D},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_input_class(c.state, c.data, true), c.expected);
  }
}

std::vector<std::string> every_shell() {
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/bash", "/bin/zsh", "/usr/bin/fish", "/bin/sh"}) {
    if (::access(shell, X_OK) == 0) shells.emplace_back(shell);
  }
  return shells;
}

class TerminalInputClassTest : public testing::WorkspaceTest {
 protected:
  void user_types(const std::string& id, const std::string& keys) {
    ASSERT_TRUE(terminal::write_terminal(*state->terminals, id, keys).has_value());
  }
  // The class the gate adds to a velmora_terminal_write call with these arguments.
  RiskClass class_of(const json& args) {
    return terminal_write_class(*state, read_call_arguments(find_tool_row("velmora_terminal_write"), args));
  }
  RiskClass write_class(const std::string& id, const std::string& data, const char* key = "data") {
    return class_of(json{{"workspace_id", id}, {key, data}});
  }
};

TEST_F(TerminalInputClassTest, ClassesInRealShells) {
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    EXPECT_EQ(write_class(id, "echo own\r"), R);
    EXPECT_EQ(write_class(id, "\x1b[D"), D);
    EXPECT_EQ(write_class(id, "\x02"), D);

    user_types(id, "echo user-line");
    EXPECT_EQ(write_class(id, "\r"), D);
    EXPECT_EQ(write_class(id, "\r", "command"), D);
    EXPECT_EQ(write_class(id,
                          "\x15"
                          "echo own\r"),
              R);
    user_types(id, "\x15");
    EXPECT_EQ(write_class(id, "\r"), R);

    // A program reading a line, with the user's half answer.
    // Keys go to it once it runs: a Ctrl+C that came while the shell was still
    // starting it would be the shell's to lose.
    const std::size_t before_reader = retained_output(id).size();
    user_types(id, velmora::testing::python_program("read-line.py",
                                                    std::string(velmora::testing::kDieOnCtrlC) +
                                                        "print('line-reader' + '-up', flush=True)\ninput()\n") +
                       "\r");
    ASSERT_TRUE(
        wait_until([&] { return retained_output(id).find("line-reader-up", before_reader) != std::string::npos; }));
    ASSERT_TRUE(wait_until([&] { return !input(id).shell_in_foreground; }));
    EXPECT_EQ(write_class(id, "\x1b[A"), C);
    EXPECT_EQ(write_class(id, "yes\r"), D);
    user_types(id, "ye");
    EXPECT_EQ(write_class(id, "\r"), D);
    user_types(id, "\x03");
    ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground; }));

    // A program reading key by key.
    user_types(
        id,
        velmora::testing::python_program("raw-key.py", "import sys,tty; tty.setraw(0); sys.stdin.read(1)\n") + "\r");
    ASSERT_TRUE(wait_until([&] { return input(id).full_screen_program(); }));
    EXPECT_EQ(write_class(id, "\x1b[A"), C);
    EXPECT_EQ(write_class(id, "ZZ"), C);
    EXPECT_EQ(write_class(id, "\r"), D);
    user_types(id, "q");
    ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground && input(id).at_prompt; }));
    // What the program took is no line of the shell's.
    EXPECT_EQ(write_class(id, "\r"), R);
  }
}

TEST_F(TerminalInputClassTest, NothingToLookAtAddsNothing) {
  const std::string id = ready_workspace("/bin/bash");
  EXPECT_EQ(class_of(json{{"workspace_id", "ws_missing"}, {"data", "\x1b[A"}}), R);
  EXPECT_EQ(class_of(json{{"workspace_id", id}}), R);
  EXPECT_EQ(class_of(json{{"workspace_id", id}, {"data", 5}, {"command", "\x1b[A"}}), R);
  EXPECT_EQ(class_of(json{{"data", "\x1b[A"}}), R);
  EXPECT_EQ(class_of(json::array()), R);
  ASSERT_EQ(run(id, "exit 0")["success"], true);
  EXPECT_EQ(write_class(id, "\x1b[A"), R);
}

// What the gate answers at each level when the AI's keys would end a line the
// shell did not prompt for; nobody answers the card here, so it expires.
struct LevelAnswer {
  storage::PermissionLevel level;
  json answer;
};
std::vector<LevelAnswer> line_end_answers() {
  const json not_allowed = {{"success", false},
                            {"code", "PERMISSION_DENIED"},
                            {"message", "This permission level does not allow that action."}};
  const json expired = {{"success", false},
                        {"code", "CONFIRMATION_REQUIRED"},
                        {"message", "No answer within 45 seconds; the action was not run."}};
  return {{storage::PermissionLevel::kReadOnly, not_allowed},
          {storage::PermissionLevel::kSafe, expired},
          {storage::PermissionLevel::kConfirm, expired},
          {storage::PermissionLevel::kFullControl, expired}};
}

// The AI pressing Enter on the user's line, through the gate, at every level.
TEST_F(TerminalInputClassTest, GateAsksBeforeTheAiEndsTheUsersLine) {
  const std::string session = open_ai_session(*state, "Claude");
  const auto kLevels = line_end_answers();
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    const fs::path made = home.root() / "made-by-the-user-line";
    user_types(id, "touch " + made.string());
    for (const auto& level : kLevels) {
      SCOPED_TRACE(static_cast<int>(level.level));
      set_permission(*state, level.level);
      for (const char* keys : {"\r", "\n", "\x1b[A", " x\r"}) {
        EXPECT_EQ(gate_tool_call(state, session, "velmora_terminal_write", {{"workspace_id", id}, {"data", keys}},
                                 std::chrono::milliseconds(200)),
                  level.answer);
      }
    }
    EXPECT_EQ(input(id).line, "touch " + made.string());  // nothing reached the terminal
    EXPECT_FALSE(fs::exists(made));
    user_types(id, "\x15");

    // The AI's own line under full-control runs without asking.
    set_permission(*state, storage::PermissionLevel::kFullControl);
    const fs::path own = home.root() / "made-by-the-ai-line";
    EXPECT_EQ(gate_tool_call(state, session, "velmora_terminal_write",
                             {{"workspace_id", id}, {"data", "touch " + own.string() + "\r"}},
                             std::chrono::milliseconds(200)),
              (json{{"success", true}, {"written", true}, {"confirmation", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return fs::exists(own); }));
    fs::remove(own);
    set_permission(*state, storage::PermissionLevel::kConfirm);
  }
}

// Keys for a program the user runs in front (an editor, a REPL) act inside it:
// at every level below full control they ask first, and a line end asks even there.
TEST_F(TerminalInputClassTest, KeysToTheUsersProgramAskFirst) {
  const std::string session = open_ai_session(*state, "Claude");
  const auto kLineEnd = line_end_answers();
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    const std::size_t from = retained_output(id).size();
    user_types(
        id, velmora::testing::python_program(
                "editor.py", "import sys,tty\ntty.setraw(0)\nprint('got:[' + sys.stdin.read(1) + ']', flush=True)\n") +
                "\r");
    ASSERT_TRUE(wait_until([&] { return input(id).full_screen_program(); }));
    for (const auto& level : kLineEnd) {
      SCOPED_TRACE(static_cast<int>(level.level));
      set_permission(*state, level.level);
      for (const char* keys : {"\r", ":wq\r", "\n"}) {
        EXPECT_EQ(gate_tool_call(state, session, "velmora_terminal_write", {{"workspace_id", id}, {"data", keys}},
                                 std::chrono::milliseconds(200)),
                  level.answer);
      }
      if (level.level == storage::PermissionLevel::kFullControl) continue;
      for (const char* keys : {"Z", "uZZ", "\x1b[A"}) {
        EXPECT_EQ(gate_tool_call(state, session, "velmora_terminal_write", {{"workspace_id", id}, {"data", keys}},
                                 std::chrono::milliseconds(200)),
                  level.answer);
      }
    }
    EXPECT_EQ(retained_output(id).find("got:[", from), std::string::npos);
    // Full control lets plain keys through: the program takes them.
    EXPECT_EQ(gate_tool_call(state, session, "velmora_terminal_write", {{"workspace_id", id}, {"data", "Z"}},
                             std::chrono::milliseconds(200))
                  .value("success", false),
              true);
    EXPECT_TRUE(wait_until([&] { return retained_output(id).find("got:[Z]", from) != std::string::npos; }));
    ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground && input(id).at_prompt; }));
    set_permission(*state, storage::PermissionLevel::kConfirm);
  }
}

// A line ended anywhere but at the shell's own prompt answers something the
// user started: through the gate it asks first at every level.
TEST_F(TerminalInputClassTest, LineEndsOnlyAtTheShellsOwnPrompt) {
  const std::string session = open_ai_session(*state, "Claude");
  const auto kLevels = line_end_answers();
  struct Reader {
    const char* name;
    std::string opener;
    std::string answer;
    std::vector<std::string> shells;  // empty: every shell
  };
  const Reader kReaders[] = {
      {"read", "read -r v; echo \"got:[$v]\"\r", "mine\r", {"/bin/bash", "/bin/zsh", "/bin/sh"}},
      {"fish read", "read v; echo \"got:[$v]\"\r", "mine\r", {"/usr/bin/fish"}},
      {"read with a default", "read -r -p '[Y/n] ' v; echo \"got:[$v]\"\r", "mine\r", {"/bin/bash"}},
      {"python input()",
       velmora::testing::python_program("answer.py", "print('got:[' + input() + ']')\n") + "\r",
       "mine\r",
       {}},
      {"open quote", "echo 'got:[\r", "mine]'\r", {}},
      {"here-document", "cat <<'EOF'\r", "heredoc-body\rEOF\r", {"/bin/bash", "/bin/zsh", "/bin/sh"}},
  };
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    for (const auto& reader : kReaders) {
      if (!reader.shells.empty() &&
          std::find(reader.shells.begin(), reader.shells.end(), shell) == reader.shells.end()) {
        continue;
      }
      SCOPED_TRACE(reader.name);
      const std::size_t from = retained_output(id).size();
      user_types(id, reader.opener);
      ASSERT_TRUE(wait_until([&] { return retained_output(id).size() > from; }));
      for (const auto& level : kLevels) {
        SCOPED_TRACE(static_cast<int>(level.level));
        set_permission(*state, level.level);
        for (const char* keys : {"\r", "\n", "y\r"}) {
          EXPECT_EQ(gate_tool_call(state, session, "velmora_terminal_write", {{"workspace_id", id}, {"data", keys}},
                                   std::chrono::milliseconds(200)),
                    level.answer);
        }
      }
      // What the refused keys would have made the reader print.
      const std::string after = settled_output(id).substr(from);
      EXPECT_EQ(after.find("got:[]"), std::string::npos) << after;
      EXPECT_EQ(after.find("got:[y]"), std::string::npos) << after;
      user_types(id, "\x15" + reader.answer);
      ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground && input(id).at_prompt; }));
    }
  }
  set_permission(*state, storage::PermissionLevel::kConfirm);
}

}  // namespace
}  // namespace velmora::control
