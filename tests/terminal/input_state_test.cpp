// Who holds a terminal's input, in real shells: the shell at its prompt, a
// program it started, a full-screen program; the typed line that waits in a
// line editor; and the claim of a command whose end has not been seen.
#include <algorithm>
#include <chrono>
#include <thread>

#include "terminal_fixture.hpp"
#include "support/files.hpp"

namespace velmora::terminal::testing {
namespace {

// The shells users run, where installed.
std::vector<std::string> real_shells() {
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/bash", "/bin/zsh", "/usr/bin/fish", "/bin/sh"}) {
    if (::access(shell, X_OK) == 0) shells.emplace_back(shell);
  }
  return shells;
}

class InputStateTest : public TerminalTest {
 protected:
  std::shared_ptr<TerminalSession> start(const std::string& shell) {
    const std::string id = create({std::nullopt, std::nullopt, home().string(), shell}).id;
    auto session = find_terminal(manager(), id);
    EXPECT_TRUE(session.has_value());
    if (!session) return nullptr;
    // Up and at its prompt: a command's output has come back.
    type(id, "echo rea''dy\n");
    EXPECT_TRUE(output_contains(id, "ready"));
    EXPECT_TRUE(wait_until([&] { return (*session)->input_state().shell_in_foreground; }));
    return *session;
  }
};

// The shell's own prompt, told from a `read`, a continuation and a
// here-document by the report it prints before each prompt of its own.
TEST_F(InputStateTest, AtItsOwnPromptOnlyAfterItsPromptReport) {
  struct Reader {
    const char* name;
    std::string opener;               // Enter included
    std::string answer;               // ends what the opener began
    std::vector<std::string> shells;  // empty: every shell
  };
  const Reader kReaders[] = {
      {"read", "read -r v\n", "x\n", {"/bin/bash", "/bin/zsh", "/bin/sh"}},
      {"fish read", "read v\n", "x\n", {"/usr/bin/fish"}},
      {"open quote", "echo 'a\n", "b'\n", {}},
      {"here-document", "cat <<EOF\n", "EOF\n", {"/bin/bash", "/bin/zsh", "/bin/sh"}},
  };
  for (const auto& shell : real_shells()) {
    SCOPED_TRACE(shell);
    auto session = start(shell);
    ASSERT_TRUE(session);
    const std::string id = session->id();
    ASSERT_TRUE(wait_until([&] { return session->input_state().at_prompt; }));
    EXPECT_TRUE(session->input_state().prompt_ever);
    for (const auto& reader : kReaders) {
      if (!reader.shells.empty() &&
          std::find(reader.shells.begin(), reader.shells.end(), shell) == reader.shells.end()) {
        continue;
      }
      SCOPED_TRACE(reader.name);
      // A shell may repaint its prompt, report included, just after showing it;
      // a report that comes after the Enter below would be that repaint's.
      for (std::string seen; seen != output_of(id);) {
        seen = output_of(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      const std::uint64_t before = session->input_state().prompt_at;
      const std::size_t shown = output_of(id).size();
      type(id, reader.opener);
      EXPECT_FALSE(session->input_state().at_prompt);
      // Whatever the shell prints while it reads, no prompt report comes.
      ASSERT_TRUE(wait_until([&] { return output_of(id).size() > shown; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(session->input_state().at_prompt) << output_of(id).substr(shown);
      EXPECT_EQ(session->input_state().prompt_at, before);
      type(id, reader.answer);
      ASSERT_TRUE(wait_until([&] { return session->input_state().at_prompt; })) << output_of(id).substr(shown);
      EXPECT_GT(session->input_state().prompt_at, before);
    }
  }
}

TEST_F(InputStateTest, ForegroundModeAndLineInEveryShell) {
  for (const auto& shell : real_shells()) {
    SCOPED_TRACE(shell);
    auto session = start(shell);
    ASSERT_TRUE(session);
    const std::string id = session->id();

    InputState at_prompt = session->input_state();
    EXPECT_TRUE(at_prompt.shell_in_foreground);
    EXPECT_FALSE(at_prompt.has_typed_line());
    EXPECT_FALSE(at_prompt.full_screen_program());

    // Half a line at the prompt waits in the shell's line.
    type(id, "echo half");
    EXPECT_EQ(session->input_state().line, "echo half");
    EXPECT_TRUE(session->input_state().has_typed_line());
    type(id, "\x15");
    EXPECT_FALSE(session->input_state().has_typed_line());

    // A program the shell started holds the terminal, in line mode.
    // Ctrl+C only once the program runs: one that came while the shell was
    // still starting it would be the shell's to lose.
    type(id, velmora::testing::python_program(
                 "sleeper.py", std::string(velmora::testing::kDieOnCtrlC) +
                                   "import time\nprint('sleeper' + '-up', flush=True)\ntime.sleep(60)\n") +
                 "\n");
    ASSERT_TRUE(output_contains(id, "sleeper-up"));
    ASSERT_TRUE(wait_until([&] { return !session->input_state().shell_in_foreground; }));
    EXPECT_TRUE(session->input_state().line_mode);
    EXPECT_FALSE(session->input_state().full_screen_program());
    // Type-ahead waits in the terminal's line and reaches the shell later.
    type(id, "ls");
    EXPECT_TRUE(session->input_state().has_typed_line());
    type(id, "\x03");
    ASSERT_TRUE(wait_until([&] { return session->input_state().shell_in_foreground; }));

    // A program that reads key by key: what is typed for it never sits in a line.
    type(id, velmora::testing::python_program("raw-key.py", "import sys,tty; tty.setraw(0); sys.stdin.read(1)\n") +
                 "; echo key-taken\n");
    ASSERT_TRUE(wait_until([&] { return session->input_state().full_screen_program(); }));
    type(id, "q");
    ASSERT_TRUE(output_contains(id, "key-taken"));
    ASSERT_TRUE(wait_until([&] { return session->input_state().shell_in_foreground; }));
    const InputState after = session->input_state();
    EXPECT_EQ(after.line, "q");
    EXPECT_TRUE(after.line_went_to_program);
    EXPECT_FALSE(after.has_typed_line());
    // Typing at the prompt makes the line the shell's again.
    type(id, "x");
    EXPECT_TRUE(session->input_state().has_typed_line());
    type(id, "\x15");
  }
}

TEST_F(InputStateTest, ShellSyntaxFollowsTheShell) {
  struct Case {
    const char* shell;
    ShellSyntax syntax;
  };
  const Case kCases[] = {
      {"/bin/bash", ShellSyntax::kPosix},
      {"/bin/sh", ShellSyntax::kPosix},
      {"/usr/bin/fish", ShellSyntax::kFish},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shell);
    if (::access(c.shell, X_OK) != 0) continue;
    const std::string id = create({std::nullopt, std::nullopt, std::nullopt, c.shell}).id;
    auto session = find_terminal(manager(), id);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ((*session)->shell_syntax(), c.syntax);
  }
}

TEST_F(InputStateTest, ClaimsAreTakenOnceAndCtrlCDropsThem) {
  auto session = start("/bin/bash");
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->command_claim());

  const auto first = session->take_command_claim(std::nullopt, "__END1__", 10);
  ASSERT_TRUE(first);
  // A second caller that saw no claim loses the race.
  EXPECT_FALSE(session->take_command_claim(std::nullopt, "__END2__", 20));
  ASSERT_TRUE(session->command_claim());
  EXPECT_EQ(session->command_claim()->end_mark, "__END1__");
  EXPECT_EQ(session->command_claim()->from, 10u);

  // Replacing needs the present serial; releasing a stale serial changes nothing.
  EXPECT_FALSE(session->take_command_claim(*first + 7, "__END2__", 20));
  const auto second = session->take_command_claim(*first, "__END2__", 20);
  ASSERT_TRUE(second);
  session->release_command_claim(*first);
  EXPECT_TRUE(session->command_claim());
  session->release_command_claim(*second);
  EXPECT_FALSE(session->command_claim());

  // An interrupted command never prints its end: Ctrl+C frees the terminal.
  ASSERT_TRUE(session->take_command_claim(std::nullopt, "__END3__", 30));
  type(session->id(), "abc");
  EXPECT_TRUE(session->command_claim());
  type(session->id(), "\x03");
  EXPECT_FALSE(session->command_claim());
}

}  // namespace
}  // namespace velmora::terminal::testing
