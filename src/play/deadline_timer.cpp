#include "play/deadline_timer.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tembro::play {
namespace {

constexpr int64_t kInitialLateNs = 60'000;
// Sleeps later than this were preempted; they say nothing about the timer.
constexpr int64_t kOutlierNs = 1'000'000;
// Step of the quantile estimate (q / (1 - q) steps up on a later sample, one
// down otherwise, so it settles where a share q of the samples lies below).
constexpr double kStepNs = 500;
constexpr int64_t kExtraNs = 5'000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

DeadlineTimer::DeadlineTimer(std::chrono::nanoseconds spinLimit, double quantile)
    : spinLimit_(std::max(spinLimit, std::chrono::nanoseconds(0))), lateQNs_(kInitialLateNs) {
  const double q = std::clamp(quantile, 0.05, 0.95);
  upNs_ = static_cast<int64_t>(kStepNs * q / (1 - q));
  downNs_ = static_cast<int64_t>(kStepNs);
}

void DeadlineTimer::TuneThread() {
#if defined(__linux__)
  // 1 ns is the smallest slack; the default is 50 us.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

std::chrono::nanoseconds DeadlineTimer::Margin() const {
  return std::min(std::chrono::nanoseconds(lateQNs_ + kExtraNs), spinLimit_);
}

void DeadlineTimer::learn(std::chrono::nanoseconds lateness) {
  const int64_t late = lateness.count();
  if (late > kOutlierNs) return;
  if (late > lateQNs_) {
    lateQNs_ = std::min<int64_t>(lateQNs_ + upNs_, kOutlierNs);
  } else {
    lateQNs_ = std::max<int64_t>(0, lateQNs_ - downNs_);
  }
}

bool DeadlineTimer::WaitUntil(Clock::time_point deadline, platform::StopSignal& stop) {
  const auto margin = Margin();
  const auto wake = deadline - margin;
  if (Clock::now() < wake) {
    if (stop.WaitUntil(wake)) return true;
    if (margin.count() > 0) learn(Clock::now() - wake);
  }
  if (margin.count() == 0) return stop.Fired();
  while (Clock::now() < deadline) {
    if (stop.Fired()) return true;
    cpuRelax();
  }
  // A stop that came after the last look but before the deadline, or before
  // a call whose deadline had already passed.
  return stop.Fired();
}

bool DeadlineTimer::SleepUntil(Clock::time_point deadline, platform::StopSignal& stop) {
  return stop.WaitUntil(deadline);
}

}  // namespace tembro::play
