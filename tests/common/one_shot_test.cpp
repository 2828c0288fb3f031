// The one-shot channel: a value reaches every waiter once, a wait ends at its
// deadline, and a sender dropped unsent ends every wait at once, empty.
#include "common/one_shot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace velmora::common {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that a wait which should end early would hang the test visibly.
Clock::time_point far_deadline() { return Clock::now() + 120s; }

TEST(OneShot, ValueSentBeforeTheWaitIsReturnedToEveryReceiver) {
  auto [sender, receiver] = make_one_shot<std::string>();
  const OneShotReceiver<std::string> copy = receiver;
  sender.send("allowed");
  // The deadline has passed already: a value that is there is still returned.
  EXPECT_EQ(receiver.wait_until(Clock::now() - 1s), "allowed");
  EXPECT_EQ(copy.wait_until(Clock::now()), "allowed");
  EXPECT_EQ(receiver.wait_until(Clock::now()), "allowed");  // waiting again reads the same value
}

TEST(OneShot, WaitWithoutAValueEndsAtTheDeadline) {
  auto [sender, receiver] = make_one_shot<int>();
  const auto deadline = Clock::now() + 50ms;
  EXPECT_EQ(receiver.wait_until(deadline), std::nullopt);
  EXPECT_GE(Clock::now(), deadline);
  // The channel is still open: a later value arrives.
  sender.send(3);
  EXPECT_EQ(receiver.wait_until(Clock::now()), 3);
}

TEST(OneShot, DroppedSenderEndsABlockedWaitEmpty) {
  auto [sender, receiver] = make_one_shot<bool>();
  auto waited = std::async(std::launch::async, [receiver = receiver] { return receiver.wait_until(far_deadline()); });
  { const OneShotSender<bool> dropped = std::move(sender); }
  ASSERT_EQ(waited.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waited.get(), std::nullopt);
}

TEST(OneShot, SenderReplacedByAssignmentClosesItsChannel) {
  auto [first_sender, first] = make_one_shot<bool>();
  auto [second_sender, second] = make_one_shot<bool>();
  first_sender = std::move(second_sender);
  EXPECT_EQ(first.wait_until(far_deadline()), std::nullopt);
  first_sender.send(true);
  EXPECT_EQ(second.wait_until(Clock::now()), true);
}

TEST(OneShot, OnlyTheFirstValueCountsAndSpentOrEmptySendersDoNothing) {
  auto [sender, receiver] = make_one_shot<int>();
  sender.send(1);
  sender.send(2);  // spent: ignored
  OneShotSender<int> moved = std::move(sender);
  moved.send(3);  // moved-from senders hold no channel
  OneShotSender<int> empty;
  empty.send(4);
  EXPECT_EQ(receiver.wait_until(Clock::now()), 1);
}

TEST(OneShot, ManyBlockedWaitersAllReceiveTheValue) {
  constexpr int kWaiters = 8;
  auto [sender, receiver] = make_one_shot<std::string>();
  std::latch started(kWaiters);
  std::vector<std::future<std::optional<std::string>>> waits;
  for (int i = 0; i < kWaiters; ++i) {
    waits.push_back(std::async(std::launch::async, [&started, receiver = receiver] {
      started.count_down();
      return receiver.wait_until(far_deadline());
    }));
  }
  started.wait();
  sender.send("value");
  for (auto& wait : waits) {
    ASSERT_EQ(wait.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(wait.get(), "value");
  }
}

TEST(OneShot, ValueOutlivesItsSender) {
  std::optional<OneShotReceiver<int>> receiver;
  {
    auto [sender, channel] = make_one_shot<int>();
    receiver = channel;
    std::jthread worker([sender = std::move(sender)]() mutable { sender.send(42); });
  }
  EXPECT_EQ(receiver->wait_until(Clock::now()), 42);
}

// Taking tells a wait that ran out, after which the value may still come, from
// a sender that went away, after which none will.
TEST(OneShot, TakeTellsTimedOutFromDisconnectedAndMovesTheValueOut) {
  auto [sender, receiver] = make_one_shot<std::string>();
  const OneShotReceiver<std::string> copy = receiver;
  const auto timed_out = receiver.take_until(Clock::now() + 50ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, codes::kTimedOut);

  // The channel is still open: a value sent later is taken whole, once.
  auto waited = std::async(std::launch::async, [&taker = receiver] { return taker.take_until(far_deadline()); });
  sender.send(std::string(1 << 20, 'r'));
  ASSERT_EQ(waited.wait_for(60s), std::future_status::ready);
  const auto taken = waited.get();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 1u << 20);
  EXPECT_EQ(copy.wait_until(Clock::now()), std::nullopt);
  const auto again = receiver.take_until(Clock::now());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, codes::kDisconnected);

  // A sender dropped unsent ends a blocked take at once, DISCONNECTED.
  auto [dropped_sender, orphan] = make_one_shot<int>();
  auto orphaned = std::async(std::launch::async, [&taker = orphan] { return taker.take_until(far_deadline()); });
  { const OneShotSender<int> dropped = std::move(dropped_sender); }
  ASSERT_EQ(orphaned.wait_for(60s), std::future_status::ready);
  const auto gone = orphaned.get();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, codes::kDisconnected);
}

}  // namespace
}  // namespace velmora::common
