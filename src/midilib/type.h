#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "midilib/constants.h"
#include "midilib/type_code.h"

namespace midilib {

// Membership of `subject` in `query`: a concrete type is its own member and a
// member of its category. UnknownType and SysExType each match only
// themselves; other categories as subjects match nothing (not even
// themselves). The meta category -5 holds every value from 70 up.
constexpr bool Is(Type subject, Type query) noexcept {
  const int s = ToInt(subject);
  const int q = ToInt(query);
  if (subject == Type::UnknownType) return query == Type::UnknownType;
  if (subject == Type::SysExType) return query == Type::SysExType;
  if (s < 0) return false;
  if (q > 0) return q == s;
  if (q == detail::kMetaCategory) return s >= detail::kFirstMeta;
  if (query == Type::ChannelType) return s >= 15 && s <= 30;
  if (query == Type::SysCommonType) return s >= 31 && s <= 40;
  if (query == Type::RealTimeType) return s <= 14;
  return false;
}

// True when Is(subject, q) holds for at least one q, tried in order.
constexpr bool IsOneOf(Type subject, std::initializer_list<Type> queries) noexcept {
  for (Type q : queries) {
    if (Is(subject, q)) return true;
  }
  return false;
}

// The printable name: "NoteOn", "reservedRealTime8", the meta names 70..88 and
// "Meta" for -5; any other value below 70 is "user defined", any other value
// from 70 up prints as "Meta". The text has static storage.
std::string_view String(Type t) noexcept;

// Classification tables, compile-time constant.
// Channel status high nibble 0x8..0xE; UnknownType for other nibbles.
constexpr Type ChannelTypeOf(uint8_t nibble) noexcept {
  switch (nibble) {
    case 0x8:
      return Type::NoteOff;
    case 0x9:
      return Type::NoteOn;
    case 0xA:
      return Type::PolyAfterTouch;
    case 0xB:
      return Type::ControlChange;
    case 0xC:
      return Type::ProgramChange;
    case 0xD:
      return Type::AfterTouch;
    case 0xE:
      return Type::PitchBend;
    default:
      return Type::UnknownType;
  }
}

// Real-time status 0xF8..0xFF (0xFD is UnknownType); UnknownType otherwise.
constexpr Type RealTimeTypeOf(uint8_t status) noexcept {
  switch (status) {
    case 0xF8:
      return Type::TimingClock;
    case 0xF9:
      return Type::Tick;
    case 0xFA:
      return Type::Start;
    case 0xFB:
      return Type::Continue;
    case 0xFC:
      return Type::Stop;
    case 0xFE:
      return Type::ActiveSense;
    case 0xFF:
      return Type::Reset;
    default:
      return Type::UnknownType;
  }
}

// System-common status 0xF1, 0xF2, 0xF3, 0xF6; UnknownType otherwise.
constexpr Type SysCommonTypeOf(uint8_t status) noexcept {
  switch (status) {
    case 0xF1:
      return Type::MTC;
    case 0xF2:
      return Type::SPP;
    case 0xF3:
      return Type::SongSelect;
    case 0xF6:
      return Type::Tune;
    default:
      return Type::UnknownType;
  }
}

// Classification of a wire message by its first byte (never looks further).
constexpr Type TypeOf(std::span<const uint8_t> bytes) noexcept {
  if (bytes.empty()) return Type::UnknownType;
  const uint8_t b = bytes[0];
  if (b >= kNoteOffStatus && b < kSysExStart) return ChannelTypeOf(static_cast<uint8_t>(b >> 4));
  if (b == kSysExStart || b == kSysExEnd) return Type::SysExType;
  if (b >= 0xF8) return RealTimeTypeOf(b);
  return SysCommonTypeOf(b);
}

}  // namespace midilib

template <>
struct fmt::formatter<midilib::Type> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(midilib::Type t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(midilib::String(t), ctx);
  }
};
