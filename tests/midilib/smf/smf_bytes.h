#pragma once

// A tiny writer of Standard MIDI File bytes for tests: well-formed and
// deliberately broken files built inline.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace midilib::testing {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

inline void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// The concatenation of parts.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A chunk whose length field says `length`, whatever the body holds.
inline Bytes ChunkWithLength(std::string_view type, uint32_t length, const Bytes& body) {
  Bytes b(type.begin(), type.end());
  Put32(b, length);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes Chunk(std::string_view type, const Bytes& body) {
  return ChunkWithLength(type, static_cast<uint32_t>(body.size()), body);
}

// "MThd", length 6, format, number of tracks, division.
inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
  Bytes body;
  Put16(body, format);
  Put16(body, tracks);
  Put16(body, division);
  return Chunk("MThd", body);
}

inline Bytes TrackChunk(const Bytes& events) {
  return Chunk("MTrk", events);
}

// Common event bytes (delta time first).
inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A Set Tempo of `microsPerQuarter` after `delta` (a delta below 128).
inline Bytes Tempo(uint8_t delta, uint32_t microsPerQuarter) {
  return {delta,
          0xFF,
          0x51,
          0x03,
          static_cast<uint8_t>(microsPerQuarter >> 16),
          static_cast<uint8_t>(microsPerQuarter >> 8),
          static_cast<uint8_t>(microsPerQuarter)};
}

// A format 1 file at 480 ticks per quarter note with the given track bodies.
inline Bytes Format1(std::initializer_list<Bytes> tracks, uint16_t division = 480) {
  Bytes out = Header(1, static_cast<uint16_t>(tracks.size()), division);
  for (const Bytes& t : tracks) {
    const Bytes chunk = TrackChunk(t);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace midilib::testing
