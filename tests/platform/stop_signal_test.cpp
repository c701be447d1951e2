#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/thread_state.h"

namespace platform {
namespace {

using std::chrono::steady_clock;
using tembro::support::CurrentTid;
using tembro::support::WaitAsleep;

TEST(StopSignal, TimesOutWhenNotFired) {
  StopSignal s;
  EXPECT_FALSE(s.WaitUntil(steady_clock::now() + std::chrono::milliseconds(5)));
  EXPECT_FALSE(s.Fired());
}

// A thread in WaitUntil with a deadline far enough away that only Fire can
// end its wait in time.
struct Waiter {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  bool fired = false;
  steady_clock::time_point end;
  std::thread thread;

  void Start(StopSignal& s, steady_clock::time_point deadline) {
    thread = std::thread([this, &s, deadline] {
      tid = CurrentTid();
      fired = s.WaitUntil(deadline);
      end = steady_clock::now();
      returned = true;
    });
  }
};

TEST(StopSignal, FireWakesEveryBlockedWaiterAndLaterWaitsReturnAtOnce) {
  auto s = std::make_shared<StopSignal>();
  // Fire comes long before this; a waiter still asleep then was never woken.
  const auto deadline = steady_clock::now() + std::chrono::seconds(20);
  Waiter a, b;
  a.Start(*s, deadline);
  b.Start(*s, deadline);
  // Both must be asleep in their wait before Fire, or a lost wake-up would
  // go unseen.
  EXPECT_EQ(WaitAsleep(a.tid), 'S') << "waiter a did not block";
  EXPECT_EQ(WaitAsleep(b.tid), 'S') << "waiter b did not block";
  EXPECT_FALSE(a.returned || b.returned) << "a wait ended before Fire";
  s->Fire();
  a.thread.join();
  b.thread.join();
  EXPECT_TRUE(a.fired);
  EXPECT_TRUE(b.fired);
  EXPECT_LT(a.end, deadline) << "waiter a slept until its deadline: Fire did not wake it";
  EXPECT_LT(b.end, deadline) << "waiter b slept until its deadline: Fire did not wake it";
  const auto later = steady_clock::now() + std::chrono::seconds(20);
  EXPECT_TRUE(s->WaitUntil(later));
  EXPECT_LT(steady_clock::now(), later) << "a wait after Fire slept until its deadline";
  s->Fire();  // a second fire is harmless
  EXPECT_TRUE(s->Fired());
}

}  // namespace
}  // namespace platform
