/*
 * Converts between ticks and time, and builds and queries the tempo map. A collected map goes
 * through SortTempoChanges first and CalculateAbsTimes second; TimeAt and TimeSweep then need only
 * the one entry that governs a position, because it carries its own absolute time. Under a
 * time-code division the map plays no part in timing, and positions are converted directly from
 * frames and subframes.
 */
#include "midilib/smf/tempo.h"

#include <algorithm>

#include <fmt/format.h>

namespace midilib::smf {

using detail::metricTime;

uint32_t MetricTicks::div(double d) const noexcept {
  // At resolution 960, d = 256 gives 3.75 and so 4 ticks; at resolution 96 it gives 0.375 and so
  // 0.
  return static_cast<uint32_t>(std::round(static_cast<double>(Resolution()) / d));
}

uint32_t MetricTicks::Ticks(double bpm, std::chrono::nanoseconds d) const noexcept {
  // At 120 BPM and resolution 960, half a second is 500 ms: 120 x (960 x 500) / 60000 = 960 ticks.
  const double x =
      bpm * (static_cast<double>(Resolution()) * (static_cast<double>(d.count()) / 1000000.0)) /
      60000.0;
  if (!(x > 0)) return 0;  // also NaN
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(std::round(x));
}

std::string MetricTicks::String() const {
  return fmt::format("{} MetricTicks", Resolution());
}

std::string TimeCode::String() const {
  if (FramesPerSecond == 29) return fmt::format("SMPTE30DropFrame {} subframes", SubFrames);
  return fmt::format("SMPTE{} {} subframes", FramesPerSecond, SubFrames);
}

std::chrono::microseconds TimeCode::MicroSeconds(TickCount absTicks) const noexcept {
  using std::chrono::microseconds;
  if (absTicks <= TickCount()) return microseconds(0);
  // ticks x m / den with m = 1e6 (x 1001 for drop-frame, whose den holds
  // 30000), split so that no product leaves 64 bits: ticks = q den + r.
  uint64_t m = 1000000u;
  uint64_t den = uint64_t{FramesPerSecond} * SubFrames;
  if (FramesPerSecond == 29) {
    m *= 1001u;
    den = uint64_t{30000u} * SubFrames;
  }
  if (den == 0) return microseconds(0);
  const uint64_t ticks = static_cast<uint64_t>(absTicks.count());
  // With 25 frames of 40 subframes den is 1000, so 1500 ticks give q = 1 and r = 500: 1000000 +
  // 500000 microseconds. As r stays below den, r x m fits; only the whole part can overflow, and
  // that saturates.
  const uint64_t q = ticks / den;
  const uint64_t r = ticks % den;
  uint64_t us;
  if (__builtin_mul_overflow(q, m, &us) || __builtin_add_overflow(us, r * m / den, &us) ||
      us > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return microseconds::max();
  }
  return microseconds(static_cast<int64_t>(us));
}

std::string TimeFormat::String() const {
  if (const auto* m = Metric()) return m->String();
  return Code()->String();
}

const TempoChange* TempoChanges::TempoChangeAt(TickCount absTicks) const noexcept {
  // upper_bound stops at the first entry after absTicks, so the one before it governs. With
  // entries at 0, 960, 960 and 1920, tick 960 finds the second 960.
  auto it = std::upper_bound(list_.begin(), list_.end(), absTicks,
                             [](TickCount t, const TempoChange& c) { return t < c.AbsTicks; });
  if (it == list_.begin()) return nullptr;
  return &*(it - 1);
}

double TempoChanges::TempoAt(TickCount absTicks) const noexcept {
  const TempoChange* c = TempoChangeAt(absTicks);
  return c ? c->BPM : kDefaultBPM;
}

void SortTempoChanges(TempoChanges& changes) {
  // Reading order is usually tick order already (one tempo track): then
  // nothing moves and no memory is taken.
  const auto byTicks = [](const TempoChange& a, const TempoChange& b) {
    return a.AbsTicks < b.AbsTicks;
  };
  if (!std::is_sorted(changes.list_.begin(), changes.list_.end(), byTicks)) {
    std::stable_sort(changes.list_.begin(), changes.list_.end(), byTicks);
  }
  // Runs after the sort, so "before" means by tick and not by reading order: BPMs of 0, 100, 0
  // become 120, 100, 100.
  double inForce = TempoChanges::kDefaultBPM;
  for (TempoChange& c : changes.list_) {
    // A Set Tempo without data keeps the tempo before it; it must not make
    // time infinite or undefined.
    if (!(c.BPM > 0)) c.BPM = inForce;
    inForce = c.BPM;
  }
}

void CalculateAbsTimes(TempoChanges& changes, const TimeFormat& format) {
  if (const TimeCode* code = format.Code()) {
    for (size_t i = 0; i < changes.size(); ++i) {
      changes[i].AbsTimeMicroSec = code->MicroSeconds(changes[i].AbsTicks);
    }
    return;
  }
  const MetricTicks q = *format.Metric();
  TickCount prevTicks;
  std::chrono::microseconds runningMicro{0};
  for (size_t i = 0; i < changes.size(); ++i) {
    TempoChange& e = changes[i];
    // Entries at one tick share one time. prevTicks starts at 0, so entries at tick 0 get time 0
    // here.
    if (e.AbsTicks == prevTicks) {
      e.AbsTimeMicroSec = runningMicro;
      continue;
    }
    // In a sorted list the last entry before e's tick is the previous one.
    const TempoChange* p =
        (i > 0 && changes[i - 1].AbsTicks < e.AbsTicks) ? &changes[i - 1] : nullptr;
    // Builds on the time already stored in the previous entry, so the loop must run forward. At
    // resolution 960, a change to 60 BPM at tick 960 gets 500000 microseconds, and an entry at
    // 1920 gets 1500000.
    runningMicro =
        e.AbsTicks <= TickCount() ? std::chrono::microseconds(0) : metricTime(q, p, e.AbsTicks);
    e.AbsTimeMicroSec = runningMicro;
    prevTicks = e.AbsTicks;
  }
}

std::chrono::microseconds TimeAt(const TempoChanges& changes, const TimeFormat& format,
                                 TickCount absTicks) noexcept {
  if (absTicks <= TickCount()) return std::chrono::microseconds(0);
  if (const TimeCode* code = format.Code()) return code->MicroSeconds(absTicks);
  // Looks up one tick earlier, because a change exactly at absTicks governs only what follows it;
  // metricTime needs a change strictly before the position.
  return metricTime(*format.Metric(), changes.TempoChangeAt(TickCount(absTicks.count() - 1)),
                    absTicks);
}

TimeSweep::TimeSweep(const TempoChanges& changes, const TimeFormat& format) noexcept
    : changes_(changes), code_(format.Code()) {
  // Under a time code metric_ keeps its default and goes unused, as At returns through code_
  // first.
  if (const MetricTicks* m = format.Metric()) metric_ = *m;
}

void TimeSweep::rewind(TickCount absTicks) noexcept {
  const TempoChange* c = changes_.TempoChangeAt(TickCount(absTicks.count() - 1));
  // Restores the count of entries strictly before absTicks, from which At moves forward again. At
  // has already returned for positions up to 0, so the subtraction above cannot underflow.
  next_ = c ? static_cast<size_t>(c - &changes_[0]) + 1 : 0;
}

}  // namespace midilib::smf
