/*
 * Turns plain numbers into the two or three wire bytes of a channel message. Out-of-range
 * arguments are not reported: the two helpers mask them to their width, while NoteOff limits them
 * first.
 */
#include "midilib/builders.h"

#include "midilib/constants.h"

namespace midilib {
namespace {

constexpr uint8_t status(uint8_t kind, uint8_t channel) noexcept {
  return static_cast<uint8_t>(kind | (channel & kChannelMask));
}

constexpr uint8_t data(unsigned value) noexcept {
  return static_cast<uint8_t>(value & kDataMask);
}

}  // namespace

Message NoteOn(uint8_t channel, uint8_t key, uint8_t velocity) noexcept {
  return Message{status(kNoteOnStatus, channel), data(key), data(velocity)};
}

Message NoteOff(uint8_t channel, uint8_t key) noexcept {
  // Limits where the other builders mask: key 200 becomes 127 here, while data() would give 72.
  if (channel > 15) channel = 15;
  if (key > 127) key = 127;
  return Message{status(kNoteOffStatus, channel), key, 0};
}

Message ControlChange(uint8_t channel, uint8_t controller, uint8_t value) noexcept {
  return Message{status(kControlChangeStatus, channel), data(controller), data(value)};
}

Message ProgramChange(uint8_t channel, uint8_t program) noexcept {
  return Message{status(kProgramChangeStatus, channel), data(program)};
}

Message AfterTouch(uint8_t channel, uint8_t pressure) noexcept {
  return Message{status(kAfterTouchStatus, channel), data(pressure)};
}

Message PitchBend(uint8_t channel, uint16_t value) noexcept {
  // The low seven bits go first: 8192 gives 0x00, 0x40. Bits 14 and 15 are lost, so 16384 gives
  // the same bytes as 0.
  return Message{status(kPitchBendStatus, channel), data(value), data(value >> 7u)};
}

}  // namespace midilib
