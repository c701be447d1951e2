/*
 * Exercises a list of callbacks whose entries live as long as their Subscription objects. The
 * first tests fix the order of calls and the ways a subscription ends. The later ones cover calls
 * back into the list from a listener, a Cancel that races with a running call, and heavy use from
 * four threads. The threaded tests use atomics to hold a listener at a known point.
 */
#include "platform/listeners.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::Listeners;
using platform::Subscription;

TEST(Listeners, EverySubscriberHearsEachEventInTheOrderTheySubscribed) {
  Listeners<int, std::string> events;
  std::vector<std::string> heard;
  Subscription a = events.Subscribe(
      [&](int n, const std::string& s) { heard.push_back("a" + std::to_string(n) + s); });
  Subscription b = events.Subscribe(
      [&](int n, const std::string& s) { heard.push_back("b" + std::to_string(n) + s); });
  events.Notify(1, "x");
  events.Notify(2, "y");
  EXPECT_EQ(heard, (std::vector<std::string>{"a1x", "b1x", "a2y", "b2y"}));
}

TEST(Listeners, ASubscriptionEndsWithItsHolderOrCancelAndOutlivesTheList) {
  std::vector<int> heard;
  // Declared outside the block so that it is still there when the list is destroyed.
  Subscription kept;
  {
    Listeners<int> events;
    kept = events.Subscribe([&](int n) { heard.push_back(n); });
    {
      Subscription gone = events.Subscribe([&](int n) { heard.push_back(100 + n); });
      events.Notify(1);
    }
    events.Notify(2);
    // The subscription goes on under its new holder: 3 is still heard, and 4 is not once that
    // holder cancels.
    Subscription moved = std::move(kept);
    events.Notify(3);
    moved.Cancel();
    events.Notify(4);
    EXPECT_TRUE(events.Empty());
    kept = events.Subscribe([&](int n) { heard.push_back(200 + n); });
  }
  // The list is gone first: cancelling after it does nothing.
  kept.Cancel();
  EXPECT_EQ(heard, (std::vector<int>{1, 101, 2, 3}));
}

// A listener may call back into the list it was called from: nothing is
// held while it runs.
TEST(Listeners, AListenerMaySubscribeAndCancelFromInsideANotification) {
  Listeners<> events;
  int outer = 0;
  int inner = 0;
  Subscription later;
  Subscription self;
  self = events.Subscribe([&] {
    ++outer;
    // A listener added during a notification is first called by the next one. Were it called in
    // the same round, inner would end at 2.
    later = events.Subscribe([&] { ++inner; });
    // Cancelling from inside its own call must not wait for that call to end, or it would wait for
    // itself.
    self.Cancel();
  });
  events.Notify();
  events.Notify();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
}

// What a listener uses may go once its subscription is cancelled, even when
// another thread is inside it at that moment.
TEST(Listeners, CancelWaitsForACallUnderWayAndNoCallComesAfter) {
  Listeners<> events;
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  Subscription sub = events.Subscribe([&] {
    ++calls;
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  std::thread notifier([&] { events.Notify(); });
  while (!inside) std::this_thread::yield();
  std::atomic<bool> cancelled{false};
  bool finishedAtCancel = false;
  std::thread canceller([&] {
    sub.Cancel();
    finishedAtCancel = finished.load();
    cancelled = true;
  });
  // Gives the canceller time to enter Cancel while the listener is still held, so that a Cancel
  // that did not wait would show up in the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cancelled.load()) << "Cancel returned while the listener ran";
  release = true;
  canceller.join();
  notifier.join();
  EXPECT_TRUE(finishedAtCancel);
  events.Notify();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Listeners, NotifyAndSubscribeFromManyThreads) {
  Listeners<int> events;
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Dropped at the end of each pass, which is why the list is empty after the joins. Four
        // threads with 200 passes give at least 800; listeners of other threads can add more.
        Subscription s = events.Subscribe([&](int n) { total.fetch_add(n); });
        events.Notify(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each thread's own listener was on the list for its own Notify.
  EXPECT_GE(total.load(), 800);
  EXPECT_TRUE(events.Empty());
}

}  // namespace
