#include "midilib/builders.h"

#include "midilib/internal/utils/utils.h"

namespace midilib {

Message channelMessage1(uint8_t channel, uint8_t typeNibble, uint8_t data1) noexcept {
  return Message{getCompleteStatus(channel, typeNibble), data1};
}

Message channelMessage2(uint8_t channel, uint8_t typeNibble, uint8_t data1,
                        uint8_t data2) noexcept {
  return Message{getCompleteStatus(channel, typeNibble), data1, data2};
}

Message NoteOff(uint8_t channel, uint8_t key) noexcept {
  if (channel > 15) channel = 15;
  if (key > 127) key = 127;
  return channelMessage2(channel, 0x8, key, 0);
}

platform::Result<Message> ReadChannelMessage(uint8_t status, uint8_t data1,
                                             platform::ByteSource& src) {
  const auto typeNibble = static_cast<uint8_t>(status >> 4);
  const auto channel = static_cast<uint8_t>(status & 0x0F);
  if (typeNibble == 0xC || typeNibble == 0xD) return channelMessage1(channel, typeNibble, data1);
  uint8_t data2 = 0;
  if (platform::Error err = utils::ReadNBytesInto({&data2, 1}, src)) return err;
  return channelMessage2(channel, typeNibble, data1, data2);
}

}  // namespace midilib
