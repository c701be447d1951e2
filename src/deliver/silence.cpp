#include "deliver/silence.h"

#include <cstdint>

#include "midilib/builders.h"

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
    constexpr uint8_t kSustain = 64;
    constexpr uint8_t kAllSoundOff = 120;
    std::vector<midilib::Message> b = NoteOffBurst();
    b.reserve(b.size() + 32);
    for (uint8_t channel = 0; channel < 16; ++channel) {
      const auto status = static_cast<uint8_t>(0xB0 | channel);
      b.push_back(midilib::Message{status, kSustain, 0});
      b.push_back(midilib::Message{status, kAllSoundOff, 0});
    }
    return b;
  }();
  return block;
}

}  // namespace tembro::deliver
