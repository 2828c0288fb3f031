// The input path: what reaches the shell, the typed line, and dangerous commands
// held for confirmation. The "shell" here prints each byte it receives in hex.
#include "support/temp_dir.hpp"
#include "terminal_fixture.hpp"

namespace velmora::terminal::testing {
namespace {

// Builds what the byte-echo shell prints for `bytes`: one line per byte, a space, two lowercase
// hex digits, then CRLF. For example "A\r" becomes " 41\r\n 0d\r\n".
std::string hex_lines(std::string_view bytes) {
  std::string out;
  static const char* kDigits = "0123456789abcdef";
  for (const char b : bytes) {
    // Going through unsigned char keeps bytes at 0x80 and above in 0..255, so both digit indexes
    // stay inside kDigits even where char is signed.
    const auto v = static_cast<unsigned char>(b);
    out += ' ';
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
    out += "\r\n";
  }
  return out;
}

// Each test gets a fresh event log and its own byte-echo terminal, so received output and confirm
// events never mix between tests.
class InputTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    m_log = &install_new_log();
    m_id = create({std::nullopt, std::nullopt, std::nullopt, byte_echo_shell()}).id;
    // Waiting for READY makes sure the shell runs before any test writes; received() cuts its
    // output at this mark.
    ASSERT_TRUE(output_contains(m_id, "READY\r\n"));
  }

  // Everything the shell received so far, as the hex lines it printed.
  std::string received() {
    const std::string output = output_of(m_id);
    // 7 is the length of "READY\r\n", so only the hex lines for bytes the tests sent are kept.
    return output.substr(output.find("READY\r\n") + 7);
  }

  // Sends a sentinel byte and waits for it, so everything before it has arrived.
  // Not while a command is held: the sentinel would be swallowed.
  void settle() {
    auto written = write_terminal(manager(), m_id, "@");
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(written->written);
    // The wait needs exactly as many " 40" lines (the hex of '@') as sentinels sent so far, so an
    // earlier sentinel cannot end a later wait.
    m_sentinels += 1;
    ASSERT_TRUE(wait_until([&] {
      const std::string text = received();
      int count = 0;
      for (std::size_t at = text.find(" 40\r\n"); at != std::string::npos; at = text.find(" 40\r\n", at + 1)) ++count;
      return count == m_sentinels;
    }));
  }

  // What the shell received, without the sentinels.
  std::string received_without_sentinels() {
    std::string text = received();
    // The search starts again from the front after each erase, because the erase shifts every
    // later position.
    for (std::size_t at = text.find(" 40\r\n"); at != std::string::npos; at = text.find(" 40\r\n")) {
      text.erase(at, 5);
    }
    return text;
  }

  WriteResult write(std::string_view data) {
    auto result = write_terminal(manager(), m_id, data);
    EXPECT_TRUE(result.has_value());
    // A failed call is reported by the EXPECT above, then returns a default result so the test can
    // go on.
    return result.value_or(WriteResult{});
  }

  EventLog* m_log = nullptr;
  std::string m_id;
  int m_sentinels = 0;
};

TEST_F(InputTest, HarmlessLinePassesWithItsEnter) {
  EXPECT_EQ(write("ls -la\r"), (WriteResult{true, std::nullopt}));
  settle();
  EXPECT_EQ(received_without_sentinels(), hex_lines("ls -la\r"));
  // The JSON form keeps the confirmation key and writes it as null when nothing is held.
  EXPECT_EQ(common::to_compact(write_result_to_json(WriteResult{true, std::nullopt})),
            R"({"written":true,"confirmation":null})");
}

TEST_F(InputTest, DangerousCommandTypedAcrossWritesIsHeldWithOneConfirm) {
  EXPECT_TRUE(write("rm -r").written);
  EXPECT_TRUE(write("f /").written);
  // The line is built up across writes, so the earlier pieces went through and only the Enter that
  // completes "rm -rf /" is held back.
  EXPECT_EQ(write("\r"), (WriteResult{false, "rm -rf /"}));
  // While held, other input is swallowed and reports the held command.
  EXPECT_EQ(write("echo more\r"), (WriteResult{false, "rm -rf /"}));
  const auto confirms = m_log->of_kind<ConfirmEvent>();
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0], (ConfirmEvent{m_id, "rm -rf /"}));

  // Ctrl+C ends the wait and passes exactly one byte.
  EXPECT_EQ(write("x\x03y"), (WriteResult{true, std::nullopt}));
  settle();
  EXPECT_EQ(received_without_sentinels(), hex_lines("rm -rf /\x03"));
}

TEST_F(InputTest, DangerousCommandWithEnterAndMoreInOneWrite) {
  // Everything after the first Enter is dropped along with the held command, so "touch x" never
  // reaches the shell.
  EXPECT_EQ(write("sudo rm -rf ~\rtouch x\r"), (WriteResult{false, "sudo rm -rf ~"}));
  ASSERT_TRUE(confirm_terminal_command(manager(), m_id, ConfirmAnswer::kDeny).has_value());
  settle();
  EXPECT_EQ(received_without_sentinels(), hex_lines("sudo rm -rf ~\x15"));
  EXPECT_EQ(m_log->of_kind<ConfirmEvent>().size(), 1u);
}

TEST_F(InputTest, ApproveSendsCarriageReturnAndDenySendsCtrlU) {
  struct Case {
    const char* name;
    ConfirmAnswer answer;
    char byte;
  };
  const Case kCases[] = {{"approve", ConfirmAnswer::kApprove, '\r'}, {"deny", ConfirmAnswer::kDeny, '\x15'}};
  // The shell's output keeps growing over the cases, so the expected text grows with it.
  std::string expected;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write("rm -rf /\r"), (WriteResult{false, "rm -rf /"}));
    ASSERT_TRUE(confirm_terminal_command(manager(), m_id, c.answer).has_value());
    settle();
    expected += hex_lines(std::string("rm -rf /") + c.byte);
    EXPECT_EQ(received_without_sentinels(), expected);
    // The line was cleared: a harmless line passes again.
    EXPECT_TRUE(write("ls").written);
    expected += hex_lines("ls");
    // Ctrl+U clears "ls", so the next case starts on an empty line.
    ASSERT_TRUE(write("\x15").written);
    expected += hex_lines("\x15");
  }
  // Nothing pending: nothing written, no error.
  ASSERT_TRUE(confirm_terminal_command(manager(), m_id, ConfirmAnswer::kApprove).has_value());
  settle();
  EXPECT_EQ(received_without_sentinels(), expected);
}

TEST_F(InputTest, LineTrackingOfEditsAndEscapes) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> held;
  };
  // Each case gives the text the tracked line should be judged by. With "rm -rf /x" and then DEL,
  // the line is "rm -rf /" and is held. With ESC O A, the "A" is kept and gives "Arm -rf /", which
  // passes.
  const Case kCases[] = {
      {"backspace removes the last character", "rm -rf /x\x7f\r", "rm -rf /"},
      {"backspace on an empty line", "\x08\x08rm -rf /\r", "rm -rf /"},
      {"multi-byte character removed whole", "rm -rf /\xc3\xa9\x7f\r", "rm -rf /"},
      {"arrow key leaves the line alone", "\x1b[Arm -rf /\r", "rm -rf /"},
      {"ESC O A ends at O, A joins the line", "\x1bOArm -rf /\r", std::nullopt},
      {"bracketed paste", "\x1b[200~rm -rf /\x1b[201~\r", "rm -rf /"},
      {"leading spaces and tabs", "  \trm -rf / \n", "rm -rf /"},
      {"Ctrl+U clears what came before", "echo \x15rm -rf /\r", "rm -rf /"},
      {"Ctrl+C clears what came before", "echo \x03rm -rf /\r", "rm -rf /"},
      {"C1 control is passed but not kept", "rm -rf \xc2\x9b/\r", "rm -rf /"},
      {"an Enter ends the earlier line", "echo a\rrm -rf /\r", "rm -rf /"},
  };
  // Each case ends with an empty line: a deny clears a held line, and Ctrl+U clears one that
  // passed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const WriteResult result = write(c.data);
    EXPECT_EQ(result.confirmation, c.held);
    EXPECT_EQ(result.written, !c.held.has_value());
    if (c.held) {
      ASSERT_TRUE(confirm_terminal_command(manager(), m_id, ConfirmAnswer::kDeny).has_value());
    } else {
      ASSERT_TRUE(write("\x15").written);
    }
  }
}

TEST_F(InputTest, UnchangedBytesReachTheShell) {
  // An arrow key in both encodings, a two-byte character, Ctrl+A and Tab all pass through
  // unchanged.
  const std::string data = "\x1b[A\x1bOA\xc3\xa9\x01\t";
  EXPECT_TRUE(write(data).written);
  settle();
  EXPECT_EQ(received_without_sentinels(), hex_lines(data));
}

// A relative target is judged from the directory the shell is really in.
TEST_F(InputTest, RelativeTargetsAreJudgedFromTheShellsDirectory) {
  velmora::testing::TempDir dir;
  const std::filesystem::path inner = dir.path() / "a" / "b";
  std::filesystem::create_directories(inner);
  // One "../" is added per part of inner's path, which is enough to climb from inner to the root;
  // a four-part path gives "../../../../", so up + "usr" means /usr.
  std::string up;
  for (const auto& part : inner.relative_path()) {
    (void)part;
    up += "../";
  }
  const std::string id = create({std::nullopt, std::nullopt, inner.string(), byte_echo_shell()}).id;
  ASSERT_TRUE(output_contains(id, "READY\r\n"));
  struct Case {
    std::string line;
    bool held;
  };
  // From a/b, three "../" steps reach the temp directory's parent, so the third case names the
  // temp directory, which holds the shell's directory. The "-beside" case names a sibling that
  // does not hold it.
  const Case kCases[] = {
      {"rm -rf " + up + "usr", true},
      {"rm -rf " + up + "usr/lib/", true},
      // The directory the shell is in goes with what holds it.
      {"rm -rf ../../../" + inner.parent_path().parent_path().filename().string(), true},
      {"rm -rf ../../../" + inner.parent_path().parent_path().filename().string() + "-beside", false},
      {"rm -rf ./scratch", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    auto result = write_terminal(manager(), id, c.line + "\r");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->confirmation.has_value(), c.held);
    if (c.held) {
      // Denying clears the held line so the next case starts empty.
      ASSERT_TRUE(confirm_terminal_command(manager(), id, ConfirmAnswer::kDeny).has_value());
    }
  }
}

}  // namespace
}  // namespace velmora::terminal::testing
