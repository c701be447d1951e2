#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "midilib/type_code.h"

// Meta event types of Standard MIDI Files: Type codes from 70, in the meta
// category. Header-only constant data that belongs to the library root, so
// that both the root (whose type names are built from it at compile time, so
// String(Type) knows these names with no start-up step) and smf use it; the
// names themselves are smf's, where files give them meaning.
namespace midilib::smf {

// The meta category, named "Meta": Is(t, MetaCategory) holds for every value from 70 up.
inline constexpr Type MetaCategory = static_cast<Type>(-5);
static_assert(ToInt(MetaCategory) == midilib::detail::kMetaCategory);

inline constexpr Type MetaChannel = static_cast<Type>(70);
inline constexpr Type MetaCopyright = static_cast<Type>(71);
inline constexpr Type MetaCuepoint = static_cast<Type>(72);
inline constexpr Type MetaDevice = static_cast<Type>(73);
inline constexpr Type MetaEndOfTrack = static_cast<Type>(74);
inline constexpr Type MetaInstrument = static_cast<Type>(75);
inline constexpr Type MetaKeySig = static_cast<Type>(76);
inline constexpr Type MetaLyric = static_cast<Type>(77);
inline constexpr Type MetaText = static_cast<Type>(78);
inline constexpr Type MetaMarker = static_cast<Type>(79);
inline constexpr Type MetaPort = static_cast<Type>(80);
inline constexpr Type MetaSeqNumber = static_cast<Type>(81);
inline constexpr Type MetaSeqData = static_cast<Type>(82);
inline constexpr Type MetaTempo = static_cast<Type>(83);
inline constexpr Type MetaTimeSig = static_cast<Type>(84);
inline constexpr Type MetaTrackName = static_cast<Type>(85);
inline constexpr Type MetaSMPTEOffset = static_cast<Type>(86);
inline constexpr Type MetaUndefined = static_cast<Type>(87);  // no type byte yields it
inline constexpr Type MetaProgramName = static_cast<Type>(88);

struct MetaTypeInfo {
  Type type;
  std::string_view name;
  int typeByte;  // the meta type byte in a file, -1 for none
};

// The 19 meta types and the category, with their printable names.
inline constexpr std::array<MetaTypeInfo, 20> kMetaTypes{{
    {MetaCategory, "Meta", -1},
    {MetaChannel, "MetaChannel", 0x20},
    {MetaCopyright, "MetaCopyright", 0x02},
    {MetaCuepoint, "MetaCuepoint", 0x07},
    {MetaDevice, "MetaDevice", 0x09},
    {MetaEndOfTrack, "MetaEndOfTrack", 0x2F},
    {MetaInstrument, "MetaInstrument", 0x04},
    {MetaKeySig, "MetaKeySig", 0x59},
    {MetaLyric, "MetaLyric", 0x05},
    {MetaText, "MetaText", 0x01},
    {MetaMarker, "MetaMarker", 0x06},
    {MetaPort, "MetaPort", 0x21},
    {MetaSeqNumber, "MetaSeqNumber", 0x00},
    {MetaSeqData, "MetaSeqData", 0x7F},
    {MetaTempo, "MetaTempo", 0x51},
    {MetaTimeSig, "MetaTimeSig", 0x58},
    {MetaTrackName, "MetaTrackName", 0x03},
    {MetaSMPTEOffset, "MetaSMPTEOffset", 0x54},
    {MetaUndefined, "MetaUndefined", -1},
    {MetaProgramName, "MetaProgramName", 0x08},
}};

namespace detail {
constexpr std::array<Type, 256> MakeMetaByteTable() {
  std::array<Type, 256> table{};  // UnknownType
  for (const MetaTypeInfo& info : kMetaTypes) {
    if (info.typeByte >= 0) table[static_cast<size_t>(info.typeByte)] = info.type;
  }
  return table;
}
inline constexpr std::array<Type, 256> kMetaByteTable = MakeMetaByteTable();
}  // namespace detail

// The meta type of a meta type byte; UnknownType for a byte not in the table.
constexpr Type MetaTypeOf(uint8_t typeByte) noexcept {
  return detail::kMetaByteTable[typeByte];
}

}  // namespace midilib::smf
