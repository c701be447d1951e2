// The playback thread's timer: it never returns before its deadline, a stop
// ends it in either phase (asleep on the stop signal, or spinning for the
// last stretch), and its sleep margin stays within the spin limit. Every wait
// here has a deadline; a stop that is not seen shows as a wait that ran to it.

#include "play/deadline_timer.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/stop_signal.h"
#include "support/thread_state.h"

namespace tembro::play {
namespace {

using Clock = DeadlineTimer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::string Us(nanoseconds d) {
  return std::to_string(std::chrono::duration<double, std::micro>(d).count()) + " us";
}

struct Setting {
  const char* label;
  nanoseconds spinLimit;
  double quantile;
};

const Setting kSettings[] = {
    {"default", DeadlineTimer::kDefaultSpinLimit, DeadlineTimer::kDefaultQuantile},
    {"spin limit 0", nanoseconds(0), 0.5},
    {"negative spin limit", microseconds(-5), 0.5},
    {"spin limit 1 us", microseconds(1), 0.95},
    {"spin limit 10 ms, late quantile", milliseconds(10), 0.95},
    {"early quantile", microseconds(250), 0.05},
};

// The margin is never more than the spin limit, and none at all for a limit
// of 0 or less.
void ExpectMarginWithinLimit(const DeadlineTimer& t, const Setting& s, const std::string& at) {
  const nanoseconds limit = std::max(s.spinLimit, nanoseconds(0));
  EXPECT_GE(t.Margin(), nanoseconds(0)) << s.label << at;
  EXPECT_LE(t.Margin(), limit) << s.label << at << ": margin " << Us(t.Margin());
}

TEST(DeadlineTimer, NeverReturnsBeforeItsDeadlineAndKeepsItsMarginWithinTheLimit) {
  // Deadlines far enough for a sleep and a spin, within the margin (spin
  // only), now, and already past.
  const nanoseconds delays[] = {milliseconds(2), microseconds(300), microseconds(20),
                                nanoseconds(0), milliseconds(-1)};
  for (const Setting& s : kSettings) {
    DeadlineTimer timer(s.spinLimit, s.quantile);
    platform::StopSignal stop;
    ExpectMarginWithinLimit(timer, s, " at the start");
    // Repeated, so that the margin follows what the sleeps teach it.
    for (int round = 0; round < 10; ++round) {
      for (nanoseconds delay : delays) {
        const std::string at = ", round " + std::to_string(round) + ", delay " + Us(delay);
        const auto deadline = Clock::now() + delay;
        const bool fired = timer.WaitUntil(deadline, stop);
        const auto end = Clock::now();
        EXPECT_FALSE(fired) << s.label << at;
        EXPECT_GE(end, deadline) << s.label << at << ": " << Us(deadline - end) << " early";
        ExpectMarginWithinLimit(timer, s, at);
      }
    }
  }
}

// A stop fired before the wait ends it at once, whatever phase the wait would
// begin with: the sleep, the spin, or none (deadline past).
TEST(DeadlineTimer, AStopAlreadyFiredEndsTheWait) {
  const struct {
    const char* label;
    nanoseconds delay;
  } phases[] = {
      {"sleep", std::chrono::seconds(20)},
      {"spin only", microseconds(20)},
      {"deadline now", nanoseconds(0)},
      {"deadline past", milliseconds(-1)},
  };
  for (const Setting& s : kSettings) {
    for (const auto& p : phases) {
      DeadlineTimer timer(s.spinLimit, s.quantile);
      platform::StopSignal stop;
      stop.Fire();
      const auto deadline = Clock::now() + p.delay;
      EXPECT_TRUE(timer.WaitUntil(deadline, stop)) << s.label << ", " << p.label;
      if (p.delay > milliseconds(1)) {
        EXPECT_LT(Clock::now(), deadline) << s.label << ", " << p.label << ": waited it out";
      }
    }
  }
}

// A stop fired while the timer sleeps wakes it long before its deadline.
TEST(DeadlineTimer, AStopDuringTheSleepEndsTheWait) {
  for (const Setting& s : kSettings) {
    DeadlineTimer timer(s.spinLimit, s.quantile);
    platform::StopSignal stop;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::atomic<pid_t> tid{0};
    bool fired = false;
    Clock::time_point end;
    std::thread waiter([&] {
      tid = support::CurrentTid();
      fired = timer.WaitUntil(deadline, stop);
      end = Clock::now();
    });
    const char state = support::WaitAsleep(tid);
    EXPECT_EQ(state, 'S') << s.label << ": the timer did not go to sleep";
    stop.Fire();
    waiter.join();
    EXPECT_TRUE(fired) << s.label;
    EXPECT_LT(end, deadline) << s.label << ": slept until the deadline, the stop went unseen";
  }
}

// Fires a stop signal at a chosen moment, from a thread of its own that is
// already running when the moment comes.
class Firer {
 public:
  Firer() : thread_([this] { run(); }) {}
  ~Firer() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Fires `stop` at `at` (spinning for the last stretch).
  void Arm(platform::StopSignal& stop, Clock::time_point at) {
    {
      std::lock_guard lock(mu_);
      stop_ = &stop;
      at_ = at;
      done_ = false;
    }
    cv_.notify_all();
  }
  // Waits until the armed stop has fired; returns when Fire began and ended.
  std::pair<Clock::time_point, Clock::time_point> Fired() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    return {before_, after_};
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || stop_ != nullptr; });
      if (quit_) return;
      platform::StopSignal* stop = std::exchange(stop_, nullptr);
      const auto at = at_;
      lock.unlock();
      while (Clock::now() < at) {
      }
      const auto before = Clock::now();
      stop->Fire();
      const auto after = Clock::now();
      lock.lock();
      before_ = before;
      after_ = after;
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool done_ = false;
  platform::StopSignal* stop_ = nullptr;
  Clock::time_point at_, before_, after_;
  std::thread thread_;
};

// A stop fired while the timer spins (the last stretch before the deadline,
// shorter than its margin): a stop that came before the deadline is always
// reported, and the spin ends on it, seen as a wait that ends before its
// deadline. Each attempt calls the timer within its margin, so that it spins
// from the start, and aims the stop at the middle of that spin; attempts where
// the scheduler made the stop miss the spin are not counted.
TEST(DeadlineTimer, AStopDuringTheSpinEndsTheWait) {
  DeadlineTimer timer(milliseconds(10), 0.95);
  // A wider spin is easier to hit. With a large timer slack every sleep of
  // this thread ends late by about the slack, and the timer widens its
  // margin after such sleeps; the attempts below spin only, which teaches it
  // nothing, so the margin stays.
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  (void)prctl(PR_SET_TIMERSLACK, 500'000UL, 0UL, 0UL, 0UL);
  platform::StopSignal idle;
  for (int i = 0; i < 200 && timer.Margin() < microseconds(300); ++i) {
    (void)timer.WaitUntil(Clock::now() + milliseconds(2), idle);
  }
  (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);

  Firer firer;
  int landed = 0;
  int endedEarly = 0;
  int attempts = 0;
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (landed < 20 && Clock::now() < giveUp) {
    ++attempts;
    platform::StopSignal stop;
    const nanoseconds margin = timer.Margin();
    ASSERT_GT(margin, microseconds(20));
    const auto deadline = Clock::now() + milliseconds(1);
    firer.Arm(stop, deadline - margin / 2);
    const auto enter = deadline - margin + margin / 8;
    while (Clock::now() < enter) {
    }
    const auto called = Clock::now();
    const bool fired = timer.WaitUntil(deadline, stop);
    const auto end = Clock::now();
    const auto [before, after] = firer.Fired();
    if (!fired) {
      EXPECT_GE(end, deadline) << "attempt " << attempts << ": " << Us(deadline - end) << " early";
    }
    // Counted: the timer was called within its margin and the whole of Fire
    // came after the call and before the deadline.
    if (called < deadline - margin || before < called || after >= deadline) continue;
    ++landed;
    EXPECT_TRUE(fired) << "attempt " << attempts << ": a stop " << Us(deadline - after)
                       << " before the deadline was not reported";
    endedEarly += end < deadline;
  }
  EXPECT_GT(landed, 0) << "no stop came inside the spin in " << attempts << " attempts (margin "
                       << Us(timer.Margin()) << ")";
  EXPECT_GT(endedEarly, 0) << "of " << landed << " stops inside the spin, none ended it before "
                           << "the deadline";
}

}  // namespace
}  // namespace tembro::play
