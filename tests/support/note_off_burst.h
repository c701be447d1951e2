#pragma once

#include <cstdint>
#include <vector>

namespace tembro::support {

// The 2048 Note Off messages that Pause, Stop and a seek while playing send
// first, in channel-key order.
inline std::vector<std::vector<uint8_t>> NoteOffBurst() {
  std::vector<std::vector<uint8_t>> burst;
  burst.reserve(16 * 128);
  for (int ch = 0; ch < 16; ++ch) {
    for (int key = 0; key < 128; ++key) {
      burst.push_back({static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(key), 0});
    }
  }
  return burst;
}

// Everything Pause, Stop and a seek while playing send: the note-offs, then
// Sustain off (B0+ch 40 00) and All Sound Off (B0+ch 78 00) per channel.
inline std::vector<std::vector<uint8_t>> Silence() {
  std::vector<std::vector<uint8_t>> all = NoteOffBurst();
  for (int ch = 0; ch < 16; ++ch) {
    all.push_back({static_cast<uint8_t>(0xB0 | ch), 0x40, 0x00});
    all.push_back({static_cast<uint8_t>(0xB0 | ch), 0x78, 0x00});
  }
  return all;
}

}  // namespace tembro::support
