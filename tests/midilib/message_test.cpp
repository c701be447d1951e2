/*
 * These tests fix how a wire message is read: which byte shapes each accessor accepts, which
 * values it delivers, how the message prints and how it is classified. Accessors return whether
 * they accept the message and write through their pointers only then; left without pointers, they
 * serve as plain shape checks. Most tests walk a table of byte sequences and put the message text
 * into the failure output.
 */
#include "midilib/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace midilib {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// The names of the accessors that accept `m`, each called without outputs.
std::vector<std::string> Accepting(const Message& m) {
  std::vector<std::string> out;
  if (m.GetNoteOn()) out.push_back("NoteOn");
  if (m.GetNoteStart()) out.push_back("NoteStart");
  if (m.GetNoteOff()) out.push_back("NoteOff");
  if (m.GetNoteEnd()) out.push_back("NoteEnd");
  if (m.GetChannel()) out.push_back("Channel");
  if (m.GetPolyAfterTouch()) out.push_back("PolyAfterTouch");
  if (m.GetAfterTouch()) out.push_back("AfterTouch");
  if (m.GetProgramChange()) out.push_back("ProgramChange");
  if (m.GetPitchBend()) out.push_back("PitchBend");
  if (m.GetControlChange()) out.push_back("ControlChange");
  if (m.GetMTC()) out.push_back("MTC");
  if (m.GetSongSelect()) out.push_back("SongSelect");
  if (m.GetSPP()) out.push_back("SPP");
  if (m.GetSysEx()) out.push_back("SysEx");
  return out;
}

// Each row lists the complete set of accepting accessors, so one that accepts too much fails as
// well. GetChannel needs only a channel status byte, while note, controller and pitch bend
// accessors want exactly three bytes. Program change and aftertouch take two or three. SysEx needs
// F0, at least one data byte and a closing F7. A NoteOn with velocity 0 counts as NoteEnd and not
// as NoteStart.
TEST(MessageAccessors, AcceptExactShapesOnly) {
  struct Case {
    Message m;
    std::vector<std::string> accepting;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{0x90, 0x3C, 0x64}, {"NoteOn", "NoteStart", "Channel"}},
      {{0x90, 0x3C, 0x00}, {"NoteOn", "NoteEnd", "Channel"}},
      {{0x90, 0x3C}, {"Channel"}},
      {{0x90, 0x3C, 0x64, 0x00}, {"Channel"}},
      {{0x80, 0x3C, 0x40}, {"NoteOff", "NoteEnd", "Channel"}},
      {{0x80, 0x3C, 0x00}, {"NoteOff", "NoteEnd", "Channel"}},
      {{0x80, 0x3C}, {"Channel"}},
      {{0xA0, 0x3C, 0x10}, {"PolyAfterTouch", "Channel"}},
      {{0xA0, 0x3C}, {"Channel"}},
      {{0xD0}, {"Channel"}},
      {{0xD0, 0x10}, {"AfterTouch", "Channel"}},
      {{0xD0, 0x10, 0x00}, {"AfterTouch", "Channel"}},
      {{0xD0, 0x10, 0x00, 0x00}, {"Channel"}},
      {{0xC5, 0x07}, {"ProgramChange", "Channel"}},
      {{0xC5, 0x07, 0x00}, {"ProgramChange", "Channel"}},
      {{0xC5}, {"Channel"}},
      {{0xE3, 0x7F, 0x7F}, {"PitchBend", "Channel"}},
      {{0xE3, 0x7F}, {"Channel"}},
      {{0xB0, 0x07, 0x64}, {"ControlChange", "Channel"}},
      {{0xB0, 0x07}, {"Channel"}},
      {{0xF1, 0x10}, {"MTC"}},
      {{0xF1}, {}},
      {{0xF1, 0x10, 0x00}, {}},
      {{0xF3, 0x05}, {"SongSelect"}},
      {{0xF3, 0x05, 0x00}, {}},
      {{0xF2, 0x10, 0x20}, {"SPP"}},
      {{0xF2, 0x10}, {}},
      {{0xF0, 0x7E, 0x01, 0xF7}, {"SysEx"}},
      {{0xF0, 0x01, 0xF7}, {"SysEx"}},
      {{0xF0, 0xF7}, {}},
      {{0xF7, 0x01, 0xF7}, {}},
      {{0xF0, 0x01, 0x02}, {}},
      {{0xF8}, {}},
      {{0xFF}, {}},
      {{0x45, 0x01, 0x02}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Accepting(c.m), UnorderedElementsAreArray(c.accepting)) << c.m.String();
  }
}

TEST(MessageAccessors, ValuesAreMaskedAndChannelsTaken) {
  uint8_t ch = 0, a = 0, b = 0;
  // The low four bits of the status give the channel and data bytes lose their top bit: 0x9A is
  // channel 10, 0xBC & 0x7F is 60 and 0xE4 & 0x7F is 100.
  ASSERT_TRUE((Message{0x9A, 0xBC, 0xE4}).GetNoteOn(&ch, &a, &b));
  EXPECT_EQ(ch, 10);
  EXPECT_EQ(a, 60);
  EXPECT_EQ(b, 100);

  ASSERT_TRUE((Message{0xC5, 0x07, 0x00}).GetProgramChange(&ch, &a));
  EXPECT_EQ(ch, 5);
  EXPECT_EQ(a, 7);

  ASSERT_TRUE((Message{0x90, 0x3C, 0x00}).GetNoteEnd(&ch, &a));
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(a, 60);

  // Two bytes are no complete note, but the channel comes from the status byte alone.
  ASSERT_TRUE((Message{0x9F, 0x3C}).GetChannel(&ch));
  EXPECT_EQ(ch, 15);

  struct Bend {
    Message m;
    uint8_t channel;
    int16_t relative;
    uint16_t absolute;
  };
  // The first data byte is the low half. The absolute value is low + high * 128 and the relative
  // one is that minus 8192, so 0x01, 0x00 gives 1 and -8191, while 0x00, 0x40 is the centre at
  // 8192 and 0.
  const std::vector<Bend> bends = {
      {{0xE3, 0x7F, 0x7F}, 3, 8191, 16383},
      {{0xE3, 0x00, 0x00}, 3, -8192, 0},
      {{0xE0, 0x00, 0x40}, 0, 0, 8192},
      {{0xE0, 0xFF, 0xFF}, 0, 8191, 16383},  // data bytes masked
      {{0xEF, 0x01, 0x00}, 15, -8191, 1},
  };
  for (const Bend& c : bends) {
    int16_t rel = 0;
    uint16_t abs = 0;
    ASSERT_TRUE(c.m.GetPitchBend(&ch, &rel, &abs)) << c.m.String();
    EXPECT_EQ(ch, c.channel);
    EXPECT_EQ(rel, c.relative);
    EXPECT_EQ(abs, c.absolute);
  }

  uint16_t pos = 0;
  // 0xA0 is masked to 0x20, so the position is 32 * 128 + 16 = 4112.
  ASSERT_TRUE((Message{0xF2, 0x10, 0xA0}).GetSPP(&pos));
  EXPECT_EQ(pos, 0x20 * 128 + 0x10);

  const Message sysex{0xF0, 0x7E, 0x81, 0xF7};
  std::span<const uint8_t> view;
  // The view leaves out the framing F0 and F7. It points into `sysex`, so the message has to
  // outlive it.
  ASSERT_TRUE(sysex.GetSysEx(&view));
  EXPECT_THAT(view, ElementsAre(0x7E, 0x81));  // the view is not masked
  EXPECT_EQ(view.data(), sysex.data() + 1);    // a view into the message, not a copy
}

TEST(MessageAccessors, OutputsUntouchedWhenNotAccepted) {
  const Message pc{0xC5, 0x07};
  // 0xAA is larger than any channel or 7-bit data value, so a stray write of a decoded value would
  // show.
  uint8_t ch = 0xAA, a = 0xAA, b = 0xAA;
  EXPECT_FALSE(pc.GetNoteOn(&ch, &a, &b));
  EXPECT_FALSE(pc.GetControlChange(&ch, &a, &b));
  // A NoteOn with velocity 0x40 starts a note, so neither NoteEnd nor NoteOff may take it.
  EXPECT_FALSE((Message{0x90, 0x3C, 0x40}).GetNoteEnd(&ch, &a));
  EXPECT_FALSE((Message{0x90, 0x3C, 0x40}).GetNoteOff(&ch, &a, &b));
  EXPECT_EQ(ch, 0xAA);
  EXPECT_EQ(a, 0xAA);
  EXPECT_EQ(b, 0xAA);
  std::span<const uint8_t> view;
  const Message f7{0xF7, 0x01, 0xF7};
  EXPECT_FALSE(f7.GetSysEx(&view));
  EXPECT_TRUE(view.empty());
}

TEST(MessageString, Texts) {
  struct Case {
    Message m;
    const char* text;
  };
  // Fields are printed only when the matching accessor accepts the bytes; otherwise the bare type
  // name remains, as for the two-byte NoteOn or a SysEx starting with F7. NoteOff leaves out a
  // velocity of 0, but NoteOn prints it. Pitch bend shows the relative value first and the
  // absolute one in brackets.
  const std::vector<Case> cases = {
      {{}, "UnknownType"},
      {{0x90, 0x3C, 0x64}, "NoteOn channel: 0 key: 60 velocity: 100"},
      {{0x90, 0x3C, 0x00}, "NoteOn channel: 0 key: 60 velocity: 0"},
      {{0x90, 0x3C}, "NoteOn"},
      {{0x81, 0x3C, 0x00}, "NoteOff channel: 1 key: 60"},
      {{0x80, 0x3C, 0x40}, "NoteOff channel: 0 key: 60 velocity: 64"},
      {{0xA2, 0x3C, 0x10}, "PolyAfterTouch channel: 2 key: 60 pressure: 16"},
      {{0xD3, 0x40}, "AfterTouch channel: 3 pressure: 64"},
      {{0xBF, 0x07, 0x64}, "ControlChange channel: 15 controller: 7 value: 100"},
      {{0xC5, 0x07, 0x00}, "ProgramChange channel: 5 program: 7"},
      {{0xE0, 0x00, 0x40}, "PitchBend channel: 0 pitch: 0 (8192)"},
      {{0xE3, 0x00, 0x00}, "PitchBend channel: 3 pitch: -8192 (0)"},
      {{0xE3, 0x7F, 0x7F}, "PitchBend channel: 3 pitch: 8191 (16383)"},
      {{0xF1, 0x23}, "MTC mtc: 35"},
      {{0xF2, 0x10, 0x20}, "SPP spp: 4112"},
      {{0xF3, 0x05}, "SongSelect song: 5"},
      {{0xF6}, "Tune"},
      {{0xF0, 0x7E, 0x01, 0xF7}, "SysExType data: 7E 01"},
      {{0xF0, 0x0A, 0xFF, 0xF7}, "SysExType data: 0A FF"},
      {{0xF7, 0x01, 0xF7}, "SysExType"},
      {{0xF8}, "TimingClock"},
      {{0xFF}, "Reset"},
      {{0xFD}, "UnknownType"},
      {{0xF4}, "UnknownType"},
      {{0x45}, "UnknownType"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.m.String(), c.text);
    // The fmt formatter has to agree with String().
    EXPECT_EQ(fmt::format("{}", c.m), c.text);
  }
}

TEST(MessageType, ClassificationOnTheMessage) {
  const Message clock{0xF8};
  EXPECT_EQ(clock.Type(), Type::TimingClock);
  EXPECT_TRUE(clock.Is(Type::RealTimeType));
  EXPECT_FALSE(clock.Is(Type::ChannelType));
  // One match in the list is enough, and it may be a category instead of the exact type. An empty
  // list matches nothing.
  EXPECT_TRUE(clock.IsOneOf({Type::NoteOn, Type::RealTimeType}));
  EXPECT_FALSE(clock.IsOneOf({}));
  EXPECT_TRUE((Message{}).Is(Type::UnknownType));
  EXPECT_FALSE((Message{}).Is(Type::ChannelType));

  // Channel and real-time messages count as playable; system exclusive, empty and undefined ones
  // do not.
  EXPECT_TRUE((Message{0x90, 0x3C, 0x40}).IsPlayable());
  EXPECT_TRUE(clock.IsPlayable());
  EXPECT_FALSE((Message{0xF0, 0x01, 0xF7}).IsPlayable());
  EXPECT_FALSE((Message{}).IsPlayable());
  EXPECT_FALSE((Message{0xF4}).IsPlayable());
}

}  // namespace
}  // namespace midilib
