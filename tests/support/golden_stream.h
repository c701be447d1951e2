#pragma once

// What the player must send for a file of the corpus, as decoded once by an
// independent decoder (midicsv) and committed under tests/data/golden/ by
// make_golden.py there: channel messages only, in the order of a stable merge
// of the tracks by tick, each with its time from the start of the piece.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "support/test_paths.h"

namespace tembro::support {

struct GoldenStream {
  std::vector<std::vector<uint8_t>> messages;
  std::vector<std::chrono::microseconds> times;  // from the start, one per message

  // The time of the last message (zero for none).
  std::chrono::microseconds End() const {
    return times.empty() ? std::chrono::microseconds(0) : times.back();
  }
};

// The committed list for the corpus file `name` (e.g. "x.mid" reads
// tests/data/golden/x.txt); a test failure and an empty list when it is
// missing or a line does not read.
inline GoldenStream ReadGolden(const std::string& name) {
  GoldenStream g;
  const std::filesystem::path path =
      std::filesystem::path(tembro::support::TestPath("TEMBRO_SOURCE_DIR")) / "tests" / "data" /
      "golden" / std::filesystem::path(name).replace_extension(".txt");
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "no golden list " << path << " (see make_golden.py beside it)";
    return g;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long long us = -1;
    fields >> us;
    std::vector<uint8_t> msg;
    unsigned byte = 0;
    while (fields >> std::hex >> byte) msg.push_back(static_cast<uint8_t>(byte));
    if (us < 0 || msg.empty() || byte > 0xFF || !fields.eof()) {
      ADD_FAILURE() << path << ":" << n << ": not \"MICROSECONDS HEX...\": " << line;
      return {};
    }
    g.times.emplace_back(us);
    g.messages.push_back(std::move(msg));
  }
  return g;
}

// The messages of ReadGolden for the corpus file at `path` (its file name
// picks the list).
inline std::vector<std::vector<uint8_t>> GoldenMessages(const std::string& path) {
  return ReadGolden(std::filesystem::path(path).filename().string()).messages;
}

// What a run from the start sends before the first event: Reset All
// Controllers (Bn 79 00) on each channel that `messages` use, lowest channel
// first, then `messages` themselves.
inline std::vector<std::vector<uint8_t>> FromTheStart(
    const std::vector<std::vector<uint8_t>>& messages) {
  bool used[16] = {};
  for (const auto& m : messages) {
    if (!m.empty() && m[0] >= 0x80 && m[0] < 0xF0) used[m[0] & 0x0F] = true;
  }
  std::vector<std::vector<uint8_t>> out;
  for (int ch = 0; ch < 16; ++ch) {
    if (used[ch]) out.push_back({static_cast<uint8_t>(0xB0 | ch), 0x79, 0x00});
  }
  out.insert(out.end(), messages.begin(), messages.end());
  return out;
}

}  // namespace tembro::support
