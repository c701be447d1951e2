#pragma once

#include <chrono>
#include <cstdint>

#include "platform/stop_signal.h"

namespace tembro::play {

// Waits for absolute deadlines on steady_clock with close to the machine's
// best precision while staying idle: it sleeps on the stop signal until a
// little before the deadline and spins only for the rest. The margin follows
// the measured wake-up lateness of the sleeps (a chosen quantile of it), so
// the spin stays as short as the machine allows. One timer per thread.
class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // spinLimit bounds the final spin; zero sleeps to the deadline itself.
  // `quantile` (0.05 to 0.95) is the share of sleeps meant to end before the
  // deadline; the rest are late by their own wake-up latency.
  explicit DeadlineTimer(std::chrono::nanoseconds spinLimit = kDefaultSpinLimit,
                         double quantile = kDefaultQuantile);

  // Lowers the calling thread's timer slack (Linux) so that sleeps end close
  // to their deadline. Call once on the waiting thread.
  static void TuneThread();

  // Waits until `deadline` or until `stop` fires; true when it has fired by
  // the time the wait ends, so a stop that came before the deadline is never
  // missed. A deadline already past returns at once (false unless it has
  // fired).
  bool WaitUntil(Clock::time_point deadline, platform::StopSignal& stop);

  // As WaitUntil, sleeping to the deadline itself, without the spin: for a
  // caller whose deadline only needs to be met within the sleep's own
  // lateness (a wake-up or two later is as good).
  bool SleepUntil(Clock::time_point deadline, platform::StopSignal& stop);

  // The current sleep margin before a deadline.
  std::chrono::nanoseconds Margin() const;

  static constexpr std::chrono::nanoseconds kDefaultSpinLimit = std::chrono::microseconds(250);
  static constexpr double kDefaultQuantile = 0.5;

 private:
  void learn(std::chrono::nanoseconds lateness);

  std::chrono::nanoseconds spinLimit_;
  // Steps of the quantile estimate: up on a later sleep, down otherwise.
  int64_t upNs_;
  int64_t downNs_;
  // Estimate of the chosen quantile of a sleep's lateness.
  int64_t lateQNs_;
};

}  // namespace tembro::play
