/*
 * Checks how Timeline turns a list of deltas into absolute times and looks them up both ways, from
 * index to time and from time to index. One long list with a chord and a negative delta supplies
 * the edges for the first test. The other two cover lists without events and a sum too large for
 * nanoseconds.
 */
#include "play/timeline.h"

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using tembro::load::PlaybackEvent;
using tembro::play::Timeline;

// 3000 events: event 0 at 0, then one every 1 ms, except that events 1020
// to 1030 share the time of event 1020 (a chord across the first mark), and
// event 2000 has a negative delta (counted as 0).
Timeline Make() {
  auto list = std::make_shared<std::vector<PlaybackEvent>>();
  for (int i = 0; i < 3000; ++i) {
    milliseconds d(i == 0 ? 0 : 1);
    if (i > 1020 && i <= 1030) d = milliseconds(0);
    if (i == 2000) d = milliseconds(-7);
    list->push_back(
        {d, midilib::Message{static_cast<uint8_t>(0x90 | (i % 3 == 0 ? 9 : 2)), 60, 1}});
  }
  return Timeline(list);
}

TEST(Timeline, TimesAndPlaces) {
  const Timeline t = Make();
  EXPECT_EQ(t.Size(), 3000u);
  // Of the 2999 deltas after event 0, ten in the chord and the negative one add nothing: 2999 - 11
  // = 2988.
  EXPECT_EQ(t.Total(), milliseconds(2988));
  // Bit n stands for the status byte's low nibble n; the list holds only 0x99 and 0x92.
  EXPECT_EQ(t.Channels(), (1u << 9) | (1u << 2));
  const struct {
    size_t index;
    // An index at or past the size gives the total, not an error.
    milliseconds time;
  } times[] = {{0, milliseconds(0)},       {1, milliseconds(1)},       {1020, milliseconds(1020)},
               {1024, milliseconds(1020)}, {1030, milliseconds(1020)}, {1031, milliseconds(1021)},
               {1999, milliseconds(1989)}, {2000, milliseconds(1989)}, {2999, milliseconds(2988)},
               {3000, milliseconds(2988)}, {99999, milliseconds(2988)}};
  for (const auto& c : times) EXPECT_EQ(t.TimeOf(c.index), c.time) << c.index;

  const struct {
    nanoseconds at;
    // The first event due at or after the time: 1020 ms finds the chord's first note, 1 ns later
    // skips the whole chord to 1031, and past the last event the answer is the size.
    size_t index;
  } places[] = {{nanoseconds(-1), 0},       {nanoseconds(0), 0},
                {nanoseconds(1), 1},        {milliseconds(1), 1},
                {milliseconds(1020), 1020}, {milliseconds(1020) + nanoseconds(1), 1031},
                {milliseconds(1989), 1999}, {milliseconds(1990), 2001},
                {milliseconds(2988), 2999}, {milliseconds(2988) + nanoseconds(1), 3000}};
  for (const auto& c : places) EXPECT_EQ(t.IndexAt(c.at), c.index) << c.at.count();
}

TEST(Timeline, EmptyAndAbsentLists) {
  for (const Timeline& t :
       {Timeline(nullptr), Timeline(std::make_shared<std::vector<PlaybackEvent>>())}) {
    EXPECT_EQ(t.Size(), 0u);
    EXPECT_EQ(t.Total(), nanoseconds(0));
    EXPECT_EQ(t.TimeOf(0), nanoseconds(0));
    EXPECT_EQ(t.IndexAt(nanoseconds(0)), 0u);
    EXPECT_EQ(t.Channels(), 0u);
  }
}

TEST(Timeline, TimesSaturateInsteadOfWrapping) {
  auto list = std::make_shared<std::vector<PlaybackEvent>>(
      std::vector<PlaybackEvent>{{nanoseconds::max(), midilib::Message{0x90, 60, 1}},
                                 {nanoseconds::max(), midilib::Message{0x80, 60, 0}}});
  const Timeline t(list);
  // Adding the second delta would overflow the signed count, so the time must stay at the maximum.
  EXPECT_EQ(t.TimeOf(1), nanoseconds::max());
  EXPECT_EQ(t.Total(), nanoseconds::max());
  // Both events share the maximum time, and the earlier index wins.
  EXPECT_EQ(t.IndexAt(nanoseconds::max()), 0u);
}

}  // namespace
