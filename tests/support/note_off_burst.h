#pragma once

#include <cstdint>
#include <vector>

namespace tembro::support {

// The 2048 Note Off messages that Pause and Stop send, in channel-key order.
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

}  // namespace tembro::support
