/*
 * Checks the arithmetic that links ticks, tempo and time, mostly against values worked out by
 * hand. It starts with the number types and their limits, goes on to metric divisions and time
 * codes, and ends with tempo maps and the times derived from them. Maps are prepared in a fixed
 * order by Finished: append, sort, then compute the time of each change, which TimeAt builds on.
 * TimeSweep is checked last against TimeAt on random maps.
 */
#include "midilib/smf/tempo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace midilib::smf {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
// Serves as the limit of tick counts, microseconds and nanoseconds alike, since each is compared
// here as a signed 64-bit count.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A tempo change at `ticks`, timed `us` microseconds from the start.
TempoChange At(int64_t ticks, int64_t us, double bpm) {
  // Most callers pass 0 for us, because CalculateAbsTimes fills the time in later. A bpm of 0
  // marks a Set Tempo without data, which SortTempoChanges replaces with the tempo in force.
  return TempoChange{TickCount(ticks), microseconds(us), bpm};
}

// Entries stay in the order given, neither sorted nor timed, so a test that looks up positions
// directly must list them by tick.
TempoChanges Map(std::vector<TempoChange> entries) {
  TempoChanges m;
  for (const TempoChange& e : entries) m.Append(e);
  return m;
}

// Sorts and times a map as the reader finishes it.
TempoChanges Finished(std::vector<TempoChange> entries, TimeFormat f = MetricTicks(480)) {
  TempoChanges m = Map(std::move(entries));
  // Sorting has to come first: each change is timed from the one before it, and this step also
  // replaces a BPM of 0 with a usable tempo.
  SortTempoChanges(m);
  CalculateAbsTimes(m, f);
  return m;
}

// Ticks and times are different types: neither a time nor a bare number
// becomes a tick count by itself.
static_assert(!std::is_convertible_v<microseconds, TickCount>);
static_assert(!std::is_convertible_v<int64_t, TickCount>);
// The other direction is closed too, so a tick count has to be unwrapped with count() before it
// can enter plain integer arithmetic.
static_assert(!std::is_convertible_v<TickCount, int64_t>);

TEST(TickCount, MovingOnStopsAtTheLargestCount) {
  TickCount t(5);
  t += 7;
  EXPECT_EQ(t.count(), 12);
  TickCount near(kMax - 3);
  // The sum would pass the largest int64_t by far, and signed overflow is undefined, so the
  // addition must stop at the maximum.
  near += 0xFFFFFFFFu;
  EXPECT_EQ(near, TickCount::max());
  near += 1;
  EXPECT_EQ(near.count(), kMax);
}

TEST(SaturatingNanoseconds, ExactUpToTheLimitThenSaturates) {
  EXPECT_EQ(SaturatingNanoseconds(microseconds(0)), nanoseconds(0));
  EXPECT_EQ(SaturatingNanoseconds(microseconds(5'208)), nanoseconds(5'208'000));
  // kMax / 1000 is 9,223,372,036,854,775, the largest microsecond count whose nanoseconds still
  // fit. The integer division drops 807, so the exact result lies just below kMax; one microsecond
  // more must saturate.
  EXPECT_EQ(SaturatingNanoseconds(microseconds(kMax / 1000)), nanoseconds(kMax / 1000 * 1000));
  EXPECT_EQ(SaturatingNanoseconds(microseconds(kMax / 1000 + 1)), nanoseconds(kMax));
  EXPECT_EQ(SaturatingNanoseconds(microseconds(kMax)), nanoseconds(kMax));
}

TEST(MetricTicks, DivisionsRoundHalvesAwayFromZero) {
  struct Case {
    uint16_t stored;
    uint32_t th8, th16, th32, th64, th128, th256, th512, th1024;
  };
  // Each division is rounded from the quarter note itself, not from the division above it. For 96,
  // the 1024th is 96 / 256 = 0.375 and gives 0; halving the already rounded 512th, which is 1,
  // would give 0.5 and round up to 1.
  const Case cases[] = {
      {96, 48, 24, 12, 6, 3, 2, 1, 0},       // 1.5 -> 2, 0.75 -> 1, 0.375 -> 0
      {480, 240, 120, 60, 30, 15, 8, 4, 2},  // 7.5 -> 8, 3.75 -> 4, 1.875 -> 2
      {0, 480, 240, 120, 60, 30, 15, 8, 4},  // stored 0 is 960
      {1, 1, 0, 0, 0, 0, 0, 0, 0},           // 0.5 -> 1
  };
  for (const Case& c : cases) {
    const MetricTicks q(c.stored);
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(q.Ticks4th(), c.stored == 0 ? 960u : c.stored);
    EXPECT_EQ(q.Ticks8th(), c.th8);
    EXPECT_EQ(q.Ticks16th(), c.th16);
    EXPECT_EQ(q.Ticks32th(), c.th32);
    EXPECT_EQ(q.Ticks64th(), c.th64);
    EXPECT_EQ(q.Ticks128th(), c.th128);
    EXPECT_EQ(q.Ticks256th(), c.th256);
    EXPECT_EQ(q.Ticks512th(), c.th512);
    EXPECT_EQ(q.Ticks1024th(), c.th1024);
  }
}

TEST(MetricTicks, StoredZeroActsAs960Everywhere) {
  const MetricTicks zero(0);
  const MetricTicks q960(960);
  // Value keeps the stored number while Resolution gives the one used in calculations, so the
  // stored 0 is not lost.
  EXPECT_EQ(zero.Value(), 0);
  EXPECT_EQ(zero.Resolution(), 960);
  EXPECT_EQ(zero.String(), "960 MetricTicks");
  EXPECT_EQ(MetricTicks(480).String(), "480 MetricTicks");
  EXPECT_EQ(zero.Duration(120, 960), q960.Duration(120, 960));
  EXPECT_EQ(zero.In64ths(960), 16u);
  // One second at 120 BPM holds two quarter notes of 960 ticks.
  EXPECT_EQ(zero.Ticks(120, std::chrono::seconds(1)), 1920u);
}

TEST(MetricTicks, In64thsRoundsDownIn32Bits) {
  const MetricTicks q(96);
  EXPECT_EQ(q.In64ths(96), 16u);
  EXPECT_EQ(q.In64ths(48), 8u);
  // 47 x 16 / 96 is 7.83, and the fraction is dropped, unlike in the tick divisions above.
  EXPECT_EQ(q.In64ths(47), 7u);
  // 2^28 x 16 wraps to 0 in 32-bit arithmetic.
  EXPECT_EQ(q.In64ths(1u << 28), 0u);
}

TEST(MetricTicks, DurationAndTicks) {
  EXPECT_EQ(MetricTicks(480).Duration(120, 480), nanoseconds(500'000'000));
  EXPECT_EQ(MetricTicks(96).Duration(120, 1), nanoseconds(5'208'333));
  EXPECT_EQ(MetricTicks(96).Duration(120, 2), nanoseconds(10'416'667));  // rounded up
  EXPECT_EQ(MetricTicks(480).Duration(60, 480), nanoseconds(1'000'000'000));
  // An infinite tempo makes ticks last no time; the result must be a plain 0 and not an overflow.
  EXPECT_EQ(MetricTicks(480).Duration(INFINITY, 480), nanoseconds(0));

  EXPECT_EQ(MetricTicks(480).Ticks(120, std::chrono::milliseconds(500)), 480u);
  EXPECT_EQ(MetricTicks(96).Ticks(120, std::chrono::seconds(1)), 192u);
  // A negative span gives no ticks, where a direct conversion to the unsigned result could wrap to
  // a huge count.
  EXPECT_EQ(MetricTicks(480).Ticks(120, nanoseconds(-5)), 0u);
  // A million hours is 3.6 x 10^9 seconds at 960 ticks each, far above 32 bits, so the count stops
  // at the largest uint32_t.
  EXPECT_EQ(MetricTicks(480).Ticks(120, std::chrono::hours(1'000'000)), 4294967295u);
}

TEST(MetricTicks, DurationRoundsHalfAwayFromZero) {
  // ticks x 60e9 / (resolution x bpm), worked out by hand and rounded: below a
  // half down, from a half up.
  struct Case {
    uint16_t resolution;
    double bpm;
    uint64_t ticks;
    int64_t ns;
  };
  // The exact halves use tempos picked so that the quotient has no rounding error: 60e9 / (25 x
  // 1.6e9) is 1.5. Rounding halves to even would also turn 1.5 into 2 and 7.5 into 8; the rows
  // with 0.5 and 2.5 are the ones that tell the two rules apart, since they would then give 0 and
  // 2.
  const Case cases[] = {
      {480, 120, 1, 1'041'667},                  // 1,041,666.67
      {96, 120, 1, 5'208'333},                   // 5,208,333.33
      {7, 3, 5, 14'285'714'286},                 // 14,285,714,285.71
      {192, 137.5, 1000, 2'272'727'273},         // 2,272,727,272.73
      {65535, 400, 65535, 150'000'000},          // exact
      {3, 0.0009765625, 1, 20'480'000'000'000},  // 2^-10 BPM
      {1, 1, 1, 60'000'000'000},
      {960, 120, 3840, 2'000'000'000},  // four quarter notes
      {65535, 0.5, 4294967295, 7'864'440'000'000'000},
      {25, 1.6e9, 1, 2},  // 1.5
      {25, 1.6e9, 5, 8},  // 7.5
      {1, 1.2e11, 1, 1},  // 0.5
      {1, 1.2e11, 3, 2},  // 1.5
      {1, 1.2e11, 5, 3},  // 2.5, not to even
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MetricTicks(c.resolution).Duration(c.bpm, c.ticks).count(), c.ns)
        << c.ticks << " ticks at " << c.bpm << " BPM, resolution " << c.resolution;
  }
}

TEST(MetricTicks, LongSpansAreNotCutAndHugeOnesSaturate) {
  const MetricTicks q(480);
  // 2^33 ticks at 120 BPM last 8,947,848,533,333,333.3 ns, not the length of 0
  // ticks; double precision keeps it to within a few nanoseconds.
  EXPECT_NEAR(static_cast<double>(q.Duration(120, uint64_t{1} << 33).count()),
              8'947'848'533'333'333.0, 4.0);
  // At 1 BPM and 480 ticks per quarter note this span is about 2.3 x 10^27 nanoseconds, so it must
  // stop at the limit.
  EXPECT_EQ(q.Duration(1, std::numeric_limits<uint64_t>::max()).count(), kMax);
}

TEST(TimeCode, PrintsBothForms) {
  EXPECT_EQ((TimeCode{25, 40}).String(), "SMPTE25 40 subframes");
  // A rate of 29 stands for 30 drop-frame and is printed that way, so the text shows a different
  // number from the field.
  EXPECT_EQ((TimeCode{29, 40}).String(), "SMPTE30DropFrame 40 subframes");
  EXPECT_EQ((TimeCode{30, 80}).String(), "SMPTE30 80 subframes");
  // Through TimeFormat the text comes from whichever kind of division it holds.
  EXPECT_EQ(TimeFormat(TimeCode{24, 4}).String(), "SMPTE24 4 subframes");
  EXPECT_EQ(TimeFormat(MetricTicks(96)).String(), "96 MetricTicks");
}

TEST(TimeCode, TicksAreFramesAndSubframes) {
  struct Case {
    TimeCode code;
    int64_t ticks;
    int64_t micros;
  };
  // Time is ticks divided by frames per second times subframes: 96 ticks at 24 x 4 make one
  // second. With a rate of 29 the true frame rate is used, so 3000 ticks of 100 subframes are 30
  // frames, which last 1.001 seconds. Negative ticks and zero subframes both give 0, the latter
  // without dividing by zero.
  const Case cases[] = {
      {{25, 40}, 1000, 1'000'000},     // 1000 ticks per second
      {{25, 40}, 1, 1000},             //
      {{24, 4}, 96, 1'000'000},        //
      {{30, 80}, 1, 416},              // 416.67 rounds toward zero
      {{29, 100}, 3000, 1'001'000},    // 30 drop-frame: 30000/1001 frames per second
      {{25, 40}, 0, 0},                //
      {{25, 40}, -5, 0},               //
      {{1, 1}, kMax, kMax},            // saturates
      {{29, 1}, kMax / 2, kMax},       //
      {{25, 0}, 1000, 0},              // no subframes: no time (refused on reading)
      {{128, 255}, 32640, 1'000'000},  // the largest division
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.String() + " at " + std::to_string(c.ticks));
    EXPECT_EQ(c.code.MicroSeconds(TickCount(c.ticks)), microseconds(c.micros));
  }
}

TEST(TempoChanges, TempoChangeAtFindsTheLastAtOrBefore) {
  // Already in tick order, as the lookup needs; Map does not sort. The two entries at 480 differ
  // in tempo, so the pointer checks show which of them is found.
  const TempoChanges m = Map({At(0, 0, 100), At(480, 0, 90), At(480, 0, 80), At(960, 0, 70)});
  EXPECT_EQ(m.TempoChangeAt(TickCount(-1)), nullptr);
  EXPECT_EQ(m.TempoChangeAt(TickCount(0)), &m[0]);
  EXPECT_EQ(m.TempoChangeAt(TickCount(479)), &m[0]);
  EXPECT_EQ(m.TempoChangeAt(TickCount(480)), &m[2]);  // the last of equal ticks
  EXPECT_EQ(m.TempoChangeAt(TickCount(959)), &m[2]);
  EXPECT_EQ(m.TempoChangeAt(TickCount(kMax)), &m[3]);
  EXPECT_EQ(m.TempoAt(TickCount(100)), 100.0);
  // With no change at or before the position, the tempo is the default 120, whether the map is
  // empty or its first change lies further on.
  EXPECT_EQ(TempoChanges().TempoAt(TickCount(100)), 120.0);
  EXPECT_EQ(Map({At(10, 0, 60)}).TempoAt(TickCount(9)), 120.0);
}

TEST(TempoChanges, SortingIsStableSoTheLastReadGoverns) {
  // 60 is given before 90 at the same tick and must stay before it, since the lookup takes the
  // last of equal ticks. An unstable sort could swap them and change the tempo from there on.
  TempoChanges m = Map({At(960, 0, 60), At(0, 0, 100), At(960, 0, 90), At(480, 0, 0)});
  SortTempoChanges(m);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0], (At(0, 0, 100)));
  // A Set Tempo without data keeps the tempo in force before it.
  EXPECT_EQ(m[1], (At(480, 0, 100)));
  EXPECT_EQ(m[2], (At(960, 0, 60)));
  EXPECT_EQ(m[3], (At(960, 0, 90)));
  EXPECT_EQ(m.TempoAt(TickCount(960)), 90.0);

  // Nothing precedes this empty change, so it takes the default tempo.
  TempoChanges first = Map({At(0, 0, 0)});
  SortTempoChanges(first);
  EXPECT_EQ(first[0].BPM, 120.0);
}

TEST(TimeAt, WithoutTempoEventsEverythingIs120) {
  const TempoChanges none;
  EXPECT_EQ(TimeAt(none, MetricTicks(480), TickCount(0)), microseconds(0));
  EXPECT_EQ(TimeAt(none, MetricTicks(480), TickCount(480)), microseconds(500'000));
  EXPECT_EQ(TimeAt(none, MetricTicks(96), TickCount(1)), microseconds(5'208));
  EXPECT_EQ(TimeAt(none, MetricTicks(96), TickCount(2)), microseconds(10'416));
  // Time is computed from the whole span and then cut to microseconds. Adding three ticks already
  // cut to 5,208 would give 15,624, one too few.
  EXPECT_EQ(TimeAt(none, MetricTicks(96), TickCount(3)), microseconds(15'625));
  EXPECT_EQ(TimeAt(none, MetricTicks(480), TickCount(-480)), microseconds(0));
}

TEST(TimeAt, FollowsTheTempoMap) {
  // Resolution 480, BPM 60 from tick 960.
  const TempoChanges m = Finished({At(960, 0, 60)});
  // 960 ticks are two quarter notes, still at the default 120 BPM because the first change lies at
  // their end.
  EXPECT_EQ(m[0].AbsTimeMicroSec, microseconds(1'000'000));
  EXPECT_EQ(TimeAt(m, MetricTicks(480), TickCount(480)), microseconds(500'000));
  EXPECT_EQ(TimeAt(m, MetricTicks(480), TickCount(960)),
            microseconds(1'000'000));  // the change's own time
  EXPECT_EQ(TimeAt(m, MetricTicks(480), TickCount(1440)), microseconds(2'000'000));

  // A change at tick 0 governs from the start; equal ticks share their time.
  const TempoChanges z = Finished({At(0, 0, 60), At(480, 0, 240), At(480, 0, 30), At(960, 0, 120)});
  EXPECT_EQ(z[0].AbsTimeMicroSec, microseconds(0));
  // Both changes at 480 get the same time. The one at 240 BPM governs a span of zero ticks and so
  // adds nothing; the next stretch runs at 30 BPM.
  EXPECT_EQ(z[1].AbsTimeMicroSec, microseconds(1'000'000));
  EXPECT_EQ(z[2].AbsTimeMicroSec, microseconds(1'000'000));
  EXPECT_EQ(z[3].AbsTimeMicroSec, microseconds(3'000'000));  // 480 ticks at 30 BPM
  EXPECT_EQ(TimeAt(z, MetricTicks(480), TickCount(0)), microseconds(0));
  // 240 ticks past the last change, half a quarter note at 120 BPM, add 250,000 to its 3,000,000.
  EXPECT_EQ(TimeAt(z, MetricTicks(480), TickCount(1200)), microseconds(3'250'000));
}

TEST(TimeAt, EmptySetTempoKeepsTheTempoInForce) {
  const TempoChanges m = Finished({At(0, 0, 60), At(480, 0, 0)});
  // Two quarter notes at 60 BPM. Had the empty change at 480 gone back to the default 120, the
  // result would be 1,500,000.
  EXPECT_EQ(TimeAt(m, MetricTicks(480), TickCount(960)), microseconds(2'000'000));
}

TEST(TimeAt, InfiniteTempoStopsTimeAtTheChange) {
  // The 480 ticks before the change still run at 120 BPM and give 500,000; after it, ticks take no
  // time and the clock stands still.
  const TempoChanges m = Finished({At(480, 0, INFINITY)});
  EXPECT_EQ(TimeAt(m, MetricTicks(480), TickCount(480)), microseconds(500'000));
  EXPECT_EQ(TimeAt(m, MetricTicks(480), TickCount(1'000'000)), microseconds(500'000));
}

TEST(TimeAt, TimeCodeIgnoresTempo) {
  const TimeFormat f = TimeCode{25, 40};
  // 25 x 40 is 1000 ticks per second, so tick 500 lies at half a second. The change at 60 BPM is
  // kept in the map but plays no part in the times.
  const TempoChanges m = Finished({At(500, 0, 60)}, f);
  EXPECT_EQ(m[0].AbsTimeMicroSec, microseconds(500'000));
  EXPECT_EQ(TimeAt(m, f, TickCount(2000)), microseconds(2'000'000));
}

TEST(TimeAt, HugePositionsSaturateAndNeverDecrease) {
  // At resolution 1 and 0.001 BPM a tick lasts 60,000 seconds, so 2^40 ticks already pass the
  // nanosecond range. The second change, close to the largest tick, makes its stored time a
  // saturated one that later additions start from.
  const TempoChanges m = Finished({At(1, 0, 0.001), At(kMax - 1, 0, 120)});
  microseconds previous{0};
  // Positions rise from the first change up to both sides of the second one, where a wrapped sum
  // would show as a step back.
  for (int64_t t : {int64_t{1}, int64_t{2}, int64_t{1} << 40, kMax - 2, kMax - 1, kMax}) {
    const microseconds now = TimeAt(m, MetricTicks(1), TickCount(t));
    EXPECT_GE(now, previous) << t;
    previous = now;
  }
  // Times stuck at 0 would pass the loop above, so the final one must also be large.
  EXPECT_GT(previous, microseconds(9'000'000'000'000'000));  // 2^63 ns, in microseconds
}

TEST(TimeSweep, MatchesTimeAtForAnyOrderOfPositions) {
  // The fixed seed repeats the same maps on each run, so a reported round and tick can be
  // reproduced.
  std::mt19937_64 gen(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<TempoChange> entries;
    // May be 0, which covers the empty map.
    const int n = static_cast<int>(gen() % 40);
    for (int i = 0; i < n; ++i) {
      // About one entry in seven is a Set Tempo without data; the others run from 20 to 319 BPM.
      const double bpm = (gen() % 7 == 0) ? 0.0 : 20.0 + static_cast<double>(gen() % 300);
      entries.push_back(At(static_cast<int64_t>(gen() % 5000), 0, bpm));
    }
    // Ranges from 0 to 999, so the stored 0 that acts as 960 can come up as well.
    const TimeFormat f = MetricTicks(static_cast<uint16_t>(gen() % 1000));
    const TempoChanges m = Finished(entries, f);
    TimeSweep sweep(m, f);
    microseconds previous{0};
    // Steps run from 0 to 49, so the same tick can be asked for twice in a row, and the end at
    // 6000 lies beyond the last possible change at 4999.
    for (int64_t t = 0; t < 6000; t += static_cast<int64_t>(gen() % 50)) {
      const microseconds expected = TimeAt(m, f, TickCount(t));
      ASSERT_EQ(sweep.At(TickCount(t)), expected) << "round " << round << " tick " << t;
      ASSERT_GE(expected, previous);
      previous = expected;
    }
    // The same sweep now has to go backwards from near 6000, then forwards again, and answer one
    // position twice. Whatever place it remembers between calls must not affect the result.
    for (int64_t t : {int64_t{4000}, int64_t{10}, int64_t{0}, int64_t{2500}, int64_t{2500}}) {
      ASSERT_EQ(sweep.At(TickCount(t)), TimeAt(m, f, TickCount(t))) << "going back to " << t;
    }
  }
}

}  // namespace
}  // namespace midilib::smf
