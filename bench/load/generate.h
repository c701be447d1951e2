#pragma once

#include <cstdint>
#include <vector>

// A generated Standard MIDI File and its number of track events.
struct GeneratedFile {
  std::vector<uint8_t> bytes;
  uint64_t events = 0;
};

// A realistic, deterministic file of about `events` track events (at least
// 1000; the tempo changes among them): format 1, 480 ticks per quarter note, a tempo track with
// `tempoChanges` Set Tempo events spread over the piece, and 15 instrument
// tracks with running status, chords, controllers, pitch bends, program
// changes and now and then a system-exclusive or lyric event.
GeneratedFile GenerateSmf(uint64_t events, uint64_t tempoChanges);
