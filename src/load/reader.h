#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "load/event.h"
#include "load/song.h"
#include "midilib/smf/tempo.h"
#include "platform/error.h"

namespace tembro::load {

// Everything one read of a Standard MIDI File yields for playing it.
struct DecodedFile {
  // The playable events of every track merged by tick (equal ticks keep track
  // order, then file order), each with the time to wait after the previous
  // one: a whole number of microseconds, never negative; the first one the
  // time from the start of the file. Tempo changes anywhere in the file apply
  // to all tracks. One PlaybackEvent per playable event, in one block of
  // exactly that size, and no allocation per event.
  PlaybackList Events;
  // Its channels and words, timed like the list.
  std::shared_ptr<const SongInfo> Song;
  // From the header.
  uint16_t Format = 0;
  uint16_t NumTracks = 0;
  midilib::smf::TimeFormat TimeFormat;
  // The finished tempo map (sorted and timed) that times the list.
  midilib::smf::TempoChanges TempoMap;
};

// Reads the file at `path` once: each track event is decoded a single time.
// A RIFF MIDI file (.rmi) is read whole and its data chunk decoded (see
// riff.h). Fails as smf::ReadFile fails, with the reader's own error; nothing is
// returned then. Throws std::bad_alloc when memory runs out.
[[nodiscard]] platform::Result<DecodedFile> DecodeFile(const std::string& path);
// The same over a file held in memory by the caller, who keeps the bytes
// alive until the call returns (a RIFF MIDI file too). Fails as smf::ReadFrom fails.
[[nodiscard]] platform::Result<DecodedFile> DecodeBytes(std::span<const uint8_t> file);

// Loads the Standard MIDI File at `path` (DecodeFile) for the player. Fails
// with "cannot read MIDI file PATH: REASON" (PATH quoted, the reader's error
// as cause), and with "... : out of memory" when memory runs out; nothing is
// returned then.
[[nodiscard]] platform::Result<FileInfo> LoadFile(const std::string& path);

}  // namespace tembro::load
