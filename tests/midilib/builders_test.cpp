#include "midilib/builders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "midilib/scripted_source.h"

namespace midilib {
namespace {

using Script = std::vector<midilib::testing::ScriptedSource::Step>;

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

TEST(Builders, ChannelMessagesAreNotMasked) {
  EXPECT_EQ(channelMessage2(3, 0x9, 0x3C, 0x64), (Message{0x93, 0x3C, 0x64}));
  EXPECT_EQ(channelMessage2(0, 0xB, 0x80, 0xFF), (Message{0xB0, 0x80, 0xFF}));
  EXPECT_EQ(channelMessage1(7, 0xC, 0x05), (Message{0xC7, 0x05}));
  static_assert(getCompleteStatus(0x0E, 0xE) == 0xEE);
}

TEST(ReadChannelMessage, ReadsTheSecondDataByteWhereOneIsDue) {
  const platform::Error custom = platform::Error::New("bad sector");
  struct Case {
    const char* label;
    uint8_t status, data1;
    Script script;
    Message want;  // empty when an error is due
    platform::Error err;
    size_t reads;
  };
  const std::vector<Case> cases = {
      {"program change reads nothing", 0xC2, 0x05, {}, {0xC2, 0x05}, {}, 0},
      {"channel pressure reads nothing", 0xD7, 0x40, {}, {0xD7, 0x40}, {}, 0},
      {"note on", 0x93, 0x3C, {{{0x64}, {}}}, {0x93, 0x3C, 0x64}, {}, 1},
      {"byte delivered with EOF",
       0xB0,
       0x07,
       {{{0x7F}, platform::ErrEOF()}},
       {0xB0, 0x07, 0x7F},
       {},
       1},
      {"short read without error gives 0", 0xE1, 0x00, {{{}, {}}}, {0xE1, 0x00, 0x00}, {}, 1},
      {"exhausted source", 0x93, 0x3C, {}, {}, platform::ErrEOF(), 1},
      {"source error passed on unchanged", 0xA0, 0x3C, {{{}, custom}}, {}, custom, 1},
  };
  for (const Case& c : cases) {
    midilib::testing::ScriptedSource src(c.script);
    auto got = ReadChannelMessage(c.status, c.data1, src);
    if (c.err) {
      EXPECT_FALSE(got.has_value()) << c.label;
      EXPECT_TRUE(got.error().SameAs(c.err)) << c.label << ": " << got.error().Text();
    } else {
      ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.label << ": " << got->String();
    }
    EXPECT_EQ(src.Asked(), std::vector<size_t>(c.reads, 1)) << c.label;
  }
}

}  // namespace
}  // namespace midilib
