// The page queue without a display: a main loop on a thread of its own and a
// page that records what reaches it and finishes each evaluation when the test
// says. Batching, pacing, order, the page-of-our-own check and closing, then
// posters on several threads at once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/mutex.hpp"
#include "lib/internal/page_protocol.hpp"
#include "lib/internal/page_queue.hpp"

namespace velmora::lib::internal {
namespace {

using std::chrono::milliseconds;
using terminal::OutputEvent;

constexpr auto kPatience = std::chrono::seconds(60);

// Runs tasks in order on its own thread. Idle tasks run as soon as the thread
// is free; timed ones wait until the test fires them, as if a frame passed.
class FakeLoop {
 public:
  FakeLoop() : m_thread([this] { run(); }) {}
  ~FakeLoop() { stop(); }

  PageHost::Source add(milliseconds delay, std::function<void()> task) {
    common::MutexLock lock(m_mutex);
    const PageHost::Source id = ++m_next;
    (delay.count() == 0 ? m_idle : m_timers).push_back({id, delay, std::move(task)});
    m_wake.notify_all();
    return id;
  }

  void cancel(PageHost::Source id) {
    common::MutexLock lock(m_mutex);
    std::erase_if(m_idle, [&](const Task& task) { return task.id == id; });
    std::erase_if(m_timers, [&](const Task& task) { return task.id == id; });
  }

  // The delays of the timed tasks still waiting.
  std::vector<milliseconds> timers() {
    common::MutexLock lock(m_mutex);
    std::vector<milliseconds> delays;
    for (const auto& task : m_timers) delays.push_back(task.delay);
    return delays;
  }

  void fire_timers() {
    common::MutexLock lock(m_mutex);
    for (auto& task : m_timers) m_idle.push_back(std::move(task));
    m_timers.clear();
    m_wake.notify_all();
  }

  // Runs `task` on the loop after everything already queued, and waits for it.
  void run_sync(std::function<void()> task) {
    common::Mutex done_mutex;
    common::CondVar done_changed;
    bool done = false;
    add(milliseconds(0), [&] {
      task();
      common::MutexLock lock(done_mutex);
      done = true;
      done_changed.notify_all();
    });
    common::MutexLock lock(done_mutex);
    ASSERT_TRUE(done_changed.wait_for(lock, kPatience, [&] { return done; }));
  }

  // Lets every task queued so far run.
  void settle() {
    run_sync([] {});
  }

  void stop() {
    {
      common::MutexLock lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  struct Task {
    PageHost::Source id;
    milliseconds delay;
    std::function<void()> run;
  };

  void run() {
    for (;;) {
      std::function<void()> task;
      {
        common::MutexLock lock(m_mutex);
        m_wake.wait(lock, [&]() REQUIRES(m_mutex) { return m_stopping || !m_idle.empty(); });
        if (m_stopping) return;
        task = std::move(m_idle.front().run);
        m_idle.pop_front();
      }
      task();
    }
  }

  common::Mutex m_mutex;
  common::CondVar m_wake;
  std::deque<Task> m_idle GUARDED_BY(m_mutex);
  std::deque<Task> m_timers GUARDED_BY(m_mutex);
  PageHost::Source m_next GUARDED_BY(m_mutex) = 0;
  bool m_stopping GUARDED_BY(m_mutex) = false;
  std::thread m_thread;
};

// What reached the page: a script, or one output event passed as arguments.
struct Delivery {
  std::string script;
  std::optional<OutputEvent> output;

  bool operator==(const Delivery&) const = default;
};

Delivery script(std::string text) { return {std::move(text), std::nullopt}; }
Delivery call(std::string id, std::string data, std::uint64_t seq) {
  return {{}, OutputEvent{std::move(id), std::move(data), seq}};
}

void PrintTo(const Delivery& delivery, std::ostream* out) {
  if (delivery.output) {
    *out << "output(" << delivery.output->id << ", " << ::testing::PrintToString(delivery.output->data) << ", "
         << delivery.output->seq << ")";
  } else {
    *out << "script(" << ::testing::PrintToString(delivery.script) << ")";
  }
}

// Text containing this byte cannot be passed as an argument, as text that is
// not UTF-8 cannot in the window.
constexpr char kNotPassable = '\xff';

class FakePage : public PageHost {
 public:
  explicit FakePage(FakeLoop& loop) : m_loop(loop) {}

  Source schedule(milliseconds delay, std::function<void()> run) override { return m_loop.add(delay, std::move(run)); }
  void cancel(Source source) override { m_loop.cancel(source); }
  bool shows_our_page() override {
    common::MutexLock lock(m_mutex);
    return m_ours;
  }
  bool passes_as_argument(std::string_view text) override { return text.find(kNotPassable) == std::string::npos; }
  void evaluate(const std::string& text, std::function<void()> done) override {
    deliver(script(text), std::move(done));
  }
  void call_output(const OutputEvent& output, std::function<void()> done) override {
    deliver({{}, output}, std::move(done));
  }

  void set_ours(bool ours) {
    common::MutexLock lock(m_mutex);
    m_ours = ours;
  }
  // Evaluations stay unfinished until finish_held().
  void hold() {
    common::MutexLock lock(m_mutex);
    m_hold = true;
  }
  void finish_held() {
    std::vector<std::function<void()>> held;
    {
      common::MutexLock lock(m_mutex);
      held = std::exchange(m_held, {});
    }
    for (auto& done : held) m_loop.add(milliseconds(0), std::move(done));
  }
  std::vector<Delivery> deliveries() {
    common::MutexLock lock(m_mutex);
    return m_deliveries;
  }
  // Waits until `ready` holds for what reached the page.
  bool wait_for(const std::function<bool(const std::vector<Delivery>&)>& ready) {
    common::MutexLock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&]() REQUIRES(m_mutex) { return ready(m_deliveries); });
  }
  bool wait_for_count(std::size_t count) {
    return wait_for([&](const std::vector<Delivery>& all) { return all.size() >= count; });
  }

 private:
  void deliver(Delivery delivery, std::function<void()> done) {
    common::MutexLock lock(m_mutex);
    m_deliveries.push_back(std::move(delivery));
    m_changed.notify_all();
    if (m_hold) {
      m_held.push_back(std::move(done));
    } else {
      m_loop.add(milliseconds(0), std::move(done));
    }
  }

  FakeLoop& m_loop;
  common::Mutex m_mutex;
  common::CondVar m_changed;
  std::vector<Delivery> m_deliveries GUARDED_BY(m_mutex);
  std::vector<std::function<void()>> m_held GUARDED_BY(m_mutex);
  bool m_ours GUARDED_BY(m_mutex) = true;
  bool m_hold GUARDED_BY(m_mutex) = false;
};

class PageQueueTest : public ::testing::Test {
 protected:
  ~PageQueueTest() override {
    if (queue) loop.run_sync([&] { queue->close(); });
    loop.stop();
  }

  // Holds the loop while `posts` run, so that all of them go out in one send.
  void post_while_busy(const std::function<void()>& posts) {
    common::Mutex mutex;
    common::CondVar changed;
    bool busy = false, released = false;
    loop.add(milliseconds(0), [&] {
      common::MutexLock lock(mutex);
      busy = true;
      changed.notify_all();
      changed.wait(lock, [&]() REQUIRES(mutex) { return released; });
    });
    {
      common::MutexLock lock(mutex);
      changed.wait(lock, [&]() REQUIRES(mutex) { return busy; });
    }
    posts();
    {
      common::MutexLock lock(mutex);
      released = true;
    }
    changed.notify_all();
    loop.settle();
  }

  FakeLoop loop;
  FakePage page{loop};
  std::shared_ptr<PageQueue> queue = std::make_shared<PageQueue>(page);
};

TEST_F(PageQueueTest, WhatWaitsGoesOutTogetherInOrder) {
  const std::string bad_data = std::string("a") + kNotPassable;
  const OutputEvent not_passable{"t1", bad_data, 4};
  struct Post {
    std::string script;
    std::optional<OutputEvent> output;
  };
  struct Case {
    const char* name;
    std::vector<Post> posts;
    std::vector<Delivery> expected;
  };
  const Case kCases[] = {
      {"scripts in one evaluation", {{"a;"}, {"b;"}, {"c;"}}, {script("a;b;c;")}},
      {"output between scripts keeps its place",
       {{"a;"}, {{}, OutputEvent{"t1", "out", 1}}, {"b;"}},
       {script("a;"), call("t1", "out", 1), script("b;")}},
      {"one terminal's chunks as one event, another's apart",
       {{{}, OutputEvent{"t1", "x", 1}}, {{}, OutputEvent{"t2", "p", 9}}, {{}, OutputEvent{"t1", "y", 2}}},
       {call("t1", "xy", 2), call("t2", "p", 9)}},
      {"output that cannot be an argument goes inside the script",
       {{"a;"}, {{}, not_passable}, {"b;"}},
       {script("a;" + output_script(not_passable) + "b;")}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<PageQueue>(page);
    const auto before = page.deliveries().size();
    post_while_busy([&] {
      for (const auto& post : c.posts) {
        if (post.output) {
          fresh->post_output(*post.output);
        } else {
          fresh->post(post.script);
        }
      }
    });
    ASSERT_TRUE(page.wait_for_count(before + c.expected.size()));
    loop.settle();
    const auto all = page.deliveries();
    EXPECT_EQ(std::vector<Delivery>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.expected);
    loop.run_sync([&] { fresh->close(); });
  }
}

// A terminal's output the page is still handling holds back what follows
// until the page is done or a frame has passed; a reply it is still running
// does not, nor another terminal's output (an echo beside a flood).
TEST_F(PageQueueTest, OnlyOutputInFlightHoldsBackWhatFollows) {
  struct Case {
    const char* name;
    std::function<void(PageQueue&)> first;
    bool holds_back;
  };
  const Case kCases[] = {
      {"a reply",
       [](PageQueue& q) {
         q.post(settle_script(1, {true, "null"}));
       },
       false},
      {"an event", [](PageQueue& q) { q.post(emit_script("control-event", R"({"type":"status"})")); }, false},
      {"the same terminal's output",
       [](PageQueue& q) {
         q.post_output({"t2", "first", 1});
       },
       true},
      {"the same terminal's output inside a script",
       [](PageQueue& q) {
         q.post_output({"t2", std::string(1, kNotPassable), 1});
       },
       true},
      {"another terminal's output",
       [](PageQueue& q) {
         q.post_output({"t1", "first", 1});
       },
       false},
  };
  page.hold();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<PageQueue>(page);
    const auto before = page.deliveries().size();
    c.first(*fresh);
    ASSERT_TRUE(page.wait_for_count(before + 1));
    post_while_busy([&] {
      fresh->post_output({"t2", "a", 2});
      fresh->post_output({"t2", "b", 3});
    });
    if (c.holds_back) {
      loop.settle();
      EXPECT_EQ(page.deliveries().size(), before + 1);
      EXPECT_EQ(loop.timers(), std::vector<milliseconds>{PageQueue::kFrame});
      page.finish_held();
    }
    ASSERT_TRUE(page.wait_for_count(before + 2));
    loop.settle();
    const auto all = page.deliveries();
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all.back(), call("t2", "ab", 3));
    EXPECT_TRUE(loop.timers().empty());
    page.finish_held();
    loop.run_sync([&] { fresh->close(); });
  }
}

TEST_F(PageQueueTest, WhileOutputIsInFlightWhatWaitsGoesOnceAFrame) {
  page.hold();
  queue->post_output({"t1", "slow", 1});
  ASSERT_TRUE(page.wait_for_count(1));
  post_while_busy([&] {
    queue->post("reply;");
    queue->post_output({"t1", "more", 2});
  });
  EXPECT_EQ(page.deliveries().size(), 1u);
  ASSERT_EQ(loop.timers(), std::vector<milliseconds>{PageQueue::kFrame});
  loop.fire_timers();
  ASSERT_TRUE(page.wait_for_count(3));
  loop.settle();
  EXPECT_EQ(page.deliveries(), (std::vector<Delivery>{call("t1", "slow", 1), script("reply;"), call("t1", "more", 2)}));
  // Two outputs in flight now: the next waits for both to finish.
  queue->post_output({"t1", "last", 3});
  loop.settle();
  EXPECT_EQ(page.deliveries().size(), 3u);
  page.finish_held();
  ASSERT_TRUE(page.wait_for_count(4));
  EXPECT_EQ(page.deliveries().back(), call("t1", "last", 3));
}

// A flood does not wait a round trip per piece: while output is in flight, a
// full piece goes at once, until kOutputsInFlight evaluations carry output;
// then the next waits for one of them to finish, unless another terminal's
// output comes.
TEST_F(PageQueueTest, WhileOutputIsInFlightFullPiecesGoAtOnceUpToTheWindow) {
  page.hold();
  std::uint64_t seq = 0;
  queue->post_output({"t1", "first", ++seq});
  ASSERT_TRUE(page.wait_for_count(1));
  // Less than a piece waits for the frame.
  queue->post_output({"t1", std::string(PageQueue::kPiece / 2, 'a'), ++seq});
  loop.settle();
  EXPECT_EQ(page.deliveries().size(), 1u);
  EXPECT_EQ(loop.timers(), std::vector<milliseconds>{PageQueue::kFrame});
  // The rest of the piece sends it, merged, without the frame.
  queue->post_output({"t1", std::string(PageQueue::kPiece / 2, 'b'), ++seq});
  ASSERT_TRUE(page.wait_for_count(2));
  loop.settle();
  EXPECT_TRUE(loop.timers().empty());
  EXPECT_EQ(page.deliveries()[1],
            call("t1", std::string(PageQueue::kPiece / 2, 'a') + std::string(PageQueue::kPiece / 2, 'b'), seq));
  for (int piece = 2; piece < PageQueue::kOutputsInFlight; ++piece) {
    queue->post_output({"t1", std::string(PageQueue::kPiece, 'c'), ++seq});
    ASSERT_TRUE(page.wait_for_count(static_cast<std::size_t>(piece) + 1));
  }
  // The window is full: a piece waits for the frame or for the page.
  const auto full = static_cast<std::size_t>(PageQueue::kOutputsInFlight);
  queue->post_output({"t1", std::string(PageQueue::kPiece, 'd'), ++seq});
  loop.settle();
  EXPECT_EQ(page.deliveries().size(), full);
  EXPECT_EQ(loop.timers(), std::vector<milliseconds>{PageQueue::kFrame});
  // Another terminal's echo does not wait for the full window; it takes the
  // piece waiting before it along.
  queue->post_output({"t2", "echo", 1});
  ASSERT_TRUE(page.wait_for_count(full + 2));
  loop.settle();
  EXPECT_EQ(page.deliveries()[full], call("t1", std::string(PageQueue::kPiece, 'd'), seq));
  EXPECT_EQ(page.deliveries()[full + 1], call("t2", "echo", 1));
  // The window is still full: the next piece waits for the page.
  queue->post_output({"t1", std::string(PageQueue::kPiece, 'e'), ++seq});
  loop.settle();
  EXPECT_EQ(page.deliveries().size(), full + 2);
  page.finish_held();
  ASSERT_TRUE(page.wait_for_count(full + 3));
  loop.settle();
  EXPECT_EQ(page.deliveries().back(), call("t1", std::string(PageQueue::kPiece, 'e'), seq));
  EXPECT_TRUE(loop.timers().empty());
  page.finish_held();
}

TEST_F(PageQueueTest, OnlyOurPageHearsAndWhatItMissedIsGone) {
  page.set_ours(false);
  queue->post("missed;");
  queue->post_output({"t1", "missed", 1});
  loop.settle();
  EXPECT_TRUE(page.deliveries().empty());
  page.set_ours(true);
  queue->post("heard;");
  ASSERT_TRUE(page.wait_for_count(1));
  loop.settle();
  EXPECT_EQ(page.deliveries(), std::vector<Delivery>{script("heard;")});
}

TEST_F(PageQueueTest, AfterCloseNothingMoreReachesThePage) {
  page.hold();
  queue->post_output({"t1", "a", 1});
  ASSERT_TRUE(page.wait_for_count(1));
  queue->post("waiting;");
  loop.settle();
  ASSERT_EQ(loop.timers().size(), 1u);
  loop.run_sync([&] { queue->close(); });
  EXPECT_TRUE(loop.timers().empty());
  queue->post("after;");
  queue->post_output({"t1", "b", 2});
  page.finish_held();
  loop.settle();
  EXPECT_TRUE(loop.timers().empty());
  EXPECT_EQ(page.deliveries().size(), 1u);

  // An evaluation that finishes after its queue is gone changes nothing.
  auto gone = std::make_shared<PageQueue>(page);
  gone->post("last;");
  ASSERT_TRUE(page.wait_for_count(2));
  loop.run_sync([&] { gone->close(); });
  gone.reset();
  page.finish_held();
  loop.settle();
  EXPECT_EQ(page.deliveries().size(), 2u);
}

// Posters on several threads, the page finishing as it goes and frames
// passing: every script arrives once and in its poster's order, and every
// terminal's output arrives whole and in order.
TEST_F(PageQueueTest, ConcurrentPostersLoseNothingAndKeepTheirOrder) {
  constexpr int kPosters = 4;
  constexpr int kEach = 400;
  std::map<std::string, std::string> expected_output;
  std::size_t expected_scripts = 0;
  for (int p = 0; p < kPosters; ++p) {
    for (int i = 0; i < kEach; ++i) {
      if (i % 3 == 0) {
        ++expected_scripts;
      } else {
        expected_output[fmt::format("t{}", p)] += fmt::format("{}.", i);
      }
    }
  }
  // Script pieces per poster, and the text and last seq per terminal.
  struct Seen {
    std::map<int, std::vector<int>> scripts;
    std::map<std::string, std::string> output;
    std::map<std::string, std::uint64_t> last_seq;
    bool in_order = true;
    std::size_t script_count = 0;
  };
  const auto seen_in = [](const std::vector<Delivery>& all) {
    Seen seen;
    for (const auto& delivery : all) {
      if (delivery.output) {
        auto& last = seen.last_seq[delivery.output->id];
        if (delivery.output->seq <= last) seen.in_order = false;
        last = delivery.output->seq;
        seen.output[delivery.output->id] += delivery.output->data;
        continue;
      }
      std::size_t start = 0;
      while (start < delivery.script.size()) {
        const auto end = delivery.script.find(';', start);
        int poster = 0, index = 0;
        if (end == std::string::npos ||
            std::sscanf(delivery.script.substr(start, end - start).c_str(), "s%d:%d", &poster, &index) != 2) {
          seen.in_order = false;
          break;
        }
        seen.scripts[poster].push_back(index);
        ++seen.script_count;
        start = end + 1;
      }
    }
    return seen;
  };

  std::atomic<bool> posting = true;
  std::thread frames([&] {
    while (posting) {
      loop.fire_timers();
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      std::uint64_t seq = 0;
      for (int i = 0; i < kEach; ++i) {
        if (i % 3 == 0) {
          queue->post(fmt::format("s{}:{};", p, i));
        } else {
          queue->post_output({fmt::format("t{}", p), fmt::format("{}.", i), ++seq});
        }
      }
    });
  }
  for (auto& poster : posters) poster.join();
  const bool all_arrived = page.wait_for([&](const std::vector<Delivery>& all) {
    const auto seen = seen_in(all);
    return seen.script_count >= expected_scripts && seen.output == expected_output;
  });
  posting = false;
  frames.join();
  ASSERT_TRUE(all_arrived);
  loop.settle();
  auto seen = seen_in(page.deliveries());
  EXPECT_TRUE(seen.in_order);
  EXPECT_EQ(seen.output, expected_output);
  EXPECT_EQ(seen.script_count, expected_scripts);
  for (int p = 0; p < kPosters; ++p) {
    std::vector<int> expected;
    for (int i = 0; i < kEach; i += 3) expected.push_back(i);
    EXPECT_EQ(seen.scripts[p], expected) << "poster " << p;
  }
}

}  // namespace
}  // namespace velmora::lib::internal
