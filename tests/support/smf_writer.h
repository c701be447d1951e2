#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "midilib/smf/smf_bytes.h"

namespace tembro::support {

// One track event of a test file: ticks since the previous event (1 tick is
// 1 ms in these files) and the complete message, status byte included.
struct TrackEvent {
  uint32_t ticks;
  std::vector<uint8_t> msg;
};

// The events of one track chunk's body, End of Track appended.
inline std::vector<uint8_t> TrackOf(const std::vector<TrackEvent>& events) {
  std::vector<uint8_t> track;
  for (const TrackEvent& e : events) {
    std::vector<uint8_t> vlq{static_cast<uint8_t>(e.ticks & 0x7F)};
    for (uint32_t v = e.ticks >> 7; v != 0; v >>= 7) {
      vlq.insert(vlq.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    }
    track.insert(track.end(), vlq.begin(), vlq.end());
    track.insert(track.end(), e.msg.begin(), e.msg.end());
  }
  const auto& end = midilib::testing::kEndOfTrack;
  track.insert(track.end(), end.begin(), end.end());
  return track;
}

// A format 0 Standard MIDI File with 500 ticks per quarter note and no tempo
// event (120 quarter notes per minute), so one tick lasts exactly 1 ms; End of
// Track is appended.
inline std::vector<uint8_t> SmfOf(const std::vector<TrackEvent>& events) {
  return midilib::testing::Cat(
      {midilib::testing::Header(0, 1, 500), midilib::testing::TrackChunk(TrackOf(events))});
}

// A format 1 file of these tracks, timed as SmfOf's.
inline std::vector<uint8_t> Format1Of(const std::vector<std::vector<TrackEvent>>& tracks) {
  std::vector<uint8_t> file =
      midilib::testing::Header(1, static_cast<uint16_t>(tracks.size()), 500);
  for (const auto& t : tracks) {
    const std::vector<uint8_t> chunk = midilib::testing::TrackChunk(TrackOf(t));
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  return file;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tembro::support
