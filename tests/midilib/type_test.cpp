/*
 * Checks how midilib numbers, names, groups and detects message types. The first tests cast raw
 * integers to Type, so they fix the numeric layout along with the names: small negative values
 * stand for categories, positive ones for concrete types, and a category query in Is covers a
 * range of concrete values. The last test starts from message bytes instead and expects the first
 * byte alone to decide the type. The tests share only the cast helper and no state, so they can
 * run in any order.
 */
#include "midilib/type.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace midilib {
namespace {

// Casts without a range check, so the tables can reach values that have no name of their own, such
// as 50 or -128.
Type T(int v) {
  return static_cast<Type>(v);
}

TEST(TypeNames, NamedValues) {
  struct Case {
    int value;
    const char* name;
  };
  // The rows sit at the edges of the ranges. 40 is the last reserved name and 41 the first
  // user-defined value, 69 and 70 are the step into the meta names, and 88 and 89 the step from a
  // meta type with its own name to the plain "Meta" that -5 also gives.
  const std::vector<Case> cases = {
      {0, "UnknownType"},
      {-1, "RealTimeType"},
      {-2, "SysCommonType"},
      {-3, "ChannelType"},
      {-4, "SysExType"},
      {1, "Tick"},
      {2, "TimingClock"},
      {3, "Start"},
      {4, "Continue"},
      {5, "Stop"},
      {6, "ActiveSense"},
      {7, "Reset"},
      {8, "reservedRealTime8"},
      {14, "reservedRealTime14"},
      {15, "NoteOn"},
      {16, "NoteOff"},
      {17, "ControlChange"},
      {18, "PitchBend"},
      {19, "AfterTouch"},
      {20, "PolyAfterTouch"},
      {21, "ProgramChange"},
      {22, "reservedChannelMsg8"},
      {30, "reservedChannelMsg16"},
      {31, "MTC"},
      {32, "SongSelect"},
      {33, "SPP"},
      {34, "Tune"},
      {35, "reservedSysCommon5"},
      {40, "reservedSysCommon10"},
      {41, "user defined"},
      {50, "user defined"},
      {69, "user defined"},
      {-6, "user defined"},
      {-128, "user defined"},
      // Meta names are known from the start, with no registration step.
      {-5, "Meta"},
      {70, "MetaChannel"},
      {74, "MetaEndOfTrack"},
      {87, "MetaUndefined"},
      {88, "MetaProgramName"},
      {89, "Meta"},
      {100, "Meta"},
      {127, "Meta"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(T(c.value)), c.name) << c.value;
  }
  // Formatting through fmt must give the name, not the number 18.
  EXPECT_EQ(fmt::format("{}", Type::PitchBend), "PitchBend");
}

TEST(TypeNames, EveryConcreteValueBelow41HasItsOwnName) {
  std::set<std::string> names;
  // Starts at -4 because the name of -5, "Meta", is shared with the values from 89 up.
  for (int v = -4; v <= 40; ++v) {
    const std::string name(String(T(v)));
    EXPECT_NE(name, "user defined") << v;
    names.insert(name);
  }
  // Four negative values, zero and 1 to 40 make 45, so a set of 45 means that no two values share
  // a name.
  EXPECT_EQ(names.size(), 45u);
}

TEST(TypeIs, Membership) {
  const Type kMeta = T(-5);
  struct Case {
    Type subject;
    Type query;
    bool want;
  };
  // A concrete subject matches itself and its own category. UnknownType and SysExType behave like
  // concrete types here: each matches itself, although their values are 0 and -4. User-defined
  // values belong to no category, so 50 matches 50 but not ChannelType.
  const std::vector<Case> cases = {
      {Type::TimingClock, Type::RealTimeType, true},
      {Type::Tick, Type::RealTimeType, true},
      {T(14), Type::RealTimeType, true},
      {Type::NoteOn, Type::RealTimeType, false},
      {Type::NoteOn, Type::ChannelType, true},
      {T(30), Type::ChannelType, true},
      {Type::MTC, Type::ChannelType, false},
      {Type::MTC, Type::SysCommonType, true},
      {T(40), Type::SysCommonType, true},
      {T(41), Type::SysCommonType, false},
      {T(50), T(50), true},
      {T(50), Type::ChannelType, false},
      {T(69), kMeta, false},
      {T(70), kMeta, true},
      {T(127), kMeta, true},
      {Type::NoteOn, Type::NoteOn, true},
      {Type::NoteOn, Type::NoteOff, false},
      {Type::NoteOn, Type::UnknownType, false},
      {Type::NoteOn, Type::SysExType, false},
      {Type::NoteOn, T(-6), false},
      {Type::UnknownType, Type::UnknownType, true},
      {Type::UnknownType, Type::NoteOn, false},
      {Type::UnknownType, Type::RealTimeType, false},
      {Type::SysExType, Type::SysExType, true},
      {Type::SysExType, Type::UnknownType, false},
      {Type::SysExType, Type::ChannelType, false},
      // Categories as subjects match nothing, not even themselves.
      {Type::RealTimeType, Type::RealTimeType, false},
      {Type::ChannelType, Type::ChannelType, false},
      {kMeta, kMeta, false},
      {Type::SysCommonType, Type::NoteOn, false},
  };
  for (const Case& c : cases) {
    // The widening to int prints the value as a number even if ToInt returns a char-sized integer.
    EXPECT_EQ(Is(c.subject, c.query), c.want)
        << String(c.subject) << "(" << int{ToInt(c.subject)} << ") Is " << String(c.query) << "("
        << int{ToInt(c.query)} << ")";
  }
  // One match in the list is enough: RealTimeType fails, ChannelType succeeds. An empty list
  // matches nothing.
  EXPECT_TRUE(IsOneOf(Type::NoteOn, {Type::RealTimeType, Type::ChannelType}));
  EXPECT_FALSE(IsOneOf(Type::NoteOn, {}));
  EXPECT_FALSE(IsOneOf(Type::NoteOn, {Type::NoteOff, Type::SysExType}));
}

TEST(GetType, FirstByteBoundaries) {
  struct Case {
    std::vector<uint8_t> bytes;
    Type want;
  };
  // From 0x80 to 0xEF the high four bits pick the type and the channel in the low four is ignored,
  // so 0x80 and 0x8F are both NoteOff. From 0xF0 on the whole byte counts. Data bytes below 0x80,
  // an empty message and 0xF4, 0xF5 and 0xFD give UnknownType.
  const std::vector<Case> cases = {
      {{}, Type::UnknownType},
      {{0x00}, Type::UnknownType},
      {{0x45}, Type::UnknownType},
      {{0x7F}, Type::UnknownType},
      {{0x80}, Type::NoteOff},
      {{0x8F, 0x3C, 0x00}, Type::NoteOff},
      {{0x90}, Type::NoteOn},
      {{0x9F, 0x3C, 0x00}, Type::NoteOn},  // velocity 0 is still a NoteOn
      {{0xA0}, Type::PolyAfterTouch},
      {{0xB5}, Type::ControlChange},
      {{0xC0}, Type::ProgramChange},
      {{0xDF}, Type::AfterTouch},
      {{0xE0}, Type::PitchBend},
      {{0xEF}, Type::PitchBend},
      {{0xF0}, Type::SysExType},
      {{0xF1}, Type::MTC},
      {{0xF2}, Type::SPP},
      {{0xF3}, Type::SongSelect},
      {{0xF4}, Type::UnknownType},
      {{0xF5}, Type::UnknownType},
      {{0xF6}, Type::Tune},
      {{0xF7}, Type::SysExType},
      {{0xF8}, Type::TimingClock},
      {{0xF9}, Type::Tick},
      {{0xFA}, Type::Start},
      {{0xFB}, Type::Continue},
      {{0xFC}, Type::Stop},
      {{0xFD}, Type::UnknownType},
      {{0xFE}, Type::ActiveSense},
      {{0xFF}, Type::Reset},
      {{0xFF, 0x51, 0x03}, Type::Reset},  // a wire message: 0xFF is Reset
  };
  for (const Case& c : cases) {
    // The label must not touch bytes[0] in the empty case.
    EXPECT_EQ(TypeOf(c.bytes), c.want)
        << (c.bytes.empty() ? std::string("empty") : fmt::format("{:02X}", c.bytes[0]));
  }
}

}  // namespace
}  // namespace midilib
