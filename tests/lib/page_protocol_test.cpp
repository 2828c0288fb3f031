// The page protocol without a display: which messages are calls, where each
// call goes, the window operations' replies, and the window's size and
// position reports.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/desktop_fixture.hpp"
#include "common/mutex.hpp"
#include "lib/internal/page_protocol.hpp"
#include "lib/lib.hpp"

namespace velmora::lib::internal {
namespace {

using common::json;

// Table test of parse_page_call: each text is parsed and either refused or compared member by
// member. The cases show that the id must be a non-negative integer, that a kind or name that is
// missing or not a string reads as empty, that missing args read as an empty object, and that args
// may be an array. Text that is not a JSON object, is malformed or is empty is refused.
TEST(PageProtocol, ReadsCallsAndDropsMessagesThatCannotBeAnswered) {
  struct Case {
    const char* text;
    std::optional<PageCall> expected;
  };
  // The id 18446744073709551615 is the largest std::uint64_t and is still accepted, while -1, 1.5
  // and the string "1" are refused.
  const Case kCases[] = {
      {R"({"id":7,"kind":"invoke","name":"terminal_list","args":{"a":1}})",
       PageCall{7, "invoke", "terminal_list", json{{"a", 1}}}},
      {R"({"id":18446744073709551615,"kind":"window","name":"close"})",
       PageCall{18446744073709551615ull, "window", "close", json::object()}},
      {R"({"id":0,"args":[1,2]})", PageCall{0, "", "", json::array({1, 2})}},
      // A member of the wrong type reads as missing, so the call is refused.
      {R"({"id":3,"kind":5,"name":["close"]})", PageCall{3, "", "", json::object()}},
      {R"({"id":4,"kind":null,"name":7})", PageCall{4, "", "", json::object()}},
      {R"({"id":-1,"kind":"invoke","name":"terminal_list"})", std::nullopt},
      {R"({"id":1.5,"kind":"invoke","name":"terminal_list"})", std::nullopt},
      {R"({"id":"1","kind":"invoke","name":"terminal_list"})", std::nullopt},
      {R"({"kind":"invoke","name":"terminal_list"})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"1", std::nullopt},
      {R"({"id":1,"kind":"invoke")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto call = parse_page_call(c.text);
    // ASSERT_EQ ends the whole test on a mismatch, so the lines below only run when call and
    // expected are both present.
    ASSERT_EQ(call.has_value(), c.expected.has_value());
    if (!call) continue;
    EXPECT_EQ(call->id, c.expected->id);
    EXPECT_EQ(call->kind, c.expected->kind);
    EXPECT_EQ(call->name, c.expected->name);
    EXPECT_EQ(call->args, c.expected->args);
  }
}

TEST(PageProtocol, HearsAndNavigatesOnlyOurScheme) {
  struct Case {
    const char* uri;
    bool ours;
    bool navigates;
  };
  const Case kCases[] = {
      {"velmora://app/index.html", true, true},
      {"velmora://", true, true},
      {"about:blank", false, true},
      {"about:blank#x", false, false},
      {"VELMORA://app/index.html", false, false},
      {"http://127.0.0.1:1420/", false, false},
      {"https://velmora://app", false, false},
      {"file:///velmora://", false, false},
      {"", false, false},
      {nullptr, false, false},
  };
  for (const auto& c : kCases) {
    // The null case has no text to trace, so it gets a fixed label instead.
    SCOPED_TRACE(c.uri != nullptr ? c.uri : "(none)");
    EXPECT_EQ(on_our_scheme(c.uri), c.ours);
    EXPECT_EQ(may_navigate_to(c.uri), c.navigates);
  }
}

// A window at scale 2 that records what the page made it do.
class RecordingWindow : public PageWindow {
 public:
  // Each operation name is recorded in call order, so a test can compare the whole sequence with
  // its expected list.
  std::vector<std::string> done;
  // Tests set this before a call, so the branch toggleMaximize takes can be chosen and then
  // checked.
  bool maximized = false;

  void close() override { done.emplace_back("close"); }
  void minimize() override { done.emplace_back("minimize"); }
  void maximize() override {
    done.emplace_back("maximize");
    maximized = true;
  }
  void unmaximize() override {
    done.emplace_back("unmaximize");
    maximized = false;
  }
  bool is_maximized() override { return maximized; }
  void start_dragging() override { done.emplace_back("drag"); }
  // With a scale of 2, the replies below are twice the logical values: 640x400 becomes 1280x800
  // and (-30,25) becomes (-60,50).
  int scale_factor() override { return 2; }
  Size view_size() override { return {640, 400}; }
  Point position() override { return {-30, 25}; }
};

// run_window_operation maps an operation name onto a PageWindow call and returns the reply.
// Actions reply with "null", and queries reply with JSON text. A name must match exactly,
// including case and trailing spaces.
TEST(PageProtocol, WindowOperationsAnswerInPhysicalPixels) {
  struct Case {
    const char* name;
    bool maximized_before;
    commands::CommandReply reply;
    std::vector<std::string> done;
  };
  const auto refused = commands::refused_command_reply();
  const Case kCases[] = {
      {"close", false, {true, "null"}, {"close"}},
      {"minimize", false, {true, "null"}, {"minimize"}},
      {"toggleMaximize", false, {true, "null"}, {"maximize"}},
      {"toggleMaximize", true, {true, "null"}, {"unmaximize"}},
      {"startDragging", false, {true, "null"}, {"drag"}},
      {"scaleFactor", false, {true, "2"}, {}},
      {"innerSize", false, {true, R"({"width":1280,"height":800})"}, {}},
      {"outerPosition", false, {true, R"({"x":-60,"y":50})"}, {}},
      {"isMaximized", true, {true, "true"}, {}},
      {"isMaximized", false, {true, "false"}, {}},
      // Only the table's names, exactly.
      {"Close", false, refused, {}},
      {"close ", false, refused, {}},
      {"setSize", false, refused, {}},
      {"", false, refused, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh window per case keeps done limited to that case's operations.
    RecordingWindow window;
    window.maximized = c.maximized_before;
    EXPECT_EQ(run_window_operation(window, c.name), c.reply);
    EXPECT_EQ(window.done, c.done);
  }
}

// receive_page_message routes on kind. For "window" it runs the operation and posts a settle
// script with the reply. For "invoke" it hands the id, name and args to submit without checking
// the name, as "nope" shows. Any other kind, including a wrong case or a non-string kind, is
// answered by posting a refused settle script. A message with no id gets nothing at all.
TEST(PageProtocol, EachCallGoesWhereItsKindSays) {
  struct Case {
    const char* text;
    std::vector<std::string> posted;
    std::vector<std::string> submitted;
    std::vector<std::string> done;
  };
  const auto refused = commands::refused_command_reply();
  const Case kCases[] = {
      {R"({"id":5,"kind":"window","name":"minimize"})", {settle_script(5, {true, "null"})}, {}, {"minimize"}},
      {R"({"id":6,"kind":"window","name":"eval"})", {settle_script(6, refused)}, {}, {}},
      {R"({"id":7,"kind":"invoke","name":"terminal_list","args":{"x":1}})", {}, {R"(7 terminal_list {"x":1})"}, {}},
      {R"({"id":8,"kind":"invoke","name":"nope"})", {}, {"8 nope {}"}, {}},
      {R"({"id":9,"kind":"Invoke","name":"terminal_list"})", {settle_script(9, refused)}, {}, {}},
      {R"({"id":10,"name":"close"})", {settle_script(10, refused)}, {}, {}},
      {R"({"id":11,"kind":["window"],"name":"close"})", {settle_script(11, refused)}, {}, {}},
      {R"({"kind":"window","name":"close"})", {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    RecordingWindow window;
    std::vector<std::string> posted;
    std::vector<std::string> submitted;
    receive_page_message(c.text,
                         {.window = window,
                          .submit =
                              [&](std::uint64_t call, std::string name, json args) {
                                // id, name and compact args are joined into one string so one
                                // comparison covers all three; missing args show as {}.
                                submitted.push_back(fmt::format("{} {} {}", call, name, common::to_compact(args)));
                              },
                          .post = [&](std::string script) { posted.push_back(std::move(script)); }});
    EXPECT_EQ(posted, c.posted);
    EXPECT_EQ(submitted, c.submitted);
    EXPECT_EQ(window.done, c.done);
  }
}

// With the real command runner behind it, a call from the page is settled
// once: a known command with its reply, any other name refused.
class PageProtocolCommands : public commands::testing::DesktopFixture {};

TEST_F(PageProtocolCommands, CommandsAreSettledByTheRunner) {
  common::Mutex mutex;
  common::CondVar settled;
  std::vector<std::string> scripts;
  RecordingWindow window;
  {
    // The runner reports each settled call through this callback, possibly from another thread, so
    // scripts are collected under the mutex and the condition variable is signalled.
    CommandRunner runner(state, [&](std::uint64_t call, commands::CommandReply reply) {
      {
        common::MutexLock lock(mutex);
        scripts.push_back(settle_script(call, reply));
      }
      settled.notify_all();
    });
    // Invoke calls must only be settled by the runner, so any post here fails the test.
    const PageCallTargets targets{
        .window = window,
        .submit = [&](std::uint64_t call, std::string name,
                      json args) { runner.submit(call, std::move(name), std::move(args)); },
        .post = [](std::string) { FAIL() << "a command is settled by the runner"; },
    };
    receive_page_message(R"({"id":1,"kind":"invoke","name":"terminal_list"})", targets);
    // The name differs from a known command only in case and is still refused.
    receive_page_message(R"({"id":2,"kind":"invoke","name":"Terminal_list"})", targets);
    // A window-like command name sent as an invoke goes to the runner, not the window; window.done
    // stays empty below.
    receive_page_message(R"({"id":3,"kind":"invoke","name":"plugin:window|close"})", targets);
    common::MutexLock lock(mutex);
    // This waits up to 60 seconds for all three replies while the runner is still alive; the
    // runner is destroyed at the closing brace.
    ASSERT_TRUE(settled.wait_for(lock, std::chrono::seconds(60), [&] { return scripts.size() >= 3; }));
  }
  // Sorting makes the order in which the runner settled the calls irrelevant.
  std::sort(scripts.begin(), scripts.end());
  const auto refused = commands::refused_command_reply();
  // Here terminal_list replies with an empty JSON array; the other two names are refused.
  EXPECT_EQ(scripts, (std::vector<std::string>{settle_script(1, {true, "[]"}), settle_script(2, refused),
                                               settle_script(3, refused)}));
  EXPECT_TRUE(window.done.empty());
}

// WindowGeometryReports.update takes the logical size, the position and the scale, and returns
// emit scripts only for values that changed. Reports are in physical pixels: 1300x801 at scale 2
// becomes 2600x1602, and (10,20) becomes (20,40).
TEST(PageProtocol, WindowGeometryIsReportedOnlyWhenItChanges) {
  const auto resized = [](int width, int height) {
    return emit_script("window-resized", common::to_compact(json{{"width", width}, {"height", height}}));
  };
  const auto moved = [](int x, int y) {
    return emit_script("window-moved", common::to_compact(json{{"x", x}, {"y", y}}));
  };
  struct Step {
    int width, height, x, y, scale;
    std::vector<std::string> expected;
  };
  const Step kSteps[] = {
      {1280, 800, 0, 0, 1, {resized(1280, 800), moved(0, 0)}},
      {1280, 800, 0, 0, 1, {}},
      {1300, 800, 0, 0, 1, {resized(1300, 800)}},
      {1300, 800, -5, 0, 1, {moved(-5, 0)}},
      {1300, 801, 10, 20, 2, {resized(2600, 1602), moved(20, 40)}},
      // A new scale alone changes neither the logical size nor the position.
      {1300, 801, 10, 20, 1, {}},
  };
  // One reports object keeps the last values across steps, so each step is judged against the one
  // before it and the step order matters. The first step reports both size and position.
  WindowGeometryReports reports;
  int step = 0;
  for (const auto& s : kSteps) {
    // Steps are traced from 1.
    SCOPED_TRACE(++step);
    EXPECT_EQ(reports.update(s.width, s.height, s.x, s.y, s.scale), s.expected);
  }
}

}  // namespace
}  // namespace velmora::lib::internal
