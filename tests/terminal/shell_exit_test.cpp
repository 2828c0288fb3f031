// A shell that exits while a job it left in the background still holds the
// terminal open: the workspace reports the exit all the same.
#include <signal.h>

#include <regex>

#include "terminal_fixture.hpp"

namespace velmora::terminal {
namespace {

using testing::EventLog;
using testing::wait_until;

class ShellExitTest : public testing::TerminalTest {};

TEST_F(ShellExitTest, ExitIsReportedWhileABackgroundJobHoldsTheTerminal) {
  for (const char* shell : {"/bin/bash", "/bin/sh"}) {
    SCOPED_TRACE(shell);
    EventLog& log = install_new_log();
    const TerminalInfo info = create({.cwd = home().string(), .shell = shell});
    type(info.id, "sleep 300 & echo bg=$((0+$!))\r");
    std::smatch found;
    std::string output;
    ASSERT_TRUE(wait_until([&] {
      output = output_of(info.id);
      static const std::regex kJob("bg=([0-9]+)");
      return std::regex_search(output, found, kJob);
    }));
    const pid_t job = std::stoi(found[1].str());
    type(info.id, "echo last-$((2*3))-words; exit 4\r");

    ASSERT_TRUE(wait_until([&] { return !log.of_kind<ExitEvent>().empty(); })) << output_of(info.id);
    EXPECT_EQ(::kill(job, 0), 0) << "the job still runs and holds the terminal";
    const auto snapshot = snapshot_terminal(manager(), info.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->info.running);
    // What the shell wrote before it went is kept.
    EXPECT_NE(snapshot->output.find("last-6-words"), std::string::npos) << snapshot->output;
    const auto exits = log.of_kind<ExitEvent>();
    ASSERT_EQ(exits.size(), 1u);
    // The status may come just after the exit is noticed.
    if (exits[0].code) {
      EXPECT_EQ(*exits[0].code, 4);
    }
    ::kill(job, SIGKILL);
    EXPECT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
  }
}

}  // namespace
}  // namespace velmora::terminal
