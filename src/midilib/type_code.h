#pragma once

#include <cstdint>

namespace midilib {

// The kind of a MIDI message, a signed 8-bit code. Negative values are
// categories, 0 is unknown, positive values are concrete kinds:
//   1..14 real-time, 15..30 channel, 31..40 system common, 41..69 unnamed
//   ("user defined"), 70..127 meta types of Standard MIDI Files (named in
//   midilib/meta_type.h, category -5).
// Values without an enumerator are valid codes: static_cast<Type>(50).
enum class Type : int8_t {
  UnknownType = 0,
  RealTimeType = -1,   // category of 1..14
  SysCommonType = -2,  // category of 31..40
  ChannelType = -3,    // category of 15..30
  SysExType = -4,      // category and concrete type of system exclusive

  Tick = 1,         // 0xF9
  TimingClock = 2,  // 0xF8
  Start = 3,        // 0xFA
  Continue = 4,     // 0xFB
  Stop = 5,         // 0xFC
  ActiveSense = 6,  // 0xFE
  Reset = 7,        // 0xFF

  NoteOn = 15,          // 0x9n
  NoteOff = 16,         // 0x8n
  ControlChange = 17,   // 0xBn
  PitchBend = 18,       // 0xEn
  AfterTouch = 19,      // 0xDn
  PolyAfterTouch = 20,  // 0xAn
  ProgramChange = 21,   // 0xCn

  MTC = 31,         // 0xF1
  SongSelect = 32,  // 0xF3
  SPP = 33,         // 0xF2
  Tune = 34,        // 0xF6
};

namespace detail {
inline constexpr int8_t kMetaCategory = -5;
inline constexpr int8_t kFirstMeta = 70;
}  // namespace detail

constexpr int8_t ToInt(Type t) noexcept {
  return static_cast<int8_t>(t);
}

}  // namespace midilib
