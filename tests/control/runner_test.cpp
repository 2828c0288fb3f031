// The command runner in real shells: typed lines, markers, exit codes, output,
// timeouts, background runs, the history and held dangerous commands.
#include "control/internal/runner.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "control/gate.hpp"
#include "workspace_fixture.hpp"
#include "support/files.hpp"

namespace velmora::control {
namespace {

using common::json;
using testing::installed_shells;
using testing::wait_until;
namespace fs = std::filesystem;

// What a terminal would show of `text`, line by line: escape sequences left
// out, and of each line what follows its last carriage return.
std::vector<std::string> screen_lines(const std::string& text) {
  // First pass: copy every byte into `plain` except escape sequences. An ESC as the last byte has
  // nothing after it and is kept as a plain byte.
  std::string plain;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\x1b' || at + 1 >= text.size()) {
      plain += text[at];
      continue;
    }
    // The byte after ESC picks the form. '[' runs to a final byte in 0x40–0x7e, '(' or ')' take
    // one byte more, and ']' runs to BEL or ESC backslash. Any other kind drops just the ESC and
    // itself.
    const char kind = text[++at];
    if (kind == '[') {
      // The loop halts on the final byte and the for loop's ++at steps past it. With
      // "\x1b[?2004l", for example, `at` goes from the ESC at 0 to the 'l' at 7, and all eight
      // bytes are dropped.
      while (++at < text.size() && !(text[at] >= 0x40 && text[at] <= 0x7e)) {
      }
    } else if (kind == '(' || kind == ')') {
      ++at;  // a character set: one more byte
    } else if (kind == ']') {
      // On an ESC backslash ending, the loop halts on the ESC. The next line steps onto the
      // backslash, so the for loop's increment skips it too.
      while (++at < text.size() && text[at] != '\a' &&
             !(text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '\\')) {
      }
      if (at < text.size() && text[at] == '\x1b') ++at;
    }
  }
  // Second pass: split on LF only. Trailing CRs are removed, then only the text after the last
  // remaining CR counts, as a terminal would overwrite the rest. For example "50%\r100%\r" becomes
  // "100%".
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // `<=` lets a text ending in LF yield one last empty line: "a\n" gives {"a", ""}. An empty text
  // gives {""}.
  while (pos <= plain.size()) {
    const std::size_t lf = plain.find('\n', pos);
    std::string line = plain.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t cr = line.rfind('\r');
    lines.push_back(cr == std::string::npos ? line : line.substr(cr + 1));
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return lines;
}

// An exact, whole-line match after screen_lines has stripped escapes and overwritten text.
bool has_line(const std::string& text, const std::string& wanted) {
  for (const auto& line : screen_lines(text)) {
    if (line == wanted) return true;
  }
  return false;
}

// A line that shows `wanted` at its end: a shell without a line editor prints
// its prompts for type-ahead in front of the output.
bool shows_line(const std::string& text, const std::string& wanted) {
  for (const auto& line : screen_lines(text)) {
    // The leading space makes `wanted` a separate word after the prompt: "$ ai-typed" counts and
    // "xai-typed" does not.
    if (line == wanted || line.ends_with(" " + wanted)) return true;
  }
  return false;
}

// No line the command itself printed starts with `prefix` (its echo may hold it).
bool printed_line_starts_with(const std::string& text, const std::string& prefix) {
  // True when any screen line begins with `prefix`. Callers expect false before the reader
  // answers. The echoed typed line starts with the prompt or the command text, not with the
  // prefix.
  for (const auto& line : screen_lines(text)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

TEST(RunnerLines, TypedLinesByteForByte) {
  // Quoting wraps the text in single quotes and writes each inner ' as '\'' (close, escaped quote,
  // reopen). An empty string still gives a pair of quotes.
  EXPECT_EQ(shell_quote("plain"), "'plain'");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(banner_line("echo 'hi'"), "printf '[AI] %s\\n' 'echo '\\''hi'\\'''\n");
  // A foreground command line ends with LF and a background one with CR. The marker line prints
  // the marker, a colon and the shell's last status.
  EXPECT_EQ(command_line("npm test", RunMode::kForeground), "npm test\n");
  EXPECT_EQ(command_line("npm test", RunMode::kBackground), "npm test\r");
  EXPECT_EQ(marker_line("__ZQ0123abcd__"), "printf '__ZQ0123abcd__:%s\\n' \"$?\"\n");

  const std::string marker = completion_marker();
  // Shape of a marker: "__ZQ", eight lowercase hex digits, then "__", which is 4 + 8 + 2 = 14
  // characters. The last check only shows that two calls in a row gave different markers.
  ASSERT_EQ(marker.size(), 14u);
  EXPECT_TRUE(marker.starts_with("__ZQ"));
  EXPECT_TRUE(marker.ends_with("__"));
  EXPECT_EQ(marker.substr(4, 8).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(marker, completion_marker());
}

TEST(RunnerLines, ForegroundLinesGroupTheCommandWithItsMarker) {
  const std::string m = "__ZQ0123abcd__";
  // The POSIX form closes the group on its own line after the command, so the command's newline
  // ends before "}". The marker's printf then reads the group's status. Fish uses begin/end and
  // $status in the same way.
  EXPECT_EQ(foreground_lines("npm test", m, terminal::ShellSyntax::kPosix),
            "{ npm test\n}; printf '__ZQ0123abcd__:%s\\n' \"$?\"\n");
  EXPECT_EQ(foreground_lines("npm test", m, terminal::ShellSyntax::kFish),
            "begin; npm test\nend; printf '__ZQ0123abcd__:%s\\n' \"$status\"\n");
  // A comment or a trailing & in the command cannot swallow the marker.
  EXPECT_EQ(foreground_lines("sleep 1 & # note", m, terminal::ShellSyntax::kPosix),
            "{ sleep 1 & # note\n}; printf '__ZQ0123abcd__:%s\\n' \"$?\"\n");

  // For the POSIX syntax the banner is the plain banner_line.
  EXPECT_EQ(banner_line_for("echo 'hi'", terminal::ShellSyntax::kPosix), banner_line("echo 'hi'"));
  // Fish reads \\ and \' inside single quotes.
  EXPECT_EQ(banner_line_for("echo 'a\\b'", terminal::ShellSyntax::kFish), "printf '[AI] %s\\n' 'echo \\'a\\\\b\\''\n");
}

// The table fixes the clamp rule. A non-negative integer is held within 200..120000 ms: 50 gives
// 200 and 999999 gives 120000, and the largest uint64 also gives 120000. A negative, fractional,
// string, null or missing value gives the 8000 default, as do args that are not an object.
TEST(RunnerLines, TimeoutClamp) {
  struct Case {
    const char* name;
    json args;
    long expected_ms;
  };
  const Case kCases[] = {
      {"below the floor", {{"timeout", 50}}, 200},
      {"zero", {{"timeout", 0}}, 200},
      {"floor", {{"timeout", 200}}, 200},
      {"inside", {{"timeout", 5000}}, 5000},
      {"ceiling", {{"timeout", 120000}}, 120000},
      {"above the ceiling", {{"timeout", 999999}}, 120000},
      {"huge", {{"timeout", 18446744073709551615ull}}, 120000},
      {"negative", {{"timeout", -1}}, 8000},
      {"fraction", {{"timeout", 1.5}}, 8000},
      {"string", {{"timeout", "10"}}, 8000},
      {"null", {{"timeout", nullptr}}, 8000},
      {"missing", json::object(), 8000},
      {"not an object", json::array({1, 2}), 8000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_timeout(c.args).count(), c.expected_ms);
  }
}

// Per the table, the marker may follow terminal escapes and a CR, but not typed text such as a
// prompt or "printf ". After it come any colons and spaces, then a signed decimal that fits in
// int. That number may end the line or be followed by a CR or by a space and more text. A code
// glued to letters, an empty code, an out-of-range number or another marker gives nullopt.
TEST(RunnerLines, MarkerLineReading) {
  const std::string m = "__ZQdeadbeef__";
  struct Case {
    const char* name;
    std::string line;
    std::optional<int> expected;
  };
  const Case kCases[] = {
      {"plain", m + ":0", 0},
      {"status with CR", m + ":127\r", 127},
      {"terminal escapes before", "\x1b[?2004l\r" + m + ":1", 1},
      {"colons and spaces", m + "::: 42 trailing", 42},
      {"signs", m + ":-5", -5},
      {"plus sign", m + ":+7", 7},
      {"largest", m + ":2147483647", 2147483647},
      {"smallest", m + ":-2147483648", -2147483648},
      {"too large", m + ":2147483648", std::nullopt},
      {"not a number", m + ":%s\\n' \"$?\"", std::nullopt},
      {"number glued to text", m + ":0abc", std::nullopt},
      {"echo of the typed line", "$ printf '" + m + ":%s\\n' \"$?\"", std::nullopt},
      {"printf anywhere", "printf " + m + ":0", std::nullopt},
      {"another marker", "__ZQ00000000__:0", std::nullopt},
      {"empty", m + ":", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marker_exit_code(c.line, m), c.expected);
  }
}

TEST(RunnerLines, FilterDropsEchoesAndMarker) {
  const std::string m = "__ZQdeadbeef__";
  const std::string text =
      "$ printf '[AI] %s\\n' 'ls'\r\n[AI] ls\r\n$ ls\r\nfile\r\n$ printf '" + m + ":%s\\n' \"$?\"\r\n" + m + ":0\r\n$ ";
  // From the sample: the echoes of both typed printf lines and the marker's own line are dropped.
  // The banner's printed line, the command's echo and its output stay, and each CR LF becomes LF.
  // A final newline is dropped ("a\nb\n" gives "a\nb"), while an unfinished last line such as "$ "
  // is kept.
  EXPECT_EQ(filter_output_lines(text, m), "[AI] ls\n$ ls\nfile\n$ ");
  EXPECT_EQ(filter_output_lines("a\nb\n", m), "a\nb");
  EXPECT_EQ(filter_output_lines("", m), "");
}

class RunnerTest : public testing::WorkspaceTest {};

// Each shell gets one workspace, and the cases run in it one after another in the same shell
// session.
TEST_F(RunnerTest, ExitCodesAndOutputInEveryShell) {
  struct Case {
    const char* command;
    int exit_code;
    const char* output_line;  // a line the output must hold
  };
  const Case kCases[] = {
      {"true", 0, nullptr},
      {"false", 1, nullptr},
      {"velmora_no_such_command_here", 127, nullptr},
      {"(exit 3)", 3, nullptr},
      {"echo hello-from-the-runner", 0, "hello-from-the-runner"},
      {"echo 'hi'", 0, "hi"},
  };
  for (const auto& shell : installed_shells()) {
    SCOPED_TRACE(shell);
    const std::string id = create_workspace(shell);
    ASSERT_FALSE(id.empty());
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.command);
      const json result = run(id, c.command);
      ASSERT_EQ(result["success"], true) << result.dump();
      EXPECT_EQ(result["exit_code"], c.exit_code);
      EXPECT_EQ(result["running"], false);
      EXPECT_EQ(result["workspace_id"], id);
      EXPECT_EQ(result["command"], c.command);
      const std::string output = result["output"];
      // The banner's own line stays; the typed printf lines and the marker do not.
      EXPECT_TRUE(has_line(output, std::string("[AI] ") + c.command)) << output;
      EXPECT_EQ(output.find("printf"), std::string::npos) << output;
      EXPECT_EQ(output.find("__ZQ"), std::string::npos) << output;
      if (c.output_line) {
        EXPECT_TRUE(has_line(output, c.output_line)) << output;
      }
      std::vector<std::string> keys;
      for (const auto& item : result.items()) keys.push_back(item.key());
      // The key list is alphabetical, matching the order the json object iterates in. A finished
      // run carries exactly these six members and no code or message.
      EXPECT_EQ(keys,
                (std::vector<std::string>{"command", "exit_code", "output", "running", "success", "workspace_id"}));
    }
  }
}

TEST_F(RunnerTest, LaterCommandsSeeTheShellStateEarlierOnesLeft) {
  const std::string id = create_workspace();
  // Every call types into the same shell process, so a variable that one call sets is read by the
  // next.
  ASSERT_EQ(run(id, "VELMORA_RUNNER_VALUE=kept-41")["exit_code"], 0);
  const json result = run(id, "echo \"$VELMORA_RUNNER_VALUE\"");
  EXPECT_TRUE(has_line(result["output"], "kept-41")) << result.dump();
}

TEST_F(RunnerTest, SecretsAreTypedButNeverRecordedOrReturned) {
  const std::string id = create_workspace();
  const std::string token = "sk-live0123456789abcdefXYZ";
  // The spaces around the command are trimmed from what is recorded and returned, and the token is
  // replaced there by [REDACTED]. The returned output is redacted the same way, while
  // retained_output, the terminal's own buffer, still holds the token.
  const json result = run(id, "  echo " + token + "  ");
  ASSERT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["command"], "echo [REDACTED]");
  const std::string output = result["output"];
  EXPECT_EQ(output.find(token), std::string::npos);
  EXPECT_TRUE(has_line(output, "[AI] echo [REDACTED]")) << output;
  EXPECT_TRUE(has_line(output, "[REDACTED]")) << output;
  // The shell received and ran the real token.
  EXPECT_NE(retained_output(id).find(token), std::string::npos);

  // One history entry per call, recording the redacted command, "ai" as its source, the fixture's
  // client, session and workspace, and an unsigned time value.
  const json history = call("velmora_execute_history");
  ASSERT_EQ(history["success"], true);
  ASSERT_EQ(history["history"].size(), 1u);
  const json& entry = history["history"][0];
  EXPECT_EQ(entry["command"], "echo [REDACTED]");
  EXPECT_EQ(entry["source"], "ai");
  EXPECT_EQ(entry["client"], "Claude");
  EXPECT_EQ(entry["session"], "session_0000test");
  EXPECT_EQ(entry["workspace"], id);
  EXPECT_TRUE(entry["at"].is_number_unsigned());
  std::vector<std::string> keys;
  for (const auto& item : entry.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "client", "command", "session", "source", "workspace"}));
}

TEST_F(RunnerTest, ArgumentFailuresAndTheHistory) {
  struct Case {
    const char* name;
    json args;
    const char* code;
    const char* message;
    bool recorded;
  };
  // The order of the checks shows in the cases. The command is checked before the workspace, so
  // "no command" fails on the command despite its workspace_id. A workspace_id that is not a
  // string is not replaced by "id". Only an unknown workspace passes the argument checks and is
  // recorded in the history.
  const Case kCases[] = {
      {"no command", {{"workspace_id", "ws_x"}}, "INVALID_ARGUMENT", "command is required", false},
      {"blank command",
       {{"workspace_id", "ws_x"}, {"command", "   "}},
       "INVALID_ARGUMENT",
       "command is required",
       false},
      {"command not a string",
       {{"workspace_id", "ws_x"}, {"command", 5}},
       "INVALID_ARGUMENT",
       "command is required",
       false},
      {"no workspace",
       {{"command", "ls"}},
       "WORKSPACE_NOT_FOUND",
       "workspace_id is required. Create or list a workspace first.",
       false},
      {"workspace id not a string",
       {{"command", "ls"}, {"workspace_id", 5}, {"id", "ws_x"}},
       "WORKSPACE_NOT_FOUND",
       "workspace_id is required. Create or list a workspace first.",
       false},
      {"unknown workspace",
       {{"command", "ls"}, {"workspace_id", "ws_unknown"}},
       "NOT_FOUND",
       "Terminal session not found.",
       true},
  };
  // Expected history size: each recorded case adds one entry for each of the two tools, so after
  // the last case the history holds 2.
  std::size_t recorded = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* tool : {"velmora_execute", "velmora_execute_background"}) {
      const json result = call(tool, c.args);
      EXPECT_EQ(result, (json{{"success", false}, {"code", c.code}, {"message", c.message}}));
      recorded += c.recorded ? 1 : 0;
    }
    EXPECT_EQ(call("velmora_execute_history")["history"].size(), recorded);
  }
}

TEST_F(RunnerTest, TimeoutIsClampedAndTheCommandKeepsRunning) {
  const std::string id = create_workspace();
  ASSERT_EQ(run(id, "true")["exit_code"], 0);  // the shell is up
  const auto started = std::chrono::steady_clock::now();
  // The timeout of 50 is clamped up to 200 ms, so the call must wait at least that long and return
  // well before the 8000 ms default.
  const json result = run(id, "sleep 30", {{"timeout", 50}});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(8000));  // not the default

  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "command", "message", "output", "process_id", "running", "success",
                                            "workspace_id"}));
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["code"], "COMMAND_TIMEOUT");
  EXPECT_EQ(result["message"], "The command is still running in the workspace terminal.");
  EXPECT_EQ(result["running"], true);
  EXPECT_EQ(result["workspace_id"], id);
  // The process_id of a foreground run that timed out is the workspace id itself.
  EXPECT_EQ(result["process_id"], id);
  EXPECT_EQ(result["command"], "sleep 30");
  // Unfiltered: the banner is there.
  EXPECT_NE(result["output"].get<std::string>().find("[AI] sleep 30"), std::string::npos);

  // The shell still has the sleep as its child until Ctrl+C ends it.
  const json process = call("velmora_process_list")["processes"][0];
  // The kernel's children list for the shell's main thread. The pid is a json number, so dump()
  // gives its digits, and a non-empty first line means the sleep still runs under the shell.
  const std::string children_file = "/proc/" + process["pid"].dump() + "/task/" + process["pid"].dump() + "/children";
  const auto children = [&] {
    std::ifstream in(children_file);
    std::string text;
    std::getline(in, text);
    return text;
  };
  EXPECT_FALSE(children().empty());
  // Cancel reports only that the interrupt was sent. The children list emptying shows it reached
  // the sleep, and a later command then runs normally.
  EXPECT_EQ(call("velmora_execute_cancel", {{"workspace_id", id}}), (json{{"success", true}, {"sent", true}}));
  EXPECT_TRUE(wait_until([&] { return children().empty(); }));
  EXPECT_EQ(run(id, "echo after")["exit_code"], 0);
}

TEST_F(RunnerTest, BackgroundReturnsAtOnceAndRuns) {
  const std::string id = create_workspace();
  const fs::path flag = home.root() / "background-done";
  const json result =
      call("velmora_execute_background", {{"workspace_id", id}, {"command", "sleep 1; touch " + flag.string()}});
  // A background run returns without exit_code or output, and with the workspace id as its
  // process_id.
  EXPECT_EQ(result, (json{{"success", true},
                          {"running", true},
                          {"workspace_id", id},
                          {"command", "sleep 1; touch " + flag.string()},
                          {"process_id", id}}));
  // The command sleeps one second before touching the flag, so the flag is still absent when the
  // call has already returned.
  EXPECT_FALSE(fs::exists(flag));
  EXPECT_TRUE(wait_until([&] { return fs::exists(flag); }));
  EXPECT_EQ(retained_output(id).find("__ZQ"), std::string::npos);  // no marker typed
}

TEST_F(RunnerTest, TwoSessionsInOneTerminalNeverTypeIntoEachOther) {
  const std::string id = create_workspace();
  ASSERT_EQ(run(id, "true")["exit_code"], 0);  // the shell is up
  json first;
  json second;
  // Each thread writes only its own result, and both are read after join, so the threads share no
  // data.
  std::thread other([&] {
    first = execute_tool(state, "session_one", "One", "velmora_execute",
                         {{"workspace_id", id}, {"command", "sleep 1; echo one-done"}, {"timeout", 60000}});
  });
  second = execute_tool(state, "session_two", "Two", "velmora_execute",
                        {{"workspace_id", id}, {"command", "echo two-done"}, {"timeout", 60000}});
  other.join();
  // Whichever came second while the other ran was turned away whole; each
  // command that ran finished with its own marker and its own output.
  const json busy = {
      {"success", false}, {"code", "WORKSPACE_BUSY"}, {"message", "The terminal is still running a command."}};
  // At least one command must finish. A refused call still counts in the history: three entries
  // are the setup's "true" plus both calls.
  int finished = 0;
  for (const auto& [result, word] : {std::pair{&first, "one-done"}, std::pair{&second, "two-done"}}) {
    SCOPED_TRACE(word);
    // A refusal must equal the busy envelope exactly; any other result is checked as a finished
    // run.
    if (*result == busy) continue;
    ++finished;
    EXPECT_EQ((*result)["success"], true) << result->dump();
    EXPECT_EQ((*result)["running"], false);
    EXPECT_EQ((*result)["exit_code"], 0);
    EXPECT_TRUE(has_line((*result)["output"], word)) << result->dump();
  }
  EXPECT_GE(finished, 1);
  const json history = call("velmora_execute_history")["history"];
  ASSERT_EQ(history.size(), 3u);
}

TEST_F(RunnerTest, OutputAfterTheRetainedBufferIsFull) {
  const std::string id = create_workspace();
  // Well past the 256 KiB the terminal keeps.
  const json flood = run(id, "seq 1 200000");
  ASSERT_EQ(flood["success"], true) << flood.dump().substr(0, 400);
  EXPECT_EQ(flood["exit_code"], 0);
  const std::string flood_output = flood["output"];
  EXPECT_TRUE(has_line(flood_output, "200000"));
  // The output is capped at 262144 bytes (256 KiB), yet it must exceed 100000 bytes and still end
  // with seq's last line.
  EXPECT_LE(flood_output.size(), 262144u);
  EXPECT_GT(flood_output.size(), 100000u);

  // With the retained buffer full, each later output must still start at its own command's banner.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string word = "after-the-flood-" + std::to_string(round);
    const json result = run(id, "echo " + word);
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["exit_code"], 0);
    const std::string output = result["output"];
    EXPECT_TRUE(has_line(output, "[AI] echo " + word)) << output;
    EXPECT_TRUE(has_line(output, word)) << output;
    EXPECT_EQ(output.find("199999"), std::string::npos);  // nothing from before the command
  }
}

// A workspace in a scratch folder that an "rm -rf *" may empty.
struct Scratch {
  fs::path dir;
  explicit Scratch(const fs::path& root) : dir(root / "scratch") {
    fs::create_directories(dir);
    // keep.txt is the file that intact() checks for.
    std::ofstream(dir / "keep.txt") << "precious";
  }
  [[nodiscard]] bool intact() const { return fs::exists(dir / "keep.txt"); }
};

// The AI's own dangerous command runs without a confirmation: "rm -rf *" empties the scratch
// folder and exits with 0.
TEST_F(RunnerTest, OwnDangerousCommandIsApprovedAtOnce) {
  Scratch scratch(home.root());
  const std::string id = create_workspace("/bin/bash", {{"directory", scratch.dir.string()}});
  const json result = run(id, "rm -rf *");
  ASSERT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_FALSE(scratch.intact());
}

TEST_F(RunnerTest, NeverApprovesTheUsersHeldCommand) {
  Scratch scratch(home.root());
  const std::string id = create_workspace("/bin/bash", {{"directory", scratch.dir.string()}});
  ASSERT_EQ(run(id, "true")["exit_code"], 0);
  // The user typed a dangerous line; its Enter is held for the user's answer.
  const auto held = terminal::write_terminal(*state->terminals, id, "rm -rf *\n");
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(held->confirmation, std::optional<std::string>("rm -rf *"));

  const json refused_result = json{{"success", false},
                                   {"code", "CONFIRMATION_REQUIRED"},
                                   {"message", "The terminal is already waiting on another confirmation."}};
  // While the user's confirmation is pending, every AI command is refused with
  // CONFIRMATION_REQUIRED, harmless or not, foreground or background.
  for (const char* command : {"echo rm -rf *", "rm -rf *", "ls"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(id, command), refused_result);
    EXPECT_EQ(call("velmora_execute_background", {{"workspace_id", id}, {"command", command}}), refused_result);
  }
  // Still the user's to answer, and nothing ran.
  const auto still = terminal::write_terminal(*state->terminals, id, "");
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->confirmation, std::optional<std::string>("rm -rf *"));
  EXPECT_TRUE(scratch.intact());

  // After the user denies it, the AI's commands run again.
  ASSERT_TRUE(terminal::confirm_terminal_command(*state->terminals, id, terminal::ConfirmAnswer::kDeny));
  const json after = run(id, "ls");
  EXPECT_EQ(after["exit_code"], 0) << after.dump();
  EXPECT_TRUE(has_line(after["output"], "keep.txt")) << after.dump();
  EXPECT_TRUE(scratch.intact());
}

TEST_F(RunnerTest, SetDirectoryChangesTheShellsDirectory) {
  const fs::path target = home.root() / "it's a dir";
  fs::create_directories(target);
  const std::string id = create_workspace();
  const json result = call("velmora_workspace_set_directory",
                           {{"workspace_id", id}, {"directory", target.string()}, {"timeout", 60000}});
  ASSERT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["exit_code"], 0);
  // The command is "cd" plus the quoted path, so "it's a dir" arrives with its quote written as
  // '\'' and its spaces kept inside the quotes.
  EXPECT_EQ(result["command"], "cd " + shell_quote(target.string()));
  const json pwd = run(id, "pwd");
  EXPECT_TRUE(has_line(pwd["output"], target.string())) << pwd.dump();

  // The "cwd" key serves when "directory" is absent; a missing folder is the shell's failure.
  const json missing =
      call("velmora_workspace_set_directory", {{"id", id}, {"cwd", "/no/such/folder"}, {"timeout", 60000}});
  // The call succeeds because cd ran; the shell's failure shows only as a non-zero exit_code.
  EXPECT_EQ(missing["success"], true) << missing.dump();
  EXPECT_NE(missing["exit_code"], 0);
}

TEST_F(RunnerTest, SetDirectoryRefusesLineEditorControls) {
  const std::string id = create_workspace();
  const json refused = json{{"success", false}, {"code", "INVALID_ARGUMENT"}, {"message", "directory is required"}};
  struct Case {
    const char* name;
    json args;
  };
  // Refused: a missing or non-string directory, and a directory of null, which is not replaced by
  // "cwd". Also refused is any path holding a C0 control, DEL or the C1 control U+0085 (bytes C2
  // 85). Such bytes could erase (Ctrl+U), submit (CR, LF) or move within the shell's line.
  const Case kCases[] = {
      {"missing", {{"workspace_id", id}}},
      {"not a string", {{"workspace_id", id}, {"directory", 5}}},
      {"directory decides over cwd", {{"workspace_id", id}, {"directory", nullptr}, {"cwd", "/tmp"}}},
      {"ctrl+u", {{"workspace_id", id}, {"directory", "/tmp\x15touch /tmp/velmora-pwned\r"}}},
      {"carriage return", {{"workspace_id", id}, {"directory", "/tmp'\rtouch x\r"}}},
      {"line feed", {{"workspace_id", id}, {"directory", "/tmp\nls"}}},
      {"nul", {{"workspace_id", id}, {"directory", std::string("/tmp\0x", 6)}}},
      {"escape", {{"workspace_id", id}, {"directory", "/tmp\x1b[A"}}},
      {"delete", {{"workspace_id", id}, {"directory", "/tmp\x7f"}}},
      {"C1 control", {{"workspace_id", id}, {"directory", "/tmp\xc2\x85x"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("velmora_workspace_set_directory", c.args), refused);
  }
  // These refusals come before the history records anything, so it stays empty.
  EXPECT_EQ(call("velmora_execute_history")["history"].size(), 0u);
  // Characters beyond the controls are fine.
  const fs::path accented = home.root() / "café ✓";
  fs::create_directories(accented);
  const json ok = call("velmora_workspace_set_directory",
                       {{"workspace_id", id}, {"directory", accented.string()}, {"timeout", 60000}});
  EXPECT_EQ(ok["exit_code"], 0) << ok.dump();
}

// The shells users run, where installed.
std::vector<std::string> every_shell() {
  std::vector<std::string> shells;
  // access with X_OK keeps only the shells the test process may execute, in this fixed order.
  for (const char* shell : {"/bin/bash", "/bin/zsh", "/usr/bin/fish", "/bin/sh"}) {
    if (::access(shell, X_OK) == 0) shells.emplace_back(shell);
  }
  return shells;
}

// Used to run a Python reader alongside the shell's own read builtin.
constexpr const char* kPython = "/usr/bin/python3";

// The runner against what else may hold a terminal: the user's typing, the
// user's program, its own earlier command, a command that reads the terminal.
class RunnerPromptTest : public testing::WorkspaceTest {
 protected:
  // The user's own keys, as the desktop sends them.
  void user_types(const std::string& id, const std::string& keys) {
    // The user's keys go straight to the terminal, without the runner's prompt checks, as the
    // desktop's would.
    auto written = terminal::write_terminal(*state->terminals, id, keys);
    ASSERT_TRUE(written.has_value()) << written.error().message;
  }

  std::size_t history_size() { return call("velmora_execute_history")["history"].size(); }

  // The WORKSPACE_BUSY envelope with the given message, matched exactly.
  static json refusal(const char* message) {
    return json{{"success", false}, {"code", "WORKSPACE_BUSY"}, {"message", message}};
  }
};

TEST_F(RunnerPromptTest, RefusesUnlessTheShellIsAtAnEmptyPrompt) {
  const json typing = refusal("The user is typing in this terminal.");
  const json running = refusal("The terminal is still running a command.");
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);

    // The user's half-typed line: the AI's command must not join it.
    user_types(id, "echo user-half");
    // The size is taken after user_types, so only the two refused calls below count.
    const std::size_t recorded = history_size();
    EXPECT_EQ(run(id, "echo ai-typed"), typing);
    EXPECT_EQ(call("velmora_execute_background", {{"workspace_id", id}, {"command", "echo ai-typed"}}), typing);
    EXPECT_EQ(history_size(), recorded + 2);      // refused after the argument checks: still recorded
    EXPECT_EQ(input(id).line, "echo user-half");  // nothing was typed onto it
    // Ctrl+U (0x15) erases the half-typed line, so the next step starts from an empty prompt.
    user_types(id, "\x15");

    // The user's own program holds the terminal.
    user_types(id, "sleep 60\r");
    // The sleep holds the terminal once the shell is no longer in the foreground, and only then is
    // the refusal checked.
    ASSERT_TRUE(wait_until([&] { return !input(id).shell_in_foreground; }));
    const std::size_t before = retained_output(id).size();
    EXPECT_EQ(run(id, "echo ai-typed"), running);
    EXPECT_EQ(call("velmora_execute_background", {{"workspace_id", id}, {"command", "echo ai-typed"}}), running);
    EXPECT_EQ(settled_output(id).find("ai-typed", before), std::string::npos);  // nothing typed, nothing echoed
    // Ctrl+C ends the user's sleep, and the wait until the shell is back in front keeps the next
    // step from racing it.
    user_types(id, "\x03");
    ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground; }));

    // Keys a pager took leave nothing on the shell's line.
    user_types(
        id,
        velmora::testing::python_program("raw-key.py", "import sys,tty; tty.setraw(0); sys.stdin.read(1)\n") + "\r");
    // The Python program puts the terminal in raw mode and reads one key. The "q" goes to it and
    // leaves nothing on the shell's line, so the AI's command then runs.
    ASSERT_TRUE(wait_until([&] { return input(id).full_screen_program(); }));
    user_types(id, "q");
    ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground; }));

    const json ok = run(id, "echo ai-typed");
    ASSERT_EQ(ok["success"], true) << ok.dump();
    EXPECT_EQ(ok["exit_code"], 0);
    EXPECT_TRUE(shows_line(ok["output"], "ai-typed")) << ok.dump();
    // "user-halfprintf" would appear only if the runner's typed printf had been joined to the
    // user's half line.
    EXPECT_EQ(retained_output(id).find("user-halfprintf"), std::string::npos);
  }
}

TEST_F(RunnerPromptTest, ACommandReadingTheTerminalGetsOnlyWhatIsWrittenToIt) {
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    for (const std::string& reader : {std::string("read answer; echo \"got:[$answer]\""),
                                      std::string(kPython) + " -c 'print(\"got:[\" + input() + \"]\")'"}) {
      SCOPED_TRACE(reader);
      const std::size_t from = retained_output(id).size();  // far below the retention limit
      const auto since = [&] { return settled_output(id).substr(from); };
      // A 1500 ms timeout ends the call while the reader still waits for a line.
      const json waiting = run(id, reader, {{"timeout", 1500}});
      EXPECT_EQ(waiting["code"], "COMMAND_TIMEOUT") << waiting.dump();
      // Neither the marker nor anything else of the runner reached the prompt.
      EXPECT_FALSE(printed_line_starts_with(since(), "got:")) << since();

      // The next command is not typed into the waiting one.
      EXPECT_EQ(run(id, "echo too-early", {{"timeout", 3000}}), refusal("The terminal is still running a command."));
      EXPECT_FALSE(printed_line_starts_with(since(), "got:")) << since();

      // What the AI writes is the answer, and the command ends.
      EXPECT_EQ(call("velmora_terminal_write", {{"workspace_id", id}, {"data", "hello\r"}}),
                (json{{"success", true}, {"written", true}, {"confirmation", nullptr}}));
      EXPECT_TRUE(wait_until([&] { return printed_line_starts_with(retained_output(id).substr(from), "got:[hello]"); }))
          << retained_output(id);
      const json after = run(id, "echo after-the-reader");
      ASSERT_EQ(after["success"], true) << after.dump();
      EXPECT_TRUE(shows_line(after["output"], "after-the-reader")) << after.dump();
      // The marker of the timed-out call never shows up in the next command's output.
      EXPECT_EQ(after["output"].get<std::string>().find("__ZQ"), std::string::npos) << after.dump();
    }
  }
}

TEST_F(RunnerPromptTest, AProgramOutlivingItsCallKeepsTheNextCallOut) {
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    // `yes > /dev/null` runs until interrupted and prints nothing. Its call times out after 500
    // ms, and the program keeps the terminal.
    const json first = run(id, "yes > /dev/null", {{"timeout", 500}});
    EXPECT_EQ(first["code"], "COMMAND_TIMEOUT") << first.dump();
    const std::size_t before = retained_output(id).size();
    EXPECT_EQ(run(id, "echo second", {{"timeout", 3000}}), refusal("The terminal is still running a command."));
    EXPECT_EQ(settled_output(id).find("second", before), std::string::npos);

    // Only cancel frees the terminal. The test then waits for the shell to be in front before
    // typing again.
    EXPECT_EQ(call("velmora_execute_cancel", {{"workspace_id", id}}), (json{{"success", true}, {"sent", true}}));
    ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground; }));
    const json second = run(id, "echo second");
    ASSERT_EQ(second["success"], true) << second.dump();
    EXPECT_EQ(second["exit_code"], 0);
    EXPECT_TRUE(shows_line(second["output"], "second")) << second.dump();
  }
}

TEST_F(RunnerPromptTest, ShellExitEndsTheCallAtOnceWithItsCode) {
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    const auto started = std::chrono::steady_clock::now();
    // The shell's exit ends the call with exit_code 3, well before the 120000 ms deadline.
    const json result = run(id, "exit 3", {{"timeout", 120000}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // not the deadline
    EXPECT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["exit_code"], 3) << result.dump();
    EXPECT_EQ(result["running"], false);
    EXPECT_EQ(result["command"], "exit 3");
    // The next call meets the exited terminal.
    EXPECT_EQ(run(id, "true"), (json{{"success", false},
                                     {"code", "TERMINAL_START_FAILED"},
                                     {"message", "This terminal process has exited."}}));
  }
}

TEST_F(RunnerPromptTest, CancelEndsTheWaitingCall) {
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    for (const char* command : {"sleep 60", "read answer"}) {
      SCOPED_TRACE(command);
      json result;
      const auto started = std::chrono::steady_clock::now();
      // The call runs in its own thread with a long timeout, so only cancel can end it early.
      // `result` is read only after join.
      std::thread waiting([&] { result = run(id, command, {{"timeout", 120000}}); });
      // Typed and running (a builtin read keeps the shell in front: give it the time to start).
      const std::string banner = std::string("[AI] ") + command;
      ASSERT_TRUE(wait_until([&] { return retained_output(id).find(banner) != std::string::npos; }));
      // The pause gives a builtin read time to start, since the shell stays in front and the
      // foreground check cannot tell when it began.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(call("velmora_execute_cancel", {{"workspace_id", id}}), (json{{"success", true}, {"sent", true}}));
      waiting.join();
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // not the deadline
      EXPECT_EQ(result["success"], true) << result.dump();
      EXPECT_EQ(result["running"], false);
      // The interrupt ends the command with a non-zero code, reported as a finished run rather
      // than a timeout.
      EXPECT_NE(result["exit_code"], 0) << result.dump();
      ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground; }));
      const json next = run(id, "echo after-cancel");
      EXPECT_EQ(next["exit_code"], 0) << next.dump();
    }
  }
}

TEST_F(RunnerPromptTest, ExitCodesOutputAndShellStateInEveryShell) {
  struct Case {
    const char* command;
    int exit_code;
    const char* output_line;
  };
  // "echo 'it''s'" relies on adjacent quoted words joining into "its". "cd / && pwd" leaves the
  // shell in /, which the check after the loop reads.
  const Case kCases[] = {
      {"true", 0, nullptr},
      {"false", 1, nullptr},
      {"velmora_no_such_command_here", 127, nullptr},
      {"echo hello-from-the-runner", 0, "hello-from-the-runner"},
      {"echo 'it''s'", 0, "its"},
      {"cd / && pwd", 0, "/"},
  };
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.command);
      const json result = run(id, c.command);
      ASSERT_EQ(result["success"], true) << result.dump();
      EXPECT_EQ(result["exit_code"], c.exit_code);
      const std::string output = result["output"];
      // Fish titles the window with the running command on the line its
      // output starts, so there the banner's line goes with the typed ones.
      if (!shell.ends_with("fish")) {
        EXPECT_NE(output.find(std::string("[AI] ") + c.command), std::string::npos) << output;
      }
      EXPECT_EQ(output.find("__ZQ"), std::string::npos) << output;
      if (c.output_line) {
        EXPECT_TRUE(shows_line(output, c.output_line)) << output;
      }
    }
    // The group runs in the shell itself: the directory stays.
    EXPECT_TRUE(shows_line(run(id, "pwd")["output"], "/"));
  }
}

// What the user's shell reads that is not its own prompt: the runner types
// nothing into it and says so; the user's own answer still reaches it.
struct Reader {
  const char* name;
  std::string opener;               // typed by the user, Enter included
  bool program;                     // a program holds the terminal, not the shell
  std::vector<std::string> answer;  // the user's answer, line by line, Enter included
  std::string printed;              // a line the answer makes the terminal show
  std::vector<std::string> shells;  // where it applies; empty: every shell
};

// Each entry opens something other than a prompt. "open quote" is an unfinished echo closed by the
// answer "]'", and "here-document" is a body ended by its EOF line. An empty shells list makes the
// entry apply to every shell.
std::vector<Reader> readers() {
  return {
      {"read", "read -r v; echo \"got:[$v]\"\r", false, {"mine\r"}, "got:[mine]", {"/bin/bash", "/bin/zsh", "/bin/sh"}},
      {"fish read", "read v; echo \"got:[$v]\"\r", false, {"mine\r"}, "got:[mine]", {"/usr/bin/fish"}},
      {"read with a prompt", "read -r -p '[Y/n] ' v; echo \"got:[$v]\"\r", false, {"n\r"}, "got:[n]", {"/bin/bash"}},
      {"python input()",
       velmora::testing::python_program("answer.py", "print('got:[' + input() + ']')\n") + "\r",
       true,
       {"mine\r"},
       "got:[mine]",
       {}},
      {"open quote", "echo 'got:[\r", false, {"]'\r"}, "]", {}},
      {"here-document",
       "cat <<'EOF'\r",
       false,
       {"heredoc-body\r", "EOF\r"},
       "heredoc-body",
       {"/bin/bash", "/bin/zsh", "/bin/sh"}},
  };
}

TEST_F(RunnerPromptTest, TypesOnlyAtTheShellsOwnPrompt) {
  const json waiting = refusal("The terminal is waiting for input.");
  const json running = refusal("The terminal is still running a command.");
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    for (const auto& reader : readers()) {
      // Readers limited to other shells are skipped for this one.
      if (!reader.shells.empty() &&
          std::find(reader.shells.begin(), reader.shells.end(), shell) == reader.shells.end()) {
        continue;
      }
      SCOPED_TRACE(reader.name);
      const std::size_t from = retained_output(id).size();
      user_types(id, reader.opener);
      if (reader.program) {
        ASSERT_TRUE(wait_until([&] { return !input(id).shell_in_foreground; }));
      }
      // A program holding the terminal gives "still running", and the shell reading more of a line
      // gives "waiting for input".
      const json& expected = reader.program ? running : waiting;
      EXPECT_EQ(run(id, "echo ai-typed"), expected);
      EXPECT_EQ(call("velmora_execute_background", {{"workspace_id", id}, {"command", "echo ai-typed"}}), expected);

      // The user's answer is the only thing the reader got.
      for (const auto& line : reader.answer) {
        user_types(id, line);
        // Each line once the reader has taken it in.
        const std::string echoed = line.substr(0, line.size() - 1);
        ASSERT_TRUE(wait_until([&] { return retained_output(id).find(echoed, from) != std::string::npos; }));
      }
      ASSERT_TRUE(wait_until([&] { return has_line(retained_output(id).substr(from), reader.printed); }))
          << retained_output(id).substr(from);
      // The checks run only once the shell is in front and at its own prompt, after the reader
      // finished.
      ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground && input(id).at_prompt; }));
      // Since `from`, the terminal shows no trace of the AI: no command text, no banner and no
      // marker.
      const std::string since = settled_output(id).substr(from);
      EXPECT_EQ(since.find("ai-typed"), std::string::npos) << since;
      EXPECT_EQ(since.find("[AI]"), std::string::npos) << since;
      EXPECT_EQ(since.find("__ZQ"), std::string::npos) << since;

      // Back at its prompt, the shell takes the AI's command.
      const json ok = run(id, "echo ai-typed");
      ASSERT_EQ(ok["success"], true) << ok.dump();
      EXPECT_TRUE(shows_line(ok["output"], "ai-typed")) << ok.dump();
    }
  }
}

// The user's unfinished quote: what the runner would type became file names.
TEST_F(RunnerPromptTest, NothingJoinsTheUsersUnfinishedCommand) {
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    // One folder per shell, named after the shell's file, so each run starts with an empty folder.
    const fs::path dir = home.root() / ("touched-" + fs::path(shell).filename().string());
    fs::create_directories(dir);
    const std::string id = ready_workspace(shell);
    // The quote opened after "first" makes the shell wait for more input after the CR.
    user_types(id, "touch " + dir.string() + "/'first\r");
    EXPECT_EQ(run(id, "echo ai-typed"), refusal("The terminal is waiting for input."));
    user_types(id, "second'\r");
    ASSERT_TRUE(wait_until([&] { return !fs::is_empty(dir); }));
    ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground && input(id).at_prompt; }));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Exactly one file named "first\nsecond", so nothing the runner could type landed between the
    // user's two lines.
    EXPECT_EQ(names, std::vector<std::string>{"first\nsecond"});
  }
}

TEST_F(RunnerPromptTest, EmergencyStopInterruptsTheWaitingCall) {
  const json stopped = {{"success", false},
                        {"code", "AI_DISABLED"},
                        {"message", "AI control is stopped. The terminal is still available."}};
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    const std::size_t from = retained_output(id).size();
    json result;
    const auto started = std::chrono::steady_clock::now();
    // tr turns the word into upper case, so "FINISHED-SLEEP" appears only if the rest of the line
    // ran. The echoed command line holds only the lower-case form.
    std::thread waiting([&] { result = run(id, "sleep 20; echo finished-sleep | tr a-z A-Z", {{"timeout", 60000}}); });
    ASSERT_TRUE(wait_until([&] { return !input(id).shell_in_foreground; }));  // sleep holds the terminal
    // The emergency stop must end the waiting call and interrupt the sleep.
    emergency_stop(*state);
    waiting.join();
    // The 15-second bound is below the 20-second sleep, so the call did not wait for the command
    // to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));  // not the command's end
    EXPECT_EQ(result, stopped);
    // Interrupted: the shell is back and the rest of the line never ran.
    ASSERT_TRUE(wait_until([&] { return input(id).shell_in_foreground && input(id).at_prompt; }));
    EXPECT_EQ(settled_output(id).find("FINISHED-SLEEP", from), std::string::npos);
    // The terminal stays, and takes commands again once control resumes.
    EXPECT_TRUE((*terminal::find_terminal(*state->terminals, id))->running());
    // While the stop flag is set every call gets AI_DISABLED. Clearing the flag directly lets the
    // next command run.
    EXPECT_EQ(run(id, "echo after-the-stop"), stopped);
    state->emergency_stop.store(false);
    const json after = run(id, "echo after-the-stop");
    ASSERT_EQ(after["success"], true) << after.dump();
    EXPECT_TRUE(shows_line(after["output"], "after-the-stop")) << after.dump();
  }
}

// Lines as the result joins them: LF only.
std::size_t line_count(const std::string& text) {
  // The result joins lines with LF only, so counting LFs counts the CRs the result dropped.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(RunnerPromptTest, ALargeOutputSaysItIsATailAndEndsAtTheMarker) {
  // "seq 1 200000" prints 1,488,895 bytes: 1,088,895 digits and a CR LF per line.
  constexpr std::uint64_t kSeqBytes = 1488895;
  // Matches the notice at the start of a cut output and captures its count of bytes not kept.
  const std::regex notice("^\\[\xe2\x80\xa6 ([0-9]+) earlier bytes were not kept \xe2\x80\xa6\\]\n");
  for (const auto& shell : every_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = ready_workspace(shell);
    // Four rounds show that each flood, even after an earlier one filled the buffer, is cut the
    // same way.
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      const json flood = run(id, "seq 1 200000");
      ASSERT_EQ(flood["success"], true) << flood.dump().substr(0, 400);
      const std::string output = flood["output"];
      std::smatch found;
      ASSERT_TRUE(std::regex_search(output, found, notice)) << output.substr(0, 200);
      const std::uint64_t not_kept = std::stoull(found[1]);
      const std::string kept = output.substr(found.length(0));
      // What was not kept and what was make up the command's whole output: the
      // seq lines and the few lines the shell echoed before them.
      const std::uint64_t whole = not_kept + kept.size() + line_count(kept) + 2;
      EXPECT_GE(whole, kSeqBytes);
      EXPECT_LE(whole, kSeqBytes + 4096);
      // Nothing the shell printed after the marker: the last line is seq's.
      EXPECT_TRUE(kept.ends_with("\n200000"))
          << output.substr(output.size() - std::min<std::size_t>(200, output.size()));
    }
    // A small output has no notice and ends with the command's own text, the marker line gone.
    const json small = run(id, "echo small-output");
    EXPECT_EQ(small["output"].get<std::string>().find("earlier bytes were not kept"), std::string::npos);
    EXPECT_TRUE(small["output"].get<std::string>().ends_with("small-output")) << small.dump();
  }
}

}  // namespace
}  // namespace velmora::control
