#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "midilib/smf/errors.h"
#include "midilib/smf/input_cursor.h"
#include "midilib/smf/tempo.h"
#include "midilib/smf/track.h"
#include "platform/byte_source.h"
#include "platform/error.h"

namespace midilib::smf {

// Receiver of the reader's debug trace: one finished line per call, ending in
// a line feed.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(std::string_view line) = 0;
};

// How one read goes; the defaults read without a trace.
struct ReadOptions {
  // Receives the debug trace and must outlive the read; nullptr: no trace.
  smf::Logger* Logger = nullptr;
};

// One decoded Standard MIDI File. Owned by whoever called the reader.
class SMF {
 public:
  SMF() = default;
  // A record with the header's fields and the tempo changes as read (not yet
  // finished); its tracks are filled in afterwards.
  SMF(uint16_t format, uint16_t numTracks, smf::TimeFormat timeFormat, TempoChanges tempoChanges)
      : TimeFormat(timeFormat),
        format_(format),
        numTracks_(numTracks),
        tempoChanges_(std::move(tempoChanges)) {}

  // From the header's division.
  smf::TimeFormat TimeFormat;
  // Exactly NumTracks() tracks in file order; announced tracks without a
  // chunk stay empty, chunks beyond them are dropped.
  std::vector<Track> Tracks;

  // 0, 1 or 2, from the header.
  uint16_t Format() const noexcept { return format_; }
  // The number of track chunks that the header announces.
  uint16_t NumTracks() const noexcept { return numTracks_; }
  // One change per Set Tempo event taken into a track; sorted and timed once
  // finished (every record that the reader returns is).
  const TempoChanges& TempoMap() const noexcept { return tempoChanges_; }
  bool TempoChangesFinished() const noexcept { return tempoChangesFinished_; }

  // Sorts and times the tempo map, once.
  void FinishTempoChanges();
  // The time from the start of the file to absTicks (finishes the map first).
  // Never decreases as absTicks grows; 0 at tick 0.
  std::chrono::microseconds TimeAt(TickCount absTicks);

 private:
  bool tempoChangesFinished_ = false;
  uint16_t format_ = 0;
  uint16_t numTracks_ = 0;
  TempoChanges tempoChanges_;
};

// Reads the file at `path`. On failure: the operating system's error ("open
// PATH: REASON", "read PATH: REASON") or one of ReadFrom's.
[[nodiscard]] platform::Result<SMF> ReadFile(const std::string& path,
                                             const ReadOptions& options = {});

// Reads a Standard MIDI File from `src` until a chunk header meets the end of
// the input, which is the normal end. Failures: platform::ErrEOF() for an empty
// input or a cut header chunk, ErrExpectedMthd(), ErrUnsupportedSMFFormat(),
// ErrInvalidTimeCode(), ErrUnexpectedEOF(), utils::ErrUnexpectedEOF() (input
// ends inside a variable-length quantity), or the source's own error. The
// source is read in pieces as decoding needs them; what was read is kept until
// the call returns.
[[nodiscard]] platform::Result<SMF> ReadFrom(platform::ByteSource& src,
                                             const ReadOptions& options = {});

}  // namespace midilib::smf
