// The worker: order, bounded queue, silence-style replacement, named thread,
// stops that drain or drop, and a handler stuck past the deadline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/left_behind.h"
#include "platform/worker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using IntWorker = platform::Worker<int>;

// A gate a handler can be held at; every wait is bounded.
class Gate {
 public:
  void Close() { set(false); }
  void Open() { set(true); }
  // Called by the handler: marks it arrived and waits for the gate (at most
  // 10 s, so a failing test cannot hang).
  void Pass() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [this] { return open_; });
  }
  bool WaitArrived(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
  }

 private:
  void set(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int arrived_ = 0;
};

struct Seen {
  std::mutex mu;
  std::vector<int> items;
  void Add(int i) {
    std::lock_guard lock(mu);
    items.push_back(i);
  }
  std::vector<int> Get() {
    std::lock_guard lock(mu);
    return items;
  }
};

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(Worker, HandlesInOrderOnANamedThread) {
  auto seen = std::make_shared<Seen>();
  IntWorker w("tembro-test-w1", 100, [seen](int& i, IntWorker::Control&) { seen->Add(i); });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(w.Push(i));
  ASSERT_TRUE(w.WaitIdle(Clock::now() + 10s));
  std::vector<int> want(50);
  for (int i = 0; i < 50; ++i) want[i] = i;
  EXPECT_EQ(seen->Get(), want);
  EXPECT_EQ(w.Handled(), 50u);
  const auto names = ThreadNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "tembro-test-w1"), names.end());
}

// Pushes into a full queue are refused, never waited for; PushEach is all or
// nothing; Replace drops what waits.
TEST(Worker, FullQueueRefusesAndReplaceDropsWhatWaits) {
  auto seen = std::make_shared<Seen>();
  auto gate = std::make_shared<Gate>();
  IntWorker w("tembro-test-w2", 3, [seen, gate](int& i, IntWorker::Control&) {
    gate->Pass();
    seen->Add(i);
  });
  gate->Close();
  ASSERT_TRUE(w.Push(0));
  ASSERT_TRUE(gate->WaitArrived(1));  // 0 is in hand
  EXPECT_TRUE(w.Push(1));
  EXPECT_TRUE(w.PushEach(std::vector<int>{2, 3}, [](int i) { return i; }));
  EXPECT_FALSE(w.Push(4));
  EXPECT_FALSE(w.PushEach(std::vector<int>{5}, [](int i) { return i; }));
  EXPECT_EQ(w.Dropped(), 2u);
  EXPECT_TRUE(w.Replace(9));
  gate->Open();
  ASSERT_TRUE(w.WaitIdle(Clock::now() + 10s));
  EXPECT_EQ(seen->Get(), (std::vector<int>{0, 9}));
}

TEST(Worker, StopDrainsOrDrops) {
  for (const auto drain : {IntWorker::Drain::Yes, IntWorker::Drain::No}) {
    auto seen = std::make_shared<Seen>();
    auto gate = std::make_shared<Gate>();
    IntWorker w("tembro-test-w3", 10, [seen, gate](int& i, IntWorker::Control&) {
      gate->Pass();
      seen->Add(i);
    });
    gate->Close();
    ASSERT_TRUE(w.Push(1));
    ASSERT_TRUE(gate->WaitArrived(1));
    ASSERT_TRUE(w.Push(2));
    // The gate opens once Stop has begun, with 2 still waiting.
    std::thread opener([&w, gate] {
      for (int i = 0; i < 10000 && !w.Stopping(); ++i) std::this_thread::sleep_for(1ms);
      gate->Open();
    });
    EXPECT_TRUE(w.Stop(Clock::now() + 10s, drain));
    opener.join();
    const std::vector<int> want =
        drain == IntWorker::Drain::Yes ? std::vector<int>{1, 2} : std::vector<int>{1};
    EXPECT_EQ(seen->Get(), want);
    EXPECT_FALSE(w.Push(3));
  }
}

// Stop and Wake cut a handler's Sleep short; the idle handler runs when
// nothing waits, as often as it asks.
TEST(Worker, SleepIsCutShortAndIdleWorkRepeats) {
  auto idles = std::make_shared<std::atomic<int>>(0);
  auto woke = std::make_shared<std::atomic<bool>>(false);
  auto asleep = std::make_shared<Gate>();
  IntWorker w(
      "tembro-test-w4", 10,
      [woke, asleep](int&, IntWorker::Control& ctl) {
        asleep->Pass();
        *woke = ctl.Sleep(1h);
      },
      [idles](IntWorker::Control&) {
        ++*idles;
        return std::chrono::nanoseconds(1ms);
      });
  for (int i = 0; i < 1000 && *idles < 5; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GE(*idles, 5);
  ASSERT_TRUE(w.Push(1));
  ASSERT_TRUE(asleep->WaitArrived(1));
  w.Wake();
  ASSERT_TRUE(w.WaitIdle(Clock::now() + 10s));
  EXPECT_TRUE(*woke) << "woken, not stopped";
  ASSERT_TRUE(w.Push(2));
  ASSERT_TRUE(asleep->WaitArrived(2));
  EXPECT_TRUE(w.Stop(Clock::now() + 10s, IntWorker::Drain::No));
  EXPECT_FALSE(*woke) << "Sleep says when the worker stops";
}

// A handler that does not return by the deadline is left behind with what
// it holds; the owner goes on, and the thread finishes later on its own.
TEST(Worker, HandlerStuckAtTheDeadlineIsLeftBehind) {
  auto gate = std::make_shared<Gate>();
  auto seen = std::make_shared<Seen>();
  const size_t before = platform::LeftBehind().size();
  {
    IntWorker w("tembro-test-w5", 10, [gate, seen](int& i, IntWorker::Control&) {
      gate->Pass();
      seen->Add(i);
    });
    gate->Close();
    ASSERT_TRUE(w.Push(7));
    ASSERT_TRUE(gate->WaitArrived(1));
    EXPECT_FALSE(w.Stop(Clock::now() + 50ms, IntWorker::Drain::Yes));
  }
  const auto labels = platform::LeftBehind();
  ASSERT_EQ(labels.size(), before + 1);
  EXPECT_EQ(labels.back(), "tembro-test-w5: a call that never returned");
  gate->Open();
  for (int i = 0; i < 1000 && seen->Get().empty(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(seen->Get(), std::vector<int>{7});
}

}  // namespace
