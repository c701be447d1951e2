/*
 * Checks the functions that build channel messages against the exact bytes expected, then reads
 * values back through the matching getters. Two ways of treating out-of-range input are pinned
 * down: NoteOff clamps to the nearest limit, while the other builders tested here drop the upper
 * bits.
 */
#include "midilib/builders.h"

#include <gtest/gtest.h>

#include <vector>

namespace midilib {
namespace {

// Channel 20 becomes 15 and key 200 becomes 127; masking would give channel 4 and key 72 instead.
TEST(Builders, NoteOffClampsChannelAndKey) {
  struct Case {
    uint8_t channel, key;
    Message want;
  };
  const std::vector<Case> cases = {
      {0, 60, {0x80, 0x3C, 0x00}},   {20, 200, {0x8F, 0x7F, 0x00}}, {15, 127, {0x8F, 0x7F, 0x00}},
      {16, 128, {0x8F, 0x7F, 0x00}}, {9, 0, {0x89, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const Message m = NoteOff(c.channel, c.key);
    EXPECT_EQ(m, c.want) << int{c.channel} << " " << int{c.key} << ": " << m.String();
    EXPECT_TRUE(m.GetNoteEnd());
  }
}

TEST(Builders, EachBuildsItsMessageAndTheMatchingGetterReadsItBack) {
  struct Case {
    const char* label;
    Message got, want;
  };
  // A bend is split into seven low bits, sent first, and seven high bits: 8192 gives 00 40, and
  // 0x0081 gives 01 01.
  const std::vector<Case> cases = {
      {"note on", NoteOn(3, 60, 100), {0x93, 0x3C, 0x64}},
      {"note on, velocity 0", NoteOn(15, 127, 0), {0x9F, 0x7F, 0x00}},
      {"control change", ControlChange(0, 64, 127), {0xB0, 0x40, 0x7F}},
      {"program change", ProgramChange(7, 5), {0xC7, 0x05}},
      {"channel pressure", AfterTouch(9, 0x40), {0xD9, 0x40}},
      {"pitch bend centre", PitchBend(1, 8192), {0xE1, 0x00, 0x40}},
      {"pitch bend top", PitchBend(14, 16383), {0xEE, 0x7F, 0x7F}},
      {"pitch bend low bits", PitchBend(2, 0x0081), {0xE2, 0x01, 0x01}},
      // Out-of-range values lose their upper bits instead of changing the
      // status byte or making a data byte look like a status.
      {"channel masked", ControlChange(0x13, 7, 100), {0xB3, 0x07, 0x64}},
      {"data masked", NoteOn(0, 0x80, 0xFF), {0x90, 0x00, 0x7F}},
      {"bend above 14 bits", PitchBend(0, 0xFFFF), {0xE0, 0x7F, 0x7F}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.label << ": " << c.got.String();

  uint8_t ch = 0, a = 0, b = 0;
  ASSERT_TRUE(NoteOn(4, 61, 90).GetNoteStart(&ch, &a, &b));
  // The bytes are widened to int so that a failure prints numbers, not characters.
  EXPECT_EQ((std::vector<int>{ch, a, b}), (std::vector<int>{4, 61, 90}));
  ASSERT_TRUE(ControlChange(5, 121, 0).GetControlChange(&ch, &a, &b));
  EXPECT_EQ((std::vector<int>{ch, a, b}), (std::vector<int>{5, 121, 0}));
  ASSERT_TRUE(ProgramChange(6, 12).GetProgramChange(&ch, &a));
  EXPECT_EQ((std::vector<int>{ch, a}), (std::vector<int>{6, 12}));
  ASSERT_TRUE(AfterTouch(8, 33).GetAfterTouch(&ch, &a));
  EXPECT_EQ((std::vector<int>{ch, a}), (std::vector<int>{8, 33}));
  int16_t relative = 0;
  uint16_t absolute = 0;
  ASSERT_TRUE(PitchBend(11, 1000).GetPitchBend(&ch, &relative, &absolute));
  // The relative value is measured from the centre, 8192, so 1000 reads as -7192.
  EXPECT_EQ((std::vector<int>{ch, relative, absolute}), (std::vector<int>{11, 1000 - 8192, 1000}));
}

}  // namespace
}  // namespace midilib
