#pragma once

#include <cstdint>

#include "midilib/message.h"
#include "platform/byte_source.h"
#include "platform/error.h"

namespace midilib {

// Status byte of a channel message: typeNibble << 4 | channel. Neither value
// is masked: callers pass a nibble 0x8..0xE and a channel 0..15.
constexpr uint8_t getCompleteStatus(uint8_t channel, uint8_t typeNibble) noexcept {
  return static_cast<uint8_t>((typeNibble << 4) | channel);
}

// A two-byte channel message: status, data1 (not masked). Never allocates.
[[nodiscard]] Message channelMessage1(uint8_t channel, uint8_t typeNibble, uint8_t data1) noexcept;

// A three-byte channel message: status, data1, data2 (not masked). Never
// allocates.
[[nodiscard]] Message channelMessage2(uint8_t channel, uint8_t typeNibble, uint8_t data1,
                                      uint8_t data2) noexcept;

// Note Off with velocity 0: 0x80 | channel, key, 0x00. A channel above 15
// becomes 15 and a key above 127 becomes 127.
[[nodiscard]] Message NoteOff(uint8_t channel, uint8_t key) noexcept;

// The rest of a channel message whose status and first data byte are already
// read: program change (0xCn) and channel pressure (0xDn) read nothing; every
// other status reads one more byte from `src` (the rules of
// utils::ReadNBytesInto: a short read without error gives 0). On a failed
// read, that read's error unchanged. Allocates nothing.
[[nodiscard]] platform::Result<Message> ReadChannelMessage(uint8_t status, uint8_t data1,
                                                           platform::ByteSource& src);

}  // namespace midilib
