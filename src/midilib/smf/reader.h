#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "midilib/internal/runningstatus/smfreader.h"
#include "midilib/smf/errors.h"
#include "midilib/smf/input_cursor.h"
#include "midilib/smf/tempo.h"
#include "midilib/smf/track.h"
#include "platform/byte_source.h"
#include "platform/byte_store.h"
#include "platform/error.h"

namespace midilib::smf {

// Receiver of the reader's debug trace: one finished line per call, ending in
// a line feed.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Printf(std::string_view line) = 0;
};

// The configuration of one read.
struct readConfig {
  smf::Logger* Logger = nullptr;  // none: no trace
};

// A read option changes the configuration; options apply in order.
using Option = std::function<void(readConfig&)>;

// Sends the debug trace to `logger`, which must outlive the read.
Option Log(Logger& logger);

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
  void finishTempoChanges();
  // The time from the start of the file to absTicks (finishes the map first).
  // Never decreases as absTicks grows; 0 at tick 0.
  std::chrono::microseconds TimeAt(TickCount absTicks);

 private:
  void calculateAbsTimes();

  bool tempoChangesFinished_ = false;
  uint16_t format_ = 0;
  uint16_t numTracks_ = 0;
  TempoChanges tempoChanges_;
};

// Reads the file at `path`. On failure: the operating system's error ("open
// PATH: REASON", "read PATH: REASON") or one of ReadFrom's.
[[nodiscard]] platform::Result<SMF> ReadFile(const std::string& path,
                                             const std::vector<Option>& options = {});

// Reads a Standard MIDI File from `src` until a chunk header meets the end of
// the input, which is the normal end. Failures: platform::ErrEOF() for an empty
// input or a cut header chunk, ErrExpectedMthd(), ErrUnsupportedSMFFormat(),
// ErrInvalidTimeCode(), ErrUnexpectedEOF(), utils::ErrUnexpectedEOF() (input
// ends inside a variable-length quantity), or the source's own error. The
// source is read in pieces as decoding needs them; what was read is kept until
// the call returns.
[[nodiscard]] platform::Result<SMF> ReadFrom(platform::ByteSource& src,
                                             const std::vector<Option>& options = {});

// Where the events of one announced track lie in the file's bytes.
struct TrackExtent {
  size_t Begin = 0;           // offset of the track's first event
  size_t End = 0;             // offset after the last event taken into the track
  uint8_t RunningStatus = 0;  // the running status in force at Begin
  uint64_t Playable = 0;      // events that may be sent to a port
};

// A file read exactly as ReadFrom reads it, without keeping its events: the
// header, the finished tempo map and, per track chunk that belongs to an
// announced track, where its events lie. PlayableEvents decodes them again on
// demand, so a whole file costs its own size and not a record per event.
class Outline {
 public:
  Outline() = default;
  // The outline of a file read whole: `tempoMap` finished, `bytes` the file's
  // bytes, held by `store` or (with an empty store) by the caller.
  Outline(uint16_t format, uint16_t numTracks, smf::TimeFormat timeFormat, TempoChanges tempoMap,
          std::vector<TrackExtent> tracks, std::span<const uint8_t> bytes,
          platform::ByteStore store) noexcept
      : format_(format),
        numTracks_(numTracks),
        timeFormat_(timeFormat),
        tempoChanges_(std::move(tempoMap)),
        tracks_(std::move(tracks)),
        bytes_(bytes),
        store_(std::move(store)) {}

  uint16_t Format() const noexcept { return format_; }
  uint16_t NumTracks() const noexcept { return numTracks_; }
  const smf::TimeFormat& TimeFormat() const noexcept { return timeFormat_; }
  // Finished (sorted and timed).
  const TempoChanges& TempoMap() const noexcept { return tempoChanges_; }
  // One entry per track chunk read, in track order (at most NumTracks()).
  const std::vector<TrackExtent>& Tracks() const noexcept { return tracks_; }
  // The file's bytes: owned when read from a path, else the caller's.
  std::span<const uint8_t> Bytes() const noexcept { return bytes_; }

 private:
  uint16_t format_ = 0;
  uint16_t numTracks_ = 0;
  smf::TimeFormat timeFormat_;
  TempoChanges tempoChanges_;
  std::vector<TrackExtent> tracks_;
  std::span<const uint8_t> bytes_;
  platform::ByteStore store_;
};

// The outline of the file at `path`, which it keeps in memory. Fails as
// ReadFile fails.
[[nodiscard]] platform::Result<Outline> ReadOutline(const std::string& path);
// The outline of a file held in memory by the caller, who keeps the bytes
// alive and unchanged while the outline is used. Fails as ReadFrom fails.
[[nodiscard]] platform::Result<Outline> ReadOutlineFrom(std::span<const uint8_t> file);

// The playable events (channel messages) of one track of an outline, in file
// order, with their positions in ticks from the start of the track. The
// outline's bytes must outlive it.
class PlayableEvents {
 public:
  PlayableEvents(std::span<const uint8_t> file, const TrackExtent& track) noexcept;

  // Moves to the next playable event; false when the track has no more.
  bool Next();
  TickCount AbsTicks() const noexcept { return absTicks_; }
  // The message: status and one or two data bytes.
  std::span<const uint8_t> Bytes() const noexcept { return {bytes_, size_}; }

 private:
  InputCursor in_;
  size_t end_;
  runningstatus::SMFReader status_;
  TickCount absTicks_;
  uint8_t bytes_[3] = {};
  uint8_t size_ = 0;
};

// Every event of one track of an outline that its first read took into the
// track (channel messages, system-exclusive and meta events), in file order,
// with their positions in ticks from the start of the track. The outline's
// bytes must outlive it.
class TrackEvents {
 public:
  TrackEvents(std::span<const uint8_t> file, const TrackExtent& track) noexcept;

  // Moves to the next event; false when the track has no more.
  bool Next();
  int64_t AbsTicks() const noexcept { return absTicks_; }
  // A channel message: status and one or two data bytes; empty for others.
  std::span<const uint8_t> ChannelBytes() const noexcept { return {bytes_, size_}; }
  // A meta event: its type byte (0x05 for a lyric) and its data, a view of
  // the outline's bytes. False for other events.
  bool Meta(uint8_t* type = nullptr, std::span<const uint8_t>* data = nullptr) const noexcept;

 private:
  InputCursor in_;
  size_t end_;
  runningstatus::SMFReader status_;
  int64_t absTicks_ = 0;
  bool meta_ = false;
  uint8_t bytes_[3] = {};
  uint8_t size_ = 0;
  std::span<const uint8_t> data_;
};

}  // namespace midilib::smf
