#pragma once

#include <cstdint>

// The numbers of the MIDI wire protocol and of Standard MIDI Files that the
// program speaks of by name. Every other place takes them from here.
namespace midilib {

// Status bytes of the channel messages on channel 0: the high nibble names
// the message, the low nibble holds the channel (kChannelMask).
inline constexpr uint8_t kNoteOffStatus = 0x80;
inline constexpr uint8_t kNoteOnStatus = 0x90;
inline constexpr uint8_t kPolyAfterTouchStatus = 0xA0;
inline constexpr uint8_t kControlChangeStatus = 0xB0;
inline constexpr uint8_t kProgramChangeStatus = 0xC0;
inline constexpr uint8_t kAfterTouchStatus = 0xD0;
inline constexpr uint8_t kPitchBendStatus = 0xE0;
inline constexpr uint8_t kStatusKindMask = 0xF0;
inline constexpr uint8_t kChannelMask = 0x0F;
inline constexpr uint8_t kDataMask = 0x7F;

// System exclusive: the first byte, and the last byte (in a file also the
// first byte of an escaped event).
inline constexpr uint8_t kSysExStart = 0xF0;
inline constexpr uint8_t kSysExEnd = 0xF7;
// The first byte of a meta event in a file.
inline constexpr uint8_t kMetaEventStatus = 0xFF;

// Meta type bytes.
inline constexpr uint8_t kMetaTextByte = 0x01;
inline constexpr uint8_t kMetaTrackNameByte = 0x03;
inline constexpr uint8_t kMetaLyricByte = 0x05;
inline constexpr uint8_t kMetaEndOfTrackByte = 0x2F;

// Controller numbers.
inline constexpr uint8_t kBankSelectMsb = 0;
inline constexpr uint8_t kModulation = 1;
inline constexpr uint8_t kDataEntryMsb = 6;
inline constexpr uint8_t kExpression = 11;
inline constexpr uint8_t kBankSelectLsb = 32;
inline constexpr uint8_t kDataEntryLsb = 38;
inline constexpr uint8_t kSustain = 64;
inline constexpr uint8_t kPortamento = 65;
inline constexpr uint8_t kSostenuto = 66;
inline constexpr uint8_t kSoftPedal = 67;
inline constexpr uint8_t kDataIncrement = 96;
inline constexpr uint8_t kDataDecrement = 97;
inline constexpr uint8_t kNrpnLsb = 98;
inline constexpr uint8_t kNrpnMsb = 99;
inline constexpr uint8_t kRpnLsb = 100;
inline constexpr uint8_t kRpnMsb = 101;
// Channel mode messages take the controller numbers from 120 up.
inline constexpr uint8_t kAllSoundOff = 120;
inline constexpr uint8_t kFirstChannelMode = kAllSoundOff;
inline constexpr uint8_t kResetAllControllers = 121;
// Both halves of the null (deselected) RPN or NRPN.
inline constexpr uint8_t kNullParameter = 127;

}  // namespace midilib
