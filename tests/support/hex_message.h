#pragma once

// Messages written and read as hexadecimal bytes ("90 3C 64"), for tables of
// cases.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "midilib/message.h"

namespace tembro::support {

// "90 3C 64" (two digits a byte, one separator between) as a message.
inline midilib::Message Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 3) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return midilib::Message(std::span<const uint8_t>(bytes));
}

// A message's bytes as "90 3C 64".
inline std::string HexOf(const midilib::Message& m) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", m[i]);
    out += b;
  }
  return out;
}

}  // namespace tembro::support
