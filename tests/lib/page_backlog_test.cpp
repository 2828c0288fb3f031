// The page's backlog: which output chunks go out merged, and, with a real
// shell behind it, a page that takes its snapshot in the middle of a burst
// still shows every byte exactly once and in order.
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/internal/page_backlog.hpp"
#include "lib/internal/page_protocol.hpp"
#include "state/state.hpp"
#include "terminal/terminal_fixture.hpp"

namespace velmora::lib::internal {
namespace {

using terminal::OutputEvent;
using terminal::testing::TerminalTest;
using terminal::testing::wait_until;

std::string output_script(std::string_view id, std::uint64_t seq, std::string_view data) {
  return emit_script(
      "terminal-event",
      common::to_compact(state::terminal_event_json(OutputEvent{std::string(id), std::string(data), seq})));
}

TEST(PageBacklog, MergesOnlyWhatThePageCannotTellApart) {
  const std::string big(PageBacklog::kMergeLimit - 2, 'x');
  struct Add {
    OutputEvent output;       // when script is empty
    std::string script = {};  // a reply or another event
  };
  struct Case {
    const char* name;
    std::vector<Add> adds;
    std::string expected;
  };
  const std::string reply = settle_script(4, {true, "null"});
  const Case kCases[] = {
      {"consecutive chunks of one terminal become one event with the last seq",
       {{{"t1", "ab", 1}}, {{"t1", "c\xE2\x82\xAC", 2}}, {{"t1", "d", 3}}},
       output_script("t1", 3,
                     "abc\xE2\x82\xAC"
                     "d")},
      {"a reply in between is never overtaken",
       {{{"t1", "a", 1}}, {{}, reply}, {{"t1", "b", 2}}},
       output_script("t1", 1, "a") + reply + output_script("t1", 2, "b")},
      {"another terminal's output in between does not stop a merge",
       {{{"t1", "a", 1}}, {{"t2", "x", 7}}, {{"t1", "b", 2}}, {{"t2", "y", 8}}},
       output_script("t1", 2, "ab") + output_script("t2", 8, "xy")},
      {"a snapshot taken between two chunks keeps them apart",
       {{{"t1", "a", 1, 0}}, {{"t1", "b", 2, 1}}, {{"t1", "c", 3, 1}}},
       output_script("t1", 1, "a") + output_script("t1", 3, "bc")},
      {"a restarted session's first chunk starts a new event",
       {{{"t1", "old", 5}}, {{"t1", "new", 1}}},
       output_script("t1", 5, "old") + output_script("t1", 1, "new")},
      {"a merged event stays within the limit",
       {{{"t1", big, 1}}, {{"t1", "ab", 2}}, {{"t1", "c", 3}}},
       output_script("t1", 2, big + "ab") + output_script("t1", 3, "c")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PageBacklog backlog;
    for (const auto& add : c.adds) {
      if (add.script.empty()) {
        backlog.add_output(add.output);
      } else {
        backlog.add_script(add.script);
      }
    }
    EXPECT_FALSE(backlog.empty());
    EXPECT_EQ(backlog.take_script(), c.expected);
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(backlog.take_script(), "");
  }
}

// The front end's terminal view, reduced to what matters here: output events
// wait until the snapshot reply, then only those with a larger seq than the
// last one written are written.
class PageModel {
 public:
  void evaluate(const std::string& script) {
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
      ASSERT_TRUE(line.ends_with(");")) << line;
      line.resize(line.size() - 2);
      if (line.starts_with(kEmit)) {
        on_event(common::json::parse(line.substr(kEmit.size())));
        continue;
      }
      ASSERT_TRUE(line.starts_with(kSettle)) << line;
      on_snapshot(common::json::parse(line.substr(kSettle.size())));
    }
  }
  const std::string& shown() const { return m_shown; }
  int output_events() const { return m_output_events; }

 private:
  static constexpr std::string_view kEmit = R"(window.__VELMORA_EMIT__&&window.__VELMORA_EMIT__("terminal-event",)";
  static constexpr std::string_view kSettle = "window.__VELMORA_SETTLE__&&window.__VELMORA_SETTLE__(1,true,";

  void on_event(const common::json& event) {
    if (event["type"] != "output") return;
    ++m_output_events;
    if (!m_snapshot_written) {
      m_queue.push_back(event);
      return;
    }
    pass(event);
  }
  void on_snapshot(const common::json& snapshot) {
    m_shown += snapshot["output"].get<std::string>();
    m_highest = snapshot["seq"].get<std::uint64_t>();
    m_snapshot_written = true;
    for (const auto& event : m_queue) pass(event);
    m_queue.clear();
  }
  void pass(const common::json& event) {
    const auto seq = event["seq"].get<std::uint64_t>();
    if (seq <= m_highest) return;
    m_highest = seq;
    m_shown += event["data"].get<std::string>();
  }

  std::string m_shown;
  std::vector<common::json> m_queue;
  std::uint64_t m_highest = 0;
  bool m_snapshot_written = false;
  int m_output_events = 0;
};

class PageOutput : public TerminalTest {
 protected:
  void add_script(std::string script) {
    std::lock_guard lock(m_mutex);
    m_backlog.add_script(std::move(script));
  }
  void deliver() {
    std::string script;
    {
      std::lock_guard lock(m_mutex);
      script = m_backlog.take_script();
    }
    page.evaluate(script);
  }
  terminal::TerminalEventSink sink() {
    return state::desktop_terminal_sink(
        [this](std::string_view name, std::string payload) { add_script(emit_script(name, payload)); },
        storage::load_storage_in(root() / "data"),
        [this](OutputEvent output) {
          std::lock_guard lock(m_mutex);
          m_backlog.add_output(std::move(output));
        });
  }
  // Waits without taking a snapshot, which would change what may merge.
  bool printed(const std::string& id, const std::string& text) {
    return wait_until([&] {
      auto output = terminal::read_terminal_output(manager(), id, 0);
      return output && output->text.find(text) != std::string::npos;
    });
  }

  PageModel page;

 private:
  std::mutex m_mutex;
  PageBacklog m_backlog;  // guarded by m_mutex
};

TEST_F(PageOutput, SnapshotInTheMiddleOfABurstShowsEveryByteOnceInOrder) {
  manager().install_sink(sink());
  const auto info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/sh"});
  // A euro sign split across two reads, then two bursts of many chunks. Quoting
  // keeps the markers out of the echoed command line.
  type(info.id,
       "printf 'a\\342'; sleep 1; printf '\\202\\254b\\n'; seq 1 15000; echo MI''D; sleep 1; seq 15001 30000; "
       "echo EN''D\r");
  ASSERT_TRUE(printed(info.id, "\r\nMID\r\n"));
  // The page's snapshot request, answered while the second burst comes in.
  auto snapshot = terminal::snapshot_terminal(manager(), info.id);
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_TRUE(printed(info.id, "\r\nEND\r\n"));
  add_script(settle_script(1, {true, common::to_compact(terminal::terminal_snapshot_to_json(*snapshot))}));
  deliver();
  // Output after the snapshot has been written.
  type(info.id, "echo MO''RE\r");
  ASSERT_TRUE(printed(info.id, "\r\nMORE\r\n"));
  // The reader posts a chunk just after appending it, and the prompt may follow.
  std::optional<terminal::TerminalSnapshot> whole;
  wait_until([&] {
    deliver();
    auto now = terminal::snapshot_terminal(manager(), info.id);
    if (now) whole = std::move(*now);
    return whole && page.shown() == whole->output;
  });
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->output_start, 0u) << "the test needs the whole stream retained";
  EXPECT_EQ(page.shown(), whole->output);
  EXPECT_NE(page.shown().find("a\xE2\x82\xAC"
                              "b\r\n1\r\n2\r\n"),
            std::string::npos);
  EXPECT_LT(snapshot->seq, whole->seq);
  EXPECT_LT(page.output_events(), static_cast<int>(whole->seq)) << "chunks were merged";
}

}  // namespace
}  // namespace velmora::lib::internal
