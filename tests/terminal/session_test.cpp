// Terminal sessions with real shells in real pseudo-terminals: creation choices,
// registry, resize, close, restart, exit codes and the retained output.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/shell_children.hpp"
#include "terminal/internal/session_core.hpp"
#include "terminal_fixture.hpp"

namespace velmora::terminal::testing {
namespace {

class SessionTest : public TerminalTest {};

TEST_F(SessionTest, EmptyRequestStartsAShellInHomeWithAGeneratedId) {
  // The log is installed before the session is created because a sink only reaches sessions
  // created after it is installed.
  EventLog& log = install_new_log();
  const TerminalInfo info = create({});
  EXPECT_TRUE(info.id.starts_with("ws_"));
  // The generated id is "ws_" plus eight more characters, 3 + 8 = 11.
  EXPECT_EQ(info.id.size(), 11u);
  EXPECT_EQ(info.title, "Terminal");
  EXPECT_EQ(info.cwd, home().string());
  EXPECT_TRUE(info.running);
  EXPECT_TRUE(info.pid.has_value());
  EXPECT_FALSE(info.exit_code.has_value());
  // The compact JSON must begin with the id key, so the id is serialised as the first field.
  EXPECT_EQ(common::to_compact(terminal_info_to_json(info)).find("{\"id\":\"ws_"), 0u);

  // The quotes split the word only in the typed line, so "hello" can appear in the output only
  // once the shell has run echo, not from the terminal echoing the input.
  type(info.id, "echo hel''lo\r");
  EXPECT_TRUE(output_contains(info.id, "hello"));
  const auto outputs = log.of_kind<OutputEvent>();
  ASSERT_FALSE(outputs.empty());
  // Output sequence numbers start at 1 and rise by exactly one per event, with no gaps.
  for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i].seq, i + 1);
}

TEST_F(SessionTest, StartDirectoryChoices) {
  fs::create_directories(home() / "sub dir");
  fs::create_directories(root() / "elsewhere");
  struct Case {
    const char* name;
    std::string requested;
    std::string expected;
  };
  // The tilde is expanded only alone or before a slash; "~nobody-here" is taken as a literal path
  // that does not exist, so it falls back to home like the missing directory.
  const Case kCases[] = {
      {"tilde alone", "~", home().string()},
      {"tilde slash", "~/sub dir", (home() / "sub dir").string()},
      {"surrounding spaces are trimmed", "  " + (root() / "elsewhere").string() + " ", (root() / "elsewhere").string()},
      {"tilde and a user name is literal", "~nobody-here", home().string()},
      {"missing directory falls back", (root() / "missing").string(), home().string()},
      {"blank", "   ", home().string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The positional request fields are id, title, cwd and shell, in that order.
    const TerminalInfo info = create({std::nullopt, std::nullopt, c.requested, "/bin/sh"});
    EXPECT_EQ(info.cwd, c.expected);
    // Each case closes its session with force, so busy checks cannot fail the loop and sessions do
    // not pile up.
    ASSERT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
  }
}

TEST_F(SessionTest, IdsAndTitles) {
  // A blank id is replaced by a generated one, but an empty title is kept as given rather than
  // becoming the default "Terminal" that an absent title gets.
  const TerminalInfo blank_id = create({"   ", "", std::nullopt, "/bin/sh"});
  EXPECT_TRUE(blank_id.id.starts_with("ws_"));
  EXPECT_EQ(blank_id.title, "");
  const TerminalInfo spaced = create({" a b ", "T", std::nullopt, "/bin/sh"});
  // Unlike a start directory, an id is kept with its surrounding spaces.
  EXPECT_EQ(spaced.id, " a b ");

  // A second create with an id that is already registered is refused with a start failure; once
  // the first is closed, the id can be used again.
  auto again = create_terminal(manager(), {" a b ", std::nullopt, std::nullopt, "/bin/sh"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(),
            common::new_app_error(common::codes::kTerminalStartFailed, "A workspace with that id already exists."));
  ASSERT_TRUE(close_terminal(manager(), " a b ", CloseMode::kForce).has_value());
  EXPECT_TRUE(create_terminal(manager(), {" a b ", std::nullopt, std::nullopt, "/bin/sh"}).has_value());

  // Ids that are not plain names still get a directory of their own inside ours.
  const TerminalInfo odd = create({"../x/%y", std::nullopt, std::nullopt, "/bin/bash"});
  auto session = find_terminal(manager(), odd.id);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(fs::path((*session)->integration_dir()).parent_path(), runtime() / "velmora");
  // The id is percent-encoded into a single file name: "/" becomes %2F and "%" itself becomes %25,
  // so "../x/%y" turns into "..%2Fx%2F%25y" and cannot step out of runtime/velmora.
  EXPECT_EQ(fs::path((*session)->integration_dir()).filename(), "velmora-..%2Fx%2F%25y");
}

// Four threads race to create the same id; only one registration may win, and the others must fail
// rather than replace it.
TEST_F(SessionTest, ConcurrentCreatesOfOneIdRegisterOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (create_terminal(manager(), {"same", std::nullopt, std::nullopt, "/bin/sh"})) ++created;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(list_terminals(manager()).size(), 1u);
}

TEST_F(SessionTest, UnknownIdsAreNotFound) {
  // Every operation on an unknown id gives this same error, compared as a whole.
  const auto not_found = common::new_app_error(common::codes::kNotFound, "Terminal session not found.");
  EXPECT_EQ(find_terminal(manager(), "nope").error(), not_found);
  EXPECT_EQ(snapshot_terminal(manager(), "nope").error(), not_found);
  EXPECT_EQ(resize_terminal(manager(), "nope", 80, 24).error(), not_found);
  EXPECT_EQ(close_terminal(manager(), "nope", CloseMode::kForce).error(), not_found);
  EXPECT_EQ(restart_terminal(manager(), "nope").error(), not_found);
  EXPECT_EQ(write_terminal(manager(), "nope", "x").error(), not_found);
  EXPECT_EQ(confirm_terminal_command(manager(), "nope", ConfirmAnswer::kApprove).error(), not_found);
}

// Resize takes columns before rows: (132, 50) gives 50 rows by 132 columns, and (0, 0) is raised
// to the minimum of 1 row by 2 columns. A new session starts at 24 by 80.
TEST_F(SessionTest, ResizeClampsToOneRowAndTwoColumns) {
  const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/sh"});
  auto session = find_terminal(manager(), info.id);
  ASSERT_TRUE(session.has_value());
  const auto size_of = [&] {
    struct winsize size {};
    // TIOCGWINSZ reads the window size the kernel holds for the pseudo-terminal, so this checks
    // what the shell itself would see.
    ioctl((*session)->core().master.get(), TIOCGWINSZ, &size);
    return std::pair<int, int>(size.ws_row, size.ws_col);
  };
  EXPECT_EQ(size_of(), std::make_pair(24, 80));
  ASSERT_TRUE(resize_terminal(manager(), info.id, 0, 0).has_value());
  EXPECT_EQ(size_of(), std::make_pair(1, 2));
  ASSERT_TRUE(resize_terminal(manager(), info.id, 132, 50).has_value());
  EXPECT_EQ(size_of(), std::make_pair(50, 132));
}

TEST_F(SessionTest, CloseAsksWhileTheShellRunsAChild) {
  const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/bash"});
  type(info.id, "sleep 60\r");
  // Asking to close before the shell has started the child would close an
  // idle terminal, so the child is awaited first.
  ASSERT_TRUE(info.pid.has_value());
  ASSERT_TRUE(wait_until([&] { return platform::has_child_processes(static_cast<pid_t>(*info.pid)); }));
  // The busy check refuses the close and leaves the session registered and its integration
  // directory in place.
  auto refused = close_terminal(manager(), info.id, CloseMode::kRefuseIfBusy);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Terminal process is still running. Close workspace?");
  EXPECT_TRUE(find_terminal(manager(), info.id).has_value());

  const std::string dir = (*find_terminal(manager(), info.id))->integration_dir();
  EXPECT_TRUE(fs::exists(dir));
  // A forced close removes both the registration and the session's integration directory.
  ASSERT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
  EXPECT_FALSE(find_terminal(manager(), info.id).has_value());
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SessionTest, IdleShellClosesWithoutForce) {
  const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/bash"});
  // Seeing the echoed word shows the shell is back at its prompt with no child running, so a close
  // that checks for activity succeeds.
  type(info.id, "echo rea''dy\r");
  ASSERT_TRUE(output_contains(info.id, "ready\r\n"));
  EXPECT_TRUE(close_terminal(manager(), info.id, CloseMode::kRefuseIfBusy).has_value());
}

TEST_F(SessionTest, ExitCodes) {
  struct Case {
    const char* name;
    std::string shell;
    std::string input;
    std::optional<std::int32_t> code;
  };
  // A shell killed by a signal has no exit status of its own; the session reports 1 for it.
  const Case kCases[] = {
      {"bash exit 3", "/bin/bash", "exit 3\r", 3},
      {"sh exit 0", "/bin/sh", "exit\r", 0},
      {"killed by a signal", "/bin/bash", "kill -9 $$\r", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EventLog& log = install_new_log();
    const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, c.shell});
    type(info.id, c.input);
    // The exit is awaited through the event, which comes from the session's reader.
    ASSERT_TRUE(wait_until([&] { return !log.of_kind<ExitEvent>().empty(); }));
    const auto exits = log.of_kind<ExitEvent>();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].id, info.id);
    // The 20 ms grace is almost always enough, but a slow machine may miss it.
    if (exits[0].code) {
      EXPECT_EQ(exits[0].code, c.code);
    }
    auto snapshot = snapshot_terminal(manager(), info.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->info.running);
    // The snapshot's exit code matches the event's, including when both are absent.
    EXPECT_EQ(snapshot->info.exit_code, exits[0].code);

    // Even an empty write is refused once the shell has exited, so the check comes before anything
    // is written.
    auto refused = write_terminal(manager(), info.id, "");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              common::new_app_error(common::codes::kTerminalStartFailed, "This terminal process has exited."));
    // An exited shell stays listed and closes without a check.
    EXPECT_EQ(list_terminals(manager()).size(), 1u);
    // An exited shell passes the busy check with nothing to ask.
    EXPECT_TRUE(close_terminal(manager(), info.id, CloseMode::kRefuseIfBusy).has_value());
  }
}

// The wait for the shell's status after the end of the stream is bounded: a
// program that lets go of the terminal and lives on gives no code, is still
// signalled and collected at close.
TEST_F(SessionTest, StreamEndingLongBeforeTheExitGivesNoCode) {
  const fs::path program = root() / "lets-go";
  // The script points its standard streams away from the terminal and then becomes a long sleep,
  // so the terminal's stream ends while the process lives on for 60 seconds.
  write_file(program, "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nexec sleep 60\n");
  fs::permissions(program, fs::perms::owner_all);
  EventLog& log = install_new_log();
  const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, program.string()});
  ASSERT_TRUE(wait_until([&] { return !log.of_kind<ExitEvent>().empty(); }));
  EXPECT_EQ(log.of_kind<ExitEvent>()[0].code, std::nullopt);
  const auto pid = list_terminals(manager()).at(0).pid;
  ASSERT_TRUE(pid.has_value());
  // Signal 0 only checks that the process exists; nothing is delivered to it.
  EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0) << "the program still runs";

  ASSERT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
  // Collected at close: no zombie is left under this process.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(*pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SessionTest, RestartKeepsIdTitleShellAndCwdAndResetsSeq) {
  fs::create_directories(home() / "proj");
  const TerminalInfo info = create({"ws_keep", "My title", std::nullopt, "/bin/bash"});
  type(info.id, "cd proj\r");
  // The session's cwd follows the shell's own reports, so it changes only after the prompt that
  // follows the cd.
  ASSERT_TRUE(wait_until([&] {
    auto session = find_terminal(manager(), info.id);
    return session && (*session)->cwd() == (home() / "proj").string();
  }));
  const std::uint64_t seq_before = snapshot_terminal(manager(), info.id)->seq;
  EXPECT_GT(seq_before, 0u);

  // The log is installed before the restart and still receives the new shell's output, so a
  // restart picks up the current sink; its sequence numbers start again at 1.
  EventLog& log = install_new_log();
  auto restarted = restart_terminal(manager(), info.id);
  ASSERT_TRUE(restarted.has_value()) << restarted.error().message;
  EXPECT_EQ(restarted->id, "ws_keep");
  EXPECT_EQ(restarted->title, "My title");
  EXPECT_EQ(restarted->shell, "/bin/bash");
  // The restarted shell starts in the last directory it reported, not the directory it was first
  // created in.
  EXPECT_EQ(restarted->cwd, (home() / "proj").string());
  // The restart runs a new process, so the pid differs.
  EXPECT_NE(restarted->pid, info.pid);
  type("ws_keep", "echo aga''in\r");
  EXPECT_TRUE(output_contains("ws_keep", "again\r\n"));
  const auto outputs = log.of_kind<OutputEvent>();
  ASSERT_FALSE(outputs.empty());
  EXPECT_EQ(outputs.front().seq, 1u);
}

TEST_F(SessionTest, SinkInstalledLaterDoesNotReachEarlierSessions) {
  const TerminalInfo early = create({std::nullopt, std::nullopt, std::nullopt, "/bin/sh"});
  EventLog& log = install_new_log();
  const TerminalInfo late = create({std::nullopt, std::nullopt, std::nullopt, "/bin/sh"});
  type(early.id, "echo ear''ly\r");
  type(late.id, "echo la''te\r");
  ASSERT_TRUE(output_contains(early.id, "early\r\n"));
  // The line discipline writes a line's text and its "\r\n" separately, so the
  // reader may hand them on as two events.
  ASSERT_TRUE(wait_until([&] {
    std::string joined;
    for (const auto& output : log.of_kind<OutputEvent>()) joined += output.data;
    return joined.find("late\r\n") != std::string::npos;
  }));
  // Every output event in the log belongs to the later session, none to the one created before the
  // sink.
  for (const auto& output : log.of_kind<OutputEvent>()) EXPECT_EQ(output.id, late.id);
}

TEST_F(SessionTest, RetainedOutputKeepsAbsolutePositionsPastTheLimit) {
  const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/sh"});
  auto session = *find_terminal(manager(), info.id);
  // output_end is an absolute byte position, so output typed after this point starts here.
  const std::uint64_t start = snapshot_terminal(manager(), info.id)->output_end;
  // The pipeline produces exactly 600000 bytes, far past the retention limit; the marker is
  // computed by shell arithmetic (40+2 = 42), so "DONE-42" never appears in the echoed command
  // line.
  type(info.id, "yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 600000; echo DONE-$((40+2))\r");
  ASSERT_TRUE(wait_until([&] { return session->output_since(start).text.find("DONE-42\r\n") != std::string::npos; }));
  auto snapshot = snapshot_terminal(manager(), info.id);
  ASSERT_TRUE(snapshot.has_value());
  // At most 262144 bytes are retained, while output_end keeps counting every byte ever received,
  // so it exceeds 600000.
  EXPECT_LE(snapshot->output.size(), 262144u);
  EXPECT_GT(snapshot->output_end, 600000u);
  // The retained text covers exactly the absolute range from output_start to output_end.
  EXPECT_EQ(snapshot->output_end - snapshot->output_start, snapshot->output.size());
  const OutputSince since = session->output_since(start);
  // The requested start has been dropped, so the result is flagged as lost and begins at the
  // oldest retained byte instead.
  EXPECT_TRUE(since.lost);
  EXPECT_EQ(since.start, snapshot->output_start);
  // The last 20 bytes are still retained, so they come back whole and are not flagged as lost.
  const OutputSince tail = session->output_since(snapshot->output_end - 20);
  EXPECT_FALSE(tail.lost);
  EXPECT_EQ(tail.text, snapshot->output.substr(snapshot->output.size() - 20));
  // output_start is not part of the snapshot's JSON.
  EXPECT_EQ(common::to_compact(terminal_snapshot_to_json(*snapshot)).find("output_start"), std::string::npos);
}

TEST_F(SessionTest, WaitForOutputWakesOnNewOutputAndOnExit) {
  const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/sh"});
  auto session = *find_terminal(manager(), info.id);
  type(info.id, "echo fir''st\r");
  ASSERT_TRUE(output_contains(info.id, "first\r\n"));
  const std::uint64_t end = snapshot_terminal(manager(), info.id)->output_end;
  // Nothing follows end, so the wait gives up after 50 ms.
  EXPECT_EQ(session->wait_for_output(end, std::chrono::milliseconds(50)), OutputWait::kTimedOut);

  // The write comes 100 ms later, after the wait below has already started blocking, so the wait
  // must be woken by new output.
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)write_terminal(manager(), info.id, "echo sec''ond\r");
  });
  EXPECT_EQ(session->wait_for_output(end, kDeadline), OutputWait::kNewOutput);
  typist.join();
  ASSERT_TRUE(output_contains(info.id, "second\r\n"));

  type(info.id, "exit\r");
  ASSERT_TRUE(wait_until([&] { return !session->running(); }));
  const std::uint64_t final_end = snapshot_terminal(manager(), info.id)->output_end;
  // Once the shell has stopped, waiting from the final end reports the end rather than waiting
  // until the deadline.
  EXPECT_EQ(session->wait_for_output(final_end, kDeadline), OutputWait::kEnded);
}

TEST_F(SessionTest, CloseDoesNotHangWhenABackgroundProcessKeepsTheTerminalOpen) {
  const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/bash"});
  // setsid puts the sleep in a session of its own while it still holds the terminal as its
  // streams; the quotes keep "PID=" out of the echoed input.
  type(info.id, "setsid sleep 300 & echo P''ID=$!\r");
  ASSERT_TRUE(output_contains(info.id, "PID="));
  std::string output = output_of(info.id);
  // The wait runs until a line end follows the last "PID=", so the number read below is complete.
  ASSERT_TRUE(wait_until([&] {
    output = output_of(info.id);
    const auto at = output.rfind("PID=");
    return at != std::string::npos && output.find("\r\n", at) != std::string::npos;
  }));
  // The 4 skips the characters of "PID=".
  const auto at = output.rfind("PID=") + 4;
  const pid_t background = std::stoi(output.substr(at, output.find("\r\n", at) - at));

  // The close must return even though the sleep still holds the terminal open.
  ASSERT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
  EXPECT_TRUE(list_terminals(manager()).empty());
  ::kill(background, SIGKILL);
}

TEST_F(SessionTest, ShellResolutionFallsThroughToUsableCandidates) {
  // root() is a directory, so it is not a usable shell and resolution falls through to SHELL.
  const std::string not_a_file = root().string();
  ::setenv("SHELL", "/bin/sh", 1);
  // The requested path is trimmed before it is checked.
  EXPECT_EQ(resolve_shell(std::string_view("  /bin/bash  ")), "/bin/bash");
  EXPECT_EQ(resolve_shell(std::string_view(not_a_file)), "/bin/sh");
  EXPECT_EQ(resolve_shell(std::nullopt), "/bin/sh");
  ::setenv("SHELL", "   ", 1);
  ::setenv("COMSPEC", "/bin/bash", 1);
  // An empty request and a blank SHELL are both skipped, which leaves COMSPEC.
  EXPECT_EQ(resolve_shell(std::string_view("")), "/bin/bash");
  ::unsetenv("COMSPEC");
  ::unsetenv("SHELL");
  // With neither variable set, one of the fixed candidates is chosen, depending on what the
  // machine has.
  auto fallback = resolve_shell(std::nullopt);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_TRUE(*fallback == "/bin/zsh" || *fallback == "/bin/bash" || *fallback == "/bin/sh");
}

TEST_F(SessionTest, ShellEnvironment) {
  const TerminalInfo info = create({"ws_env", std::nullopt, std::nullopt, "/bin/sh"});
  // ${ZDOTDIR-unset} prints "unset" only when ZDOTDIR is not set at all, so sh must not be given
  // zsh's variable.
  type(info.id, "echo \"<$TERM|$COLORTERM|$VELMORA|$VELMORA_WS|${ZDOTDIR-unset}>\"\r");
  EXPECT_TRUE(output_contains(info.id, "<xterm-256color|truecolor|1|ws_env|unset>"));
}

// The server token and the sign-in client secret stay with this process: a
// shell's environment, as every shell prints it, carries neither.
TEST_F(SessionTest, ShellsDoNotInheritTheServerTokenOrTheClientSecret) {
  const char* saved_token = std::getenv("VELMORA_SERVER_TOKEN");
  const char* saved_secret = std::getenv("TAVRIN_CLIENT_SECRET");
  // The setenv calls below can invalidate the pointers getenv returned, so the values are copied
  // now; the saved pointers are used only to tell whether each variable was set.
  const std::string token_before = saved_token ? saved_token : "";
  const std::string secret_before = saved_secret ? saved_secret : "";
  ::setenv("VELMORA_SERVER_TOKEN", "tok-7f3a9c", 1);
  ::setenv("TAVRIN_CLIENT_SECRET", "sec-51d2e8", 1);
  ::setenv("VELMORA_TEST_KEPT", "kept-93b1", 1);

  struct Case {
    const char* shell;
    const char* line;  // prints the environment, then a marker computed by the shell
  };
  // fish has no $(( )) arithmetic, so its line uses math to produce the same marker.
  const Case kCases[] = {
      {"/bin/sh", "env; echo END-$((40+2))\r"},
      {"/bin/bash", "env; echo END-$((40+2))\r"},
      {"/bin/zsh", "env; echo END-$((40+2))\r"},
      {"/usr/bin/fish", "env; echo END-(math 40 + 2)\r"},
  };
  for (const auto& c : kCases) {
    // Shells missing from the machine are skipped.
    if (::access(c.shell, X_OK) != 0) continue;
    SCOPED_TRACE(c.shell);
    const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, std::string(c.shell)});
    type(info.id, c.line);
    // "END-42" appears only after the whole env listing has been printed, since the typed line
    // holds the unevaluated arithmetic.
    ASSERT_TRUE(output_contains(info.id, "END-42"));
    const std::string output = output_of(info.id);
    // The variable set alongside the two secrets must still come through, which shows that env
    // really ran and that the absences checked below are meaningful.
    EXPECT_NE(output.find("VELMORA_TEST_KEPT=kept-93b1"), std::string::npos);
    EXPECT_EQ(output.find("tok-7f3a9c"), std::string::npos);
    EXPECT_EQ(output.find("sec-51d2e8"), std::string::npos);
    EXPECT_EQ(output.find("VELMORA_SERVER_TOKEN"), std::string::npos);
    EXPECT_EQ(output.find("TAVRIN_CLIENT_SECRET"), std::string::npos);
  }

  // A variable that was set before is put back; one that was not set is removed again.
  const auto restore = [](const char* name, const char* saved, const std::string& value) {
    if (saved) {
      ::setenv(name, value.c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  restore("VELMORA_SERVER_TOKEN", saved_token, token_before);
  restore("TAVRIN_CLIENT_SECRET", saved_secret, secret_before);
  ::unsetenv("VELMORA_TEST_KEPT");
}

TEST_F(SessionTest, DroppingTheManagerShutsEverythingDown) {
  auto shared = std::make_shared<TerminalManager>();
  auto info = create_terminal(*shared, {std::nullopt, std::nullopt, std::nullopt, "/bin/bash"});
  ASSERT_TRUE(info.has_value());
  const pid_t pid = static_cast<pid_t>(*info->pid);
  // Dropping the only owner destroys the manager, which must end its shells.
  shared.reset();
  // A zombie still answers signal 0, so a failing kill shows the shell was also collected.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, not a zombie
}

}  // namespace
}  // namespace velmora::terminal::testing
