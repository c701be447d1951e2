/*
 * These tests cover messages as they occur in a track, where 0xFF opens a meta event instead of
 * being the wire reset. They follow the bytes from construction through classification to the
 * typed accessors and the printed text, including truncated events and wrong lengths. Accessors
 * report acceptance and leave their outputs alone on refusal, which the tables check with preset
 * values. The last test counts heap allocations to show that short messages need none.
 */
#include "midilib/smf/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/counting_allocator.h"

namespace midilib::smf {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

Message M(const Bytes& b) {
  return Message(std::span<const uint8_t>(b));
}

// Failure labels print bytes like "FF 2F 00".
std::string Hex(std::span<const uint8_t> b) {
  return fmt::format("{:02X}", fmt::join(b, " "));
}

TEST(TrackMessage, Classification) {
  struct Case {
    Bytes bytes;
    Type type;
    bool meta;
    bool playable;
  };
  // The first byte alone makes a message a meta event, and the second selects its type. An event
  // can therefore be meta and still have an unknown type, as with 0xFF alone or 0xFF 0x60.
  // Playability also ignores completeness: the two-byte NoteOn still counts as playable.
  const std::vector<Case> cases = {
      {{}, Type::UnknownType, false, false},
      {{0xFF}, Type::UnknownType, true, false},
      {{0xFF, 0x2F, 0x00}, MetaEndOfTrack, true, false},
      {{0xFF, 0x2F}, MetaEndOfTrack, true, false},  // bytes after the second are not looked at
      {{0xFF, 0x60, 0x00}, Type::UnknownType, true, false},
      {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, MetaTempo, true, false},
      {{0xFF, 0x00, 0x02, 0x00, 0x01}, MetaSeqNumber, true, false},
      {{0xFF, 0x7F, 0x00}, MetaSeqData, true, false},
      {{0xFF, 0x08, 0x00}, MetaProgramName, true, false},
      {{0x90, 0x3C, 0x40}, Type::NoteOn, false, true},
      {{0xC0, 0x05}, Type::ProgramChange, false, true},
      {{0x90, 0x3C}, Type::NoteOn, false, true},
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, Type::SysExType, false, false},
      {{0xF7, 0xF8, 0xFA}, Type::SysExType, false, false},
      {{0xF4}, Type::UnknownType, false, false},
  };
  for (const Case& c : cases) {
    const Message m = M(c.bytes);
    EXPECT_EQ(m.Type(), c.type) << Hex(c.bytes);
    EXPECT_EQ(m.IsMeta(), c.meta) << Hex(c.bytes);
    EXPECT_EQ(m.IsPlayable(), c.playable) << Hex(c.bytes);
  }
  // Every meta type byte of the table yields its type, and no other byte does.
  int known = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    const Type t = MetaTypeOf(static_cast<uint8_t>(b));
    if (t == Type::UnknownType) continue;
    ++known;
    EXPECT_TRUE(Is(t, MetaCategory)) << b;
    // A byte without a meaning gives UnknownType; MetaUndefined is never the result of this
    // lookup.
    EXPECT_NE(t, MetaUndefined);
  }
  EXPECT_EQ(known, 18);
}

TEST(TrackMessage, MembershipAndEndOfTrack) {
  const Message eot{0xFF, 0x2F, 0x00};
  EXPECT_TRUE(eot.Is(MetaEndOfTrack));
  EXPECT_TRUE(eot.Is(MetaCategory));
  EXPECT_FALSE(eot.Is(MetaTempo));
  EXPECT_FALSE(eot.Is(Type::Reset));  // 0xFF is never classified as a wire message
  EXPECT_FALSE(eot.IsPlayable());
  // Equality compares the message built by hand with the shared end-of-track message.
  EXPECT_EQ(eot, EndOfTrack());
  EXPECT_THAT(EndOfTrack().Bytes(), ElementsAre(0xFF, 0x2F, 0x00));

  EXPECT_TRUE(eot.IsOneOf({MetaTempo, MetaEndOfTrack}));
  EXPECT_FALSE(eot.IsOneOf({}));
  EXPECT_FALSE(eot.IsOneOf({Type::ChannelType, MetaTempo}));

  const Message empty;
  EXPECT_TRUE(empty.Is(Type::UnknownType));
  EXPECT_FALSE(empty.Is(MetaCategory));
  EXPECT_FALSE(empty.IsOneOf({MetaCategory, Type::ChannelType}));
}

TEST(MetaMessage, Construction) {
  // 200 bytes need a two-byte length. 200 is 1 * 128 + 72, so it is written as 0x81 (1 with the
  // continuation bit) and 0x48.
  Bytes long_data(200);
  std::iota(long_data.begin(), long_data.end(), uint8_t{0});
  struct Case {
    const char* label;
    uint8_t type;
    Bytes data;
    Bytes head;   // the bytes before the data
    bool onHeap;  // more bytes than a message holds inline (15)
  };
  // The head is three bytes while the length fits in one, so 12 data bytes make 15 in total and
  // stay inline, and 13 make 16 and go to the heap. 127 is the largest length that fits in a
  // single byte.
  const std::vector<Case> cases = {
      {"empty data", 0x2F, {}, {0xFF, 0x2F, 0x00}, false},
      {"tempo", 0x51, {0x07, 0xA1, 0x20}, {0xFF, 0x51, 0x03}, false},
      {"largest inline (15 bytes)", 0x01, Bytes(12, 'a'), {0xFF, 0x01, 0x0C}, false},
      {"first on the heap (16 bytes)", 0x01, Bytes(13, 'b'), {0xFF, 0x01, 0x0D}, true},
      {"127 bytes", 0x7F, Bytes(127, 1), {0xFF, 0x7F, 0x7F}, true},
      {"two-byte length", 0x03, long_data, {0xFF, 0x03, 0x81, 0x48}, true},
  };
  for (const Case& c : cases) {
    const Message m = MetaMessage(c.type, c.data);
    Bytes want = c.head;
    want.insert(want.end(), c.data.begin(), c.data.end());
    EXPECT_THAT(m.Bytes(), ElementsAreArray(want)) << c.label;
    // Raw() gives the underlying wire message, which can tell where its bytes are stored.
    EXPECT_EQ(m.Raw().IsHeap(), c.onHeap) << c.label;
  }
}

TEST(MetaMessage, Tempo) {
  struct Case {
    Bytes bytes;
    bool accepted;
    double bpm;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The three data bytes are microseconds per quarter note, high byte first, and the tempo is
  // 60,000,000 divided by them. 0x07A120 is 500,000, which gives 120. A value of zero gives
  // infinity rather than a refusal, and a single byte 0x07 is read as 0x070000, about 130.79 bpm.
  // At least one data byte is required.
  const std::vector<Case> cases = {
      {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, true, 120.0},
      {{0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, true, 60.0},
      {{0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}, true, inf},
      {{0xFF, 0x51, 0x01, 0x07}, true, 60'000'000.0 / 0x070000},  // missing bytes are zero
      {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x55}, true, 120.0},  // extra bytes ignored
      {{0xFF, 0x51, 0x00}, false, 0},
      {{0xFF, 0x58, 0x03, 0x07, 0xA1, 0x20}, false, 0},
      {{0x90, 0x51, 0x03, 0x07}, false, 0},
  };
  for (const Case& c : cases) {
    // No accepted event gives a negative tempo, so -1 still being there proves the output was not
    // written.
    double bpm = -1;
    EXPECT_EQ(M(c.bytes).GetMetaTempo(&bpm), c.accepted) << Hex(c.bytes);
    EXPECT_EQ(M(c.bytes).GetMetaTempo(), c.accepted) << Hex(c.bytes);
    if (c.accepted) {
      EXPECT_DOUBLE_EQ(bpm, c.bpm) << Hex(c.bytes);
    } else {
      EXPECT_EQ(bpm, -1) << Hex(c.bytes);
    }
  }
}

TEST(MetaMessage, FixedSizeEvents) {
  struct TimeSig {
    Bytes bytes;
    bool accepted;
    uint8_t num, denom, clocks, demisemi;
  };
  // The denominator is stored as a power of two: 3 means 8 and 7 means 128. From 8 on the result
  // no longer fits in a byte and comes out as 0, but the event is still accepted. The event must
  // have exactly seven bytes.
  const std::vector<TimeSig> sigs = {
      {{0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}, true, 6, 8, 24, 8},
      {{0xFF, 0x58, 0x04, 0x04, 0x00, 0x18, 0x08}, true, 4, 1, 24, 8},
      {{0xFF, 0x58, 0x04, 0x03, 0x01, 0x18, 0x08}, true, 3, 2, 24, 8},
      {{0xFF, 0x58, 0x04, 0x03, 0x07, 0x18, 0x08}, true, 3, 128, 24, 8},
      {{0xFF, 0x58, 0x04, 0x03, 0x08, 0x18, 0x08}, true, 3, 0, 24, 8},
      {{0xFF, 0x58, 0x04, 0x03, 0xFF, 0x18, 0x08}, true, 3, 0, 24, 8},
      {{0xFF, 0x58, 0x04, 0x06, 0x03, 0x18}, false, 0, 0, 0, 0},
      {{0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x00}, false, 0, 0, 0, 0},
  };
  for (const TimeSig& c : sigs) {
    uint8_t num = 0, denom = 0, clocks = 0, demisemi = 0;
    const Message m = M(c.bytes);
    ASSERT_EQ(m.GetMetaTimeSig(&num, &denom, &clocks, &demisemi), c.accepted) << Hex(c.bytes);
    // After a refusal there are no fields to compare.
    if (!c.accepted) continue;
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(denom, c.denom) << Hex(c.bytes);
    EXPECT_EQ(clocks, c.clocks);
    EXPECT_EQ(demisemi, c.demisemi);
    uint8_t mnum = 0, mdenom = 0;
    // The meter accessor gives only numerator and denominator, with the same conversion of the
    // denominator.
    ASSERT_TRUE(m.GetMetaMeter(&mnum, &mdenom));
    EXPECT_EQ(mnum, c.num);
    EXPECT_EQ(mdenom, c.denom);
  }

  uint8_t v = 0;
  EXPECT_TRUE((Message{0xFF, 0x20, 0x01, 0x09}).GetMetaChannel(&v));
  EXPECT_EQ(v, 9);
  EXPECT_TRUE((Message{0xFF, 0x20, 0x01, 0x9F}).GetMetaChannel(&v));
  EXPECT_EQ(v, 0x9F);  // not masked
  // A second data byte makes the event too long, even though its length byte agrees with it.
  EXPECT_FALSE((Message{0xFF, 0x20, 0x02, 0x09, 0x00}).GetMetaChannel(&v));
  EXPECT_FALSE((Message{0xFF, 0x21, 0x01, 0x09}).GetMetaChannel(&v));
  EXPECT_TRUE((Message{0xFF, 0x21, 0x01, 0x02}).GetMetaPort(&v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE((Message{0xFF, 0x21, 0x00}).GetMetaPort(&v));

  uint16_t number = 0;
  // The high byte comes first: 1 * 256 + 2 = 258. Events with no data byte or just one are refused
  // below.
  EXPECT_TRUE((Message{0xFF, 0x00, 0x02, 0x01, 0x02}).GetMetaSeqNumber(&number));
  EXPECT_EQ(number, 258);
  EXPECT_FALSE((Message{0xFF, 0x00, 0x00}).GetMetaSeqNumber(&number));
  EXPECT_FALSE((Message{0xFF, 0x00, 0x01, 0x01}).GetMetaSeqNumber(&number));

  uint8_t h = 0, mi = 0, s = 0, f = 0, ff = 0;
  const Message smpte{0xFF, 0x54, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05};
  // The five data bytes come out unconverted, in stored order; with only four the event is
  // refused.
  ASSERT_TRUE(smpte.GetMetaSMPTEOffsetMsg(&h, &mi, &s, &f, &ff));
  EXPECT_EQ((Bytes{h, mi, s, f, ff}), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE((Message{0xFF, 0x54, 0x04, 0x01, 0x02, 0x03, 0x04}).GetMetaSMPTEOffsetMsg());
}

TEST(MetaMessage, SeqDataFollowsTheWholeLength) {
  Bytes data200(200);
  // Counting from 3 gives 200 different values (3 to 202), so a view that starts too early or too
  // late cannot match by chance.
  std::iota(data200.begin(), data200.end(), uint8_t{3});
  // 20000 needs three length bytes: 1 * 16384 + 28 * 128 + 32 is written as 0x81 0x9C 0x20.
  Bytes data20000(20000, 0x5A);
  struct Case {
    const char* label;
    Message m;
    bool accepted;
    Bytes data;
  };
  // The accessor must skip every length byte, otherwise the rest of the length would show up as
  // data. An event with no data is only three bytes long and is refused. In 0xFF 0x7F 0x81 0x80
  // both length bytes carry the continuation bit, so the length uses up the message and the view
  // is accepted but empty.
  const std::vector<Case> cases = {
      {"short", MetaMessage(0x7F, Bytes{0x00, 0x0A, 0xFF}), true, {0x00, 0x0A, 0xFF}},
      {"two-byte length", MetaMessage(0x7F, data200), true, data200},
      {"three-byte length", MetaMessage(0x7F, data20000), true, data20000},
      {"empty data is too short", MetaMessage(0x7F, {}), false, {}},
      {"length runs to the end", Message{0xFF, 0x7F, 0x81, 0x80}, true, {}},
      {"another meta type", MetaMessage(0x01, Bytes{1, 2}), false, {}},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> view;
    ASSERT_EQ(c.m.GetMetaSeqData(&view), c.accepted) << c.label;
    EXPECT_THAT(view, ElementsAreArray(c.data)) << c.label;
    if (!view.empty()) {
      // Ending at the same address as the message proves that the view points into its storage.
      EXPECT_EQ(view.data() + view.size(), c.m.data() + c.m.size()) << c.label;  // a view, no copy
    }
  }
}

TEST(MetaMessage, TextEvents) {
  using Getter = bool (Message::*)(std::string*) const;
  // Each entry ties a type byte to the member function that reads it, so all pairs can be tried in
  // two nested loops.
  struct Kind {
    uint8_t typeByte;
    Getter get;
    const char* name;
  };
  const std::vector<Kind> kinds = {
      {0x01, &Message::GetMetaText, "Text"},
      {0x02, &Message::GetMetaCopyright, "Copyright"},
      {0x03, &Message::GetMetaTrackName, "TrackName"},
      {0x04, &Message::GetMetaInstrument, "Instrument"},
      {0x05, &Message::GetMetaLyric, "Lyric"},
      {0x06, &Message::GetMetaMarker, "Marker"},
      {0x07, &Message::GetMetaCuepoint, "Cuepoint"},
      {0x08, &Message::GetMetaProgramName, "ProgramName"},
      {0x09, &Message::GetMetaDevice, "Device"},
  };
  // Each text accessor accepts its own type only.
  for (const Kind& msgKind : kinds) {
    const Message m = MetaMessage(msgKind.typeByte, Bytes{'h', 'i'});
    // Nine kinds against nine getters make 81 combinations, of which only the nine on the diagonal
    // may succeed.
    for (const Kind& getter : kinds) {
      std::string text = "untouched";
      const bool ok = (m.*getter.get)(&text);
      EXPECT_EQ(ok, msgKind.typeByte == getter.typeByte) << msgKind.name << " via " << getter.name;
      // The preset text shows that a refused call leaves the string as it was.
      EXPECT_EQ(text, ok ? "hi" : "untouched") << msgKind.name << " via " << getter.name;
    }
  }

  struct Case {
    const char* label;
    Message m;
    bool accepted;
    std::string text;
  };
  // Three bytes are enough to be accepted, even when the length is wrong. If it points past the
  // end or is cut short, the text is empty, not the part that is present: a declared length of 5
  // with two bytes left gives "". Bytes beyond the declared length are dropped. The raw text is
  // built with an explicit size because its zero byte would otherwise end the string early.
  const std::vector<Case> cases = {
      {"empty", Message{0xFF, 0x01, 0x00}, true, ""},
      {"length past the end", Message{0xFF, 0x01, 0x05, 'a', 'b'}, true, ""},
      {"length quantity cut short", Message{0xFF, 0x01, 0x81}, true, ""},
      {"raw bytes", Message{0xFF, 0x01, 0x03, 'a', 0x00, 0xE9}, true, std::string("a\0\xE9", 3)},
      {"only the declared length", Message{0xFF, 0x01, 0x01, 'a', 'b'}, true, "a"},
      {"too short", Message{0xFF, 0x01}, false, ""},
      {"long text", MetaMessage(0x01, Bytes(300, 'z')), true, std::string(300, 'z')},
  };
  for (const Case& c : cases) {
    std::string text = "untouched";
    ASSERT_EQ(c.m.GetMetaText(&text), c.accepted) << c.label;
    EXPECT_EQ(text, c.accepted ? c.text : "untouched") << c.label;
  }
}

TEST(TrackMessage, ChannelAccessorsSeeTheSameBytes) {
  const Message note{0x91, 0x3C, 0x40};
  uint8_t ch = 0, key = 0, vel = 0;
  // Track messages offer the same channel accessors as wire messages, with the same meaning: 0x91
  // is a note on channel 1.
  ASSERT_TRUE(note.GetNoteStart(&ch, &key, &vel));
  EXPECT_EQ((Bytes{ch, key, vel}), (Bytes{1, 60, 64}));
  EXPECT_TRUE((Message{0xC0, 0x05}).GetProgramChange());
  EXPECT_TRUE((Message{0x80, 0x3C, 0x00}).GetNoteEnd());

  const Message sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  std::span<const uint8_t> data;
  ASSERT_TRUE(sysex.GetSysEx(&data));
  EXPECT_THAT(data, ElementsAre(0x7E, 0x7F, 0x09, 0x01));

  // A meta event is never accepted by them.
  const Message meta{0xFF, 0x90, 0x3C};
  // The second byte looks like a NoteOn status, but only the first byte decides, and 0xFF has no
  // channel.
  EXPECT_FALSE(meta.GetChannel());
  EXPECT_FALSE(meta.GetSysEx());
  EXPECT_FALSE(EndOfTrack().GetChannel());
}

TEST(TrackMessage, Texts) {
  struct Case {
    Message m;
    const char* text;
  };
  // Values are printed only if the type's accessor accepts the event; otherwise the type name
  // stands alone, as for a tempo without data. Tempo is rounded to two decimals, so 500,001
  // microseconds (119.99976 bpm) still prints 120.00. Texts appear in quotes with quotes,
  // backslashes and newlines escaped, and other unprintable bytes as \x and two hex digits. A key
  // without a name still prints its label.
  const std::vector<Case> cases = {
      {{}, "UnknownType"},
      {{0xFF}, "UnknownType"},
      {{0xFF, 0x60, 0x00}, "UnknownType"},
      {{0xFF, 0x2F, 0x00}, "MetaEndOfTrack"},
      {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, "MetaTempo bpm: 120.00"},
      {{0xFF, 0x51, 0x03, 0x08, 0x00, 0x00}, "MetaTempo bpm: 114.44"},
      {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x21}, "MetaTempo bpm: 120.00"},
      {{0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}, "MetaTempo bpm: inf"},
      {{0xFF, 0x51, 0x00}, "MetaTempo"},
      {{0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}, "MetaTimeSig meter: 6/8"},
      {{0xFF, 0x58, 0x04, 0x06, 0x03}, "MetaTimeSig"},
      {{0xFF, 0x20, 0x01, 0x09}, "MetaChannel channel: 9"},
      {{0xFF, 0x21, 0x01, 0x02}, "MetaPort port: 2"},
      {{0xFF, 0x00, 0x02, 0x01, 0x02}, "MetaSeqNumber number: 258"},
      {{0xFF, 0x00, 0x00}, "MetaSeqNumber"},
      {{0xFF, 0x54, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05},
       "MetaSMPTEOffset hour: 1 minute: 2 second: 3 frame: 4 fractframe: 5"},
      {{0xFF, 0x7F, 0x03, 0x00, 0x0A, 0xFF}, "MetaSeqData bytes: 00 0A FF"},
      {{0xFF, 0x59, 0x02, 0xF9, 0x00}, "MetaKeySig key: CbMaj"},
      {{0xFF, 0x59, 0x02, 0x03, 0x01}, "MetaKeySig key: FsharpMin"},
      {{0xFF, 0x59, 0x02, 0x00, 0x02}, "MetaKeySig key: "},  // mode 2: not in the table
      {{0xFF, 0x59, 0x01, 0x00}, "MetaKeySig"},
      {{0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o'}, "MetaTrackName text: \"Piano\""},
      {{0xFF, 0x01, 0x04, 'a', '"', '\\', '\n'}, "MetaText text: \"a\\\"\\\\\\n\""},
      {{0xFF, 0x01, 0x02, 0x01, 0xFF}, "MetaText text: \"\\x01\\xff\""},
      {{0xFF, 0x05, 0x00}, "MetaLyric text: \"\""},
      {{0xFF, 0x02, 0x01, 'c'}, "MetaCopyright text: \"c\""},
      {{0xFF, 0x04, 0x01, 'i'}, "MetaInstrument text: \"i\""},
      {{0xFF, 0x06, 0x01, 'm'}, "MetaMarker text: \"m\""},
      {{0xFF, 0x07, 0x01, 'q'}, "MetaCuepoint text: \"q\""},
      {{0xFF, 0x08, 0x02, 'x', 'y'}, "MetaProgramName text: \"xy\""},
      {{0xFF, 0x09, 0x01, 'd'}, "MetaDevice text: \"d\""},
      {{0xFF, 0x01, 0x09, 'a'}, "MetaText text: \"\""},
      {{0x90, 0x3C, 0x64}, "NoteOn channel: 0 key: 60 velocity: 100"},
      {{0xF0, 0x7E, 0x01, 0xF7}, "SysExType data: 7E 01"},
  };
  for (const Case& c : cases) {
    // The label shows the bytes, because the text itself is what is being tested.
    EXPECT_EQ(c.m.String(), c.text) << Hex(c.m.Bytes());
    EXPECT_EQ(fmt::format("{}", c.m), c.text);
  }
  EXPECT_EQ(midilib::String(MetaCategory), "Meta");
  // Codes outside the named ones fall back to a general text: 100 lies above the meta names and
  // gives "Meta", while 50 lies below them and gives "user defined".
  EXPECT_EQ(midilib::String(static_cast<Type>(100)), "Meta");
  EXPECT_EQ(midilib::String(static_cast<Type>(50)), "user defined");
  // Every meta type by its code, written out rather than taken from the table
  // the names are built from.
  const std::pair<int, const char*> names[] = {
      {70, "MetaChannel"},     {71, "MetaCopyright"},   {72, "MetaCuepoint"},
      {73, "MetaDevice"},      {74, "MetaEndOfTrack"},  {75, "MetaInstrument"},
      {76, "MetaKeySig"},      {77, "MetaLyric"},       {78, "MetaText"},
      {79, "MetaMarker"},      {80, "MetaPort"},        {81, "MetaSeqNumber"},
      {82, "MetaSeqData"},     {83, "MetaTempo"},       {84, "MetaTimeSig"},
      {85, "MetaTrackName"},   {86, "MetaSMPTEOffset"}, {87, "MetaUndefined"},
      {88, "MetaProgramName"},
  };
  // The numeric codes are part of what is tested, so inserting or reordering a meta type changes a
  // name here and fails.
  for (const auto& [code, name] : names) {
    EXPECT_EQ(midilib::String(static_cast<Type>(code)), name) << code;
  }
}

// What the track reader does for every event of a file: build the message
// from its bytes, classify it and keep it, with no heap allocation for short
// messages.
TEST(TrackMessage, ShortMessagesAllocateNothing) {
  // This call has to come before the first count. Otherwise the one-time creation could fall
  // inside the measured stretch, where EndOfTrack() is called again.
  const Message& eot = EndOfTrack();  // made once, on first use
  const uint8_t tempo[] = {0x07, 0xA1, 0x20};
  const long before = midilib::testing::AllocationCount();
  const Message note{0x90, 0x3C, 0x40};
  // Three head bytes and three data bytes make six, well within the inline limit.
  const Message meta = MetaMessage(0x51, tempo);
  const Message copy = note;
  const midilib::Message raw = note.Raw();
  double bpm = 0;
  // All results are gathered in one bool so that no test macro runs between the two counts.
  const bool ok = note.IsPlayable() && !meta.IsPlayable() && !copy.Is(MetaEndOfTrack) &&
                  meta.Is(MetaTempo) && meta.GetMetaTempo(&bpm) && !(note == eot) &&
                  raw.GetNoteOn() && EndOfTrack().Is(MetaEndOfTrack);
  const long after = midilib::testing::AllocationCount();
  EXPECT_TRUE(ok);
  EXPECT_EQ(after - before, 0);
  // An exact comparison is fine here, since 60,000,000 / 500,000 is 120 without any rounding.
  EXPECT_EQ(bpm, 120.0);
}

}  // namespace
}  // namespace midilib::smf
