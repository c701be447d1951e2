#include "load/channel_timeline.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tembro::load {
namespace {

using std::chrono::milliseconds;
using Time = ChannelTimeline::Time;

// A playback list from (time from the start in ms, message) pairs, in order.
std::vector<PlaybackEvent> At(std::initializer_list<std::pair<int, midilib::Message>> events) {
  std::vector<PlaybackEvent> out;
  int last = 0;
  for (const auto& [ms, msg] : events) {
    out.push_back({milliseconds(ms - last), msg});
    last = ms;
  }
  return out;
}

TEST(ChannelTimeline, EmptyListKnowsNothing) {
  const ChannelTimeline t{std::vector<PlaybackEvent>{}};
  for (uint8_t ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(t.VoiceAt(ch, milliseconds(0)), Voice{});
    EXPECT_EQ(t.VoiceAt(ch, milliseconds(5000)), Voice{});
    EXPECT_EQ(t.LoudestBetween(ch, Time::min(), Time::max()), 0);
  }
}

// Channel 1: violin at 0, bank 8 selected at 1 s (alone: nothing changes),
// cello at 2 s (in bank 8), bank 1/3 then flute at 3 s. Channel 3: a note at
// 500 ms before its first program change at 1 s. Channel 4: used only from
// 4 s, with organ.
const std::vector<PlaybackEvent> kSong = At({{0, {0xC0, 40}},
                                             {0, {0x90, 60, 100}},
                                             {500, {0x92, 60, 30}},
                                             {1000, {0xB0, 0, 8}},
                                             {1000, {0xC2, 24}},
                                             {2000, {0xC0, 42}},
                                             {3000, {0xB0, 0, 1}},
                                             {3000, {0xB0, 32, 3}},
                                             {3000, {0xC0, 73}},
                                             {4000, {0xC3, 19}},
                                             {4000, {0x93, 50, 90}}});

TEST(ChannelTimeline, VoiceAtBeforeAtAndAfterChanges) {
  const ChannelTimeline t(kSong);
  const struct {
    const char* what;
    uint8_t channel;
    int ms;
    Voice voice;
  } cases[] = {
      {"first change, at its time", 0, 0, {40, 0, 0}},
      {"bank select alone changes nothing", 0, 1500, {40, 0, 0}},
      {"just before the second change", 0, 1999, {40, 0, 0}},
      {"the second change takes the bank then selected", 0, 2000, {42, 8, 0}},
      {"MSB and LSB together", 0, 3000, {73, 1, 3}},
      {"long after the last change", 0, 60000, {73, 1, 3}},
      {"sounded before its first change: the default", 2, 600, {0, 0, 0}},
      {"then its change", 2, 1000, {24, 0, 0}},
      {"used only later: its first voice before it sounds", 3, 0, {19, 0, 0}},
      {"a channel never used", 5, 1000, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.VoiceAt(c.channel, milliseconds(c.ms)), c.voice) << c.what;
  }
  EXPECT_EQ(t.ChangeCount(0), 3u);
  EXPECT_EQ(t.NoteCount(0), 1u);
}

TEST(ChannelTimeline, LoudestNoteOnInAHalfOpenStretch) {
  const ChannelTimeline t(At({{0, {0x90, 60, 100}},
                              {100, {0x90, 62, 40}},
                              {100, {0x90, 64, 120}},
                              {150, {0x90, 60, 0}},  // a note's end, not a note
                              {150, {0x80, 62, 127}},
                              {200, {0x99, 36, 127}}}));
  const struct {
    int after, upTo;
    uint8_t channel, loudest;
  } cases[] = {
      {-1, 0, 0, 100},    // a note at the start counts once the place is at it
      {0, 99, 0, 0},      // the note at 0 is not after 0
      {0, 100, 0, 120},   // two notes at one time: the louder
      {100, 149, 0, 0},   // note ends do not light
      {100, 1000, 0, 0},  // ...nor Note Offs with a velocity
      {100, 1000, 9, 127}, {200, 300, 9, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.LoudestBetween(c.channel, milliseconds(c.after), milliseconds(c.upTo)), c.loudest)
        << "channel " << int(c.channel) << " (" << c.after << ", " << c.upTo << "]";
  }
}

}  // namespace
}  // namespace tembro::load
