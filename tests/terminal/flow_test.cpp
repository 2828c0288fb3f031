// The window's flow control on a real terminal running `yes`: the reader keeps
// pace with a window that reports what it drew, never with one that does not.
#include <atomic>
#include <memory>

#include "terminal/internal/stream_text.hpp"
#include "terminal_fixture.hpp"

namespace velmora::terminal {
namespace {

using internal::utf16_length;

using namespace std::chrono_literals;
using testing::wait_until;

// The most one read adds past a limit: the reader looks after each chunk.
constexpr std::uint64_t kOneChunk = 8192;

class OutputFlowTest : public testing::TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    // Counts what the window was sent, as the page measures it.
    manager().install_sink([sent = m_sent](const TerminalEvent& event) {
      if (const auto* output = std::get_if<OutputEvent>(&event)) sent->fetch_add(utf16_length(output->data));
    });
  }

  [[nodiscard]] std::uint64_t sent() const { return m_sent->load(); }

  // Waits for `done` as a window that keeps reporting: on a slow machine the
  // wait may outlast kOutputReportSilence, which would release the hold.
  template <class Done>
  [[nodiscard]] bool wait_alive_until(const std::string& id, Done done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end || !report_output_drawn(manager(), id, 0).has_value()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Waits `span` as a window that is alive but draws nothing.
  void stay_silent_but_alive(const std::string& id, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      ASSERT_TRUE(report_output_drawn(manager(), id, 0).has_value());
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> m_sent = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(OutputFlowTest, ReaderWaitsForAWindowThatReportsAndNeverForOneThatDoesNot) {
  const auto info = create({.cwd = home().string(), .shell = "/bin/sh"});
  type(info.id, "yes\n");

  // No window has reported: nothing is held (a headless server, a page not yet loaded).
  ASSERT_TRUE(wait_until([&] { return sent() > 4 * kOutputHighWater; }));

  // A window reports all it was sent so far: from now on the reader keeps pace with it.
  std::uint64_t drawn = sent();
  ASSERT_TRUE(report_output_drawn(manager(), info.id, drawn).has_value());
  ASSERT_TRUE(wait_alive_until(info.id, [&] { return sent() >= drawn + kOutputHighWater; }));
  stay_silent_but_alive(info.id, 600ms);
  EXPECT_LE(sent(), drawn + kOutputHighWater + kOneChunk) << "held after the chunk that crossed the mark";

  // Drawn down to just above the low-water mark: still held.
  const std::uint64_t held_at = sent();
  ASSERT_TRUE(report_output_drawn(manager(), info.id, held_at - drawn - kOutputLowWater - 1).has_value());
  drawn = held_at - kOutputLowWater - 1;
  stay_silent_but_alive(info.id, 300ms);
  EXPECT_EQ(sent(), held_at);

  // Caught up: the program runs on until the window is behind again.
  ASSERT_TRUE(report_output_drawn(manager(), info.id, held_at - drawn).has_value());
  drawn = held_at;
  ASSERT_TRUE(wait_alive_until(info.id, [&] { return sent() >= drawn + kOutputHighWater; }));
  stay_silent_but_alive(info.id, 300ms);
  EXPECT_LE(sent(), drawn + kOutputHighWater + kOneChunk);

  // The window stops reporting (closed, crashed): after a few seconds the hold
  // is released for good.
  const std::uint64_t abandoned_at = sent();
  ASSERT_TRUE(wait_until([&] { return sent() > abandoned_at + 4 * kOutputHighWater; }));

  // A shutdown while the reader runs free ends it as before.
  EXPECT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
}

TEST(Utf16Length, CountsWhatThePageCounts) {
  struct Case {
    std::string text;
    std::uint64_t units;
  };
  const Case kCases[] = {
      {"", 0}, {"y\n", 2}, {"\u00e9", 1}, {"\u20ac", 1}, {"\U0001F600", 2}, {"a\U0001F600b\u00e9", 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16_length(c.text), c.units);
  }
  EXPECT_FALSE(report_output_drawn(TerminalManager{}, "ws_missing", 1).has_value());
}

}  // namespace
}  // namespace velmora::terminal
