#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "midilib/internal/utils/decode.h"

namespace midilib::smf {

namespace detail {
// x rounded to the nearest integer, halves away from zero; values beyond the
// signed 64-bit range saturate, NaN gives 0.
inline int64_t roundSaturated(double x) noexcept {
  if (x != x) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // As std::round, without a library call: the truncation and the fraction
  // are exact (beyond 2^53 every double is whole).
  int64_t i = static_cast<int64_t>(x);
  const double fraction = x - static_cast<double>(i);
  if (fraction >= 0.5) {
    ++i;
  } else if (fraction <= -0.5) {
    --i;
  }
  return i;
}
}  // namespace detail

// A number of ticks of the file's division: a position counted from the start
// of a track, or a span. A type of its own, so that ticks and times cannot be
// mixed up; moving on by a delta time stops at the largest count instead of
// wrapping.
class TickCount {
 public:
  constexpr TickCount() noexcept = default;
  constexpr explicit TickCount(int64_t n) noexcept : n_(n) {}

  constexpr int64_t count() const noexcept { return n_; }
  static constexpr TickCount max() noexcept {
    return TickCount(std::numeric_limits<int64_t>::max());
  }

  constexpr TickCount& operator+=(uint32_t delta) noexcept {
    n_ = utils::AddSaturated(n_, delta);
    return *this;
  }

  friend constexpr auto operator<=>(TickCount, TickCount) noexcept = default;

 private:
  int64_t n_ = 0;
};

// A time in microseconds as nanoseconds, saturating at the limits of the
// nanosecond count instead of overflowing.
constexpr std::chrono::nanoseconds SaturatingNanoseconds(std::chrono::microseconds us) noexcept {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
  if (us.count() > kMax) return std::chrono::nanoseconds::max();
  if (us.count() < -kMax) return std::chrono::nanoseconds::min();
  return us;
}

// Ticks per quarter note, as the header's division gives it. Every operation
// reads a stored 0 as 960; that effective value is the resolution.
class MetricTicks {
 public:
  constexpr MetricTicks() noexcept = default;
  constexpr explicit MetricTicks(uint16_t ticksPerQuarter) noexcept : value_(ticksPerQuarter) {}

  // The value as stored (0 stays 0).
  constexpr uint16_t Value() const noexcept { return value_; }

  constexpr uint16_t Resolution() const noexcept { return value_ == 0 ? 960 : value_; }
  constexpr uint32_t Ticks4th() const noexcept { return Resolution(); }
  uint32_t Ticks8th() const noexcept { return div(2); }
  uint32_t Ticks16th() const noexcept { return div(4); }
  uint32_t Ticks32th() const noexcept { return div(8); }
  uint32_t Ticks64th() const noexcept { return div(16); }
  uint32_t Ticks128th() const noexcept { return div(32); }
  uint32_t Ticks256th() const noexcept { return div(64); }
  uint32_t Ticks512th() const noexcept { return div(128); }
  uint32_t Ticks1024th() const noexcept { return div(256); }

  // deltaTicks in 64th notes, rounded down, computed in unsigned 32-bit
  // arithmetic (deltaTicks x 16 wraps above 2^32).
  constexpr uint32_t In64ths(uint32_t deltaTicks) const noexcept {
    return static_cast<uint32_t>(deltaTicks * 16u) / Resolution();
  }

  // The length of deltaTicks at bpm quarter notes per minute:
  // (deltaTicks x 60e9) / (resolution x bpm) nanoseconds, evaluated in this
  // order in double precision and rounded half away from zero. Spans of 2^32
  // ticks and more are not cut; results beyond 64 bits saturate. An infinite
  // bpm gives 0.
  std::chrono::nanoseconds Duration(double bpm, uint64_t deltaTicks) const noexcept {
    const double x = (static_cast<double>(deltaTicks) * 60000000000.0) /
                     (static_cast<double>(Resolution()) * bpm);
    return std::chrono::nanoseconds(detail::roundSaturated(x));
  }

  // The number of ticks that d lasts at bpm: bpm x (resolution x (d / 1e6)) /
  // 60000, rounded half away from zero and kept within 0..2^32-1.
  uint32_t Ticks(double bpm, std::chrono::nanoseconds d) const noexcept;

  // "<resolution> MetricTicks".
  std::string String() const;

  friend constexpr bool operator==(MetricTicks, MetricTicks) noexcept = default;

 private:
  // The resolution divided by d, rounded half away from zero.
  uint32_t div(double d) const noexcept;

  uint16_t value_ = 0;
};

// An SMPTE time-code division: frames per second (29 stands for 30 drop-frame,
// that is 30000/1001) and subframes (ticks) per frame.
struct TimeCode {
  uint8_t FramesPerSecond = 0;
  uint8_t SubFrames = 0;

  // "SMPTE30DropFrame <sub> subframes" for 29 frames per second, else
  // "SMPTE<fps> <sub> subframes".
  std::string String() const;

  // The time from the start of the file to absTicks: ticks x 1e6 / (frames per
  // second x subframes) microseconds, rounded toward zero, saturating; 0 for
  // positions at or before the start and for a division without subframes.
  std::chrono::microseconds MicroSeconds(TickCount absTicks) const noexcept;

  friend constexpr bool operator==(TimeCode, TimeCode) noexcept = default;
};

// The header's time division: exactly one of MetricTicks or TimeCode.
class TimeFormat {
 public:
  TimeFormat() noexcept = default;                   // MetricTicks with a stored 0
  TimeFormat(MetricTicks m) noexcept : value_(m) {}  // NOLINT(google-explicit-constructor)
  TimeFormat(TimeCode t) noexcept : value_(t) {}     // NOLINT(google-explicit-constructor)

  // The variant held, or nullptr.
  const MetricTicks* Metric() const noexcept { return std::get_if<MetricTicks>(&value_); }
  const smf::TimeCode* Code() const noexcept { return std::get_if<smf::TimeCode>(&value_); }

  std::string String() const;

  friend bool operator==(const TimeFormat&, const TimeFormat&) noexcept = default;

 private:
  std::variant<MetricTicks, smf::TimeCode> value_;
};

// One entry of the tempo map.
struct TempoChange {
  // Position of the Set Tempo event, in ticks from the start of its track.
  TickCount AbsTicks;
  // Time of that position from the start of the file, in whole microseconds;
  // 0 until the map is finished.
  std::chrono::microseconds AbsTimeMicroSec{0};
  // Quarter notes per minute from that position on. 0 for a Set Tempo without
  // data while collecting; a finished map holds the tempo in force instead.
  double BPM = 0;

  friend bool operator==(const TempoChange&, const TempoChange&) = default;
};

// The tempo map: tempo changes in reading order while collecting, sorted by
// AbsTicks once finished. The default tempo of 120 holds up to the first one.
class TempoChanges {
 public:
  static constexpr double kDefaultBPM = 120.0;

  // The last entry whose AbsTicks is at most absTicks, or nullptr; the list
  // must be sorted. Found by bisection.
  const TempoChange* TempoChangeAt(TickCount absTicks) const noexcept;
  // The BPM of TempoChangeAt(absTicks), or 120 when there is none.
  double TempoAt(TickCount absTicks) const noexcept;

  void Append(const TempoChange& c) { list_.push_back(c); }
  const TempoChange& operator[](size_t i) const noexcept { return list_[i]; }
  TempoChange& operator[](size_t i) noexcept { return list_[i]; }
  bool empty() const noexcept { return list_.empty(); }
  size_t size() const noexcept { return list_.size(); }
  auto begin() const noexcept { return list_.begin(); }
  auto end() const noexcept { return list_.end(); }

 private:
  friend void SortTempoChanges(TempoChanges& changes);
  std::vector<TempoChange> list_;
};

namespace detail {
// The time from the start under a metric division at absTicks (> 0), given the
// change that governs the span before it (nullptr: the default tempo from tick
// 0). Each span is converted whole and cut to whole microseconds (toward
// zero), so rounding never adds up.
inline std::chrono::microseconds metricTime(MetricTicks q, const TempoChange* c,
                                            TickCount absTicks) noexcept {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  if (c == nullptr) {
    return duration_cast<microseconds>(
        q.Duration(TempoChanges::kDefaultBPM, static_cast<uint64_t>(absTicks.count())));
  }
  // c->AbsTicks < absTicks, so the span is positive; unsigned arithmetic keeps
  // it exact whatever the two positions.
  const uint64_t span =
      static_cast<uint64_t>(absTicks.count()) - static_cast<uint64_t>(c->AbsTicks.count());
  return microseconds(utils::AddSaturated(
      c->AbsTimeMicroSec.count(), duration_cast<microseconds>(q.Duration(c->BPM, span)).count()));
}
}  // namespace detail

// Sorts the map stably by AbsTicks, so that among changes at one tick the one
// read last governs, and gives each Set Tempo without data (BPM 0) the tempo in
// force before it.
void SortTempoChanges(TempoChanges& changes);

// Fills AbsTimeMicroSec of every entry of a sorted map under the time format.
// In a time-code file tempo changes do not change the timing.
void CalculateAbsTimes(TempoChanges& changes, const TimeFormat& format);

// The time from the start of the file to absTicks, over a finished map. Never
// decreases as absTicks grows; 0 at and before tick 0.
std::chrono::microseconds TimeAt(const TempoChanges& changes, const TimeFormat& format,
                                 TickCount absTicks) noexcept;

// TimeAt for a run of positions that mostly grow: each call costs amortised
// constant time while positions do not decrease (one sweep over the map), and
// a bisection when they do. The map and format must outlive the sweep.
class TimeSweep {
 public:
  TimeSweep(const TempoChanges& changes, const TimeFormat& format) noexcept;

  std::chrono::microseconds At(TickCount absTicks) noexcept {
    if (absTicks <= TickCount()) return std::chrono::microseconds(0);
    if (code_ != nullptr) return code_->MicroSeconds(absTicks);
    if (absTicks < last_) rewind(absTicks);
    last_ = absTicks;
    const size_t n = changes_.size();
    while (next_ < n && changes_[next_].AbsTicks < absTicks) ++next_;
    return detail::metricTime(metric_, next_ == 0 ? nullptr : &changes_[next_ - 1], absTicks);
  }

 private:
  void rewind(TickCount absTicks) noexcept;

  const TempoChanges& changes_;
  const TimeCode* code_ = nullptr;
  MetricTicks metric_;
  size_t next_ = 0;  // entries with AbsTicks < last_
  TickCount last_{std::numeric_limits<int64_t>::min()};
};

}  // namespace midilib::smf
