#pragma once

#include <cstdint>

#include "midilib/message.h"

namespace midilib {

// Channel message builders. A channel is 0..15 and a data value 0..127; the
// bits above are dropped, except where NoteOff says otherwise. None of them
// allocates.

// Note On: 0x90 | channel, key, velocity.
[[nodiscard]] Message NoteOn(uint8_t channel, uint8_t key, uint8_t velocity) noexcept;

// Note Off with velocity 0: 0x80 | channel, key, 0x00. A channel above 15
// becomes 15 and a key above 127 becomes 127.
[[nodiscard]] Message NoteOff(uint8_t channel, uint8_t key) noexcept;

// Control Change: 0xB0 | channel, controller, value.
[[nodiscard]] Message ControlChange(uint8_t channel, uint8_t controller, uint8_t value) noexcept;

// Program Change: 0xC0 | channel, program.
[[nodiscard]] Message ProgramChange(uint8_t channel, uint8_t program) noexcept;

// Channel pressure (aftertouch): 0xD0 | channel, pressure.
[[nodiscard]] Message AfterTouch(uint8_t channel, uint8_t pressure) noexcept;

// Pitch Bend of the 14-bit absolute value 0..16383 (8192 is the centre):
// 0xE0 | channel, low 7 bits, high 7 bits.
[[nodiscard]] Message PitchBend(uint8_t channel, uint16_t value) noexcept;

}  // namespace midilib
