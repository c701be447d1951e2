/*
 * Builds the message lists that silence a MIDI target. Each is made on the first call, by one
 * thread even if several race, and shared by reference afterwards.
 */
#include "deliver/silence.h"

#include <cstdint>

#include "midilib/builders.h"
#include "midilib/constants.h"

namespace tembro::deliver {

const std::vector<midilib::Message>& NoteOffBurst() {
  static const std::vector<midilib::Message> burst = [] {
    std::vector<midilib::Message> b;
    b.reserve(16 * 128);
    for (uint8_t channel = 0; channel < 16; ++channel) {
      for (uint8_t key = 0; key < 128; ++key) b.push_back(midilib::NoteOff(channel, key));
    }
    return b;
  }();
  return burst;
}

const std::vector<midilib::Message>& SilenceBlock() {
  static const std::vector<midilib::Message> block = [] {
    std::vector<midilib::Message> b = NoteOffBurst();
    b.reserve(b.size() + 32);
    for (uint8_t channel = 0; channel < 16; ++channel) {
      // Pedal up after the Note Offs releases notes it still held; All Sound Off then cuts their
      // tails. The block ends at 2048 + 16 * 2 = 2080 messages.
      b.push_back(midilib::ControlChange(channel, midilib::kSustain, 0));
      b.push_back(midilib::ControlChange(channel, midilib::kAllSoundOff, 0));
    }
    return b;
  }();
  return block;
}

}  // namespace tembro::deliver
