#pragma once

// What the player sends for a file, as the end-to-end tests compare it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "load/reader.h"

namespace tembro::apptest {

using Message = std::vector<uint8_t>;

// The file's events as raw messages, in the order of its list; a test
// failure (and nothing) when the file does not read.
inline std::vector<Message> FileMessages(const std::string& file) {
  std::vector<Message> out;
  auto info = load::LoadFile(file);
  if (!info) {
    ADD_FAILURE() << file << ": " << info.error().Text();
    return out;
  }
  for (const load::PlaybackEvent& e : *info->Events) {
    out.emplace_back(e.RawData.data(), e.RawData.data() + e.RawData.size());
  }
  return out;
}

// What a run from the start sends: Reset All Controllers (Bn 79 00) on each
// channel the messages use, lowest channel first, then the messages.
inline std::vector<Message> FromTheStart(const std::vector<Message>& messages) {
  bool used[16] = {};
  for (const Message& m : messages) {
    if (!m.empty() && m[0] >= 0x80 && m[0] < 0xF0) used[m[0] & 0x0F] = true;
  }
  std::vector<Message> out;
  for (int ch = 0; ch < 16; ++ch) {
    if (used[ch]) out.push_back({static_cast<uint8_t>(0xB0 | ch), 0x79, 0x00});
  }
  out.insert(out.end(), messages.begin(), messages.end());
  return out;
}

}  // namespace tembro::apptest
