#pragma once

// The walk over one file: the header chunk, then every chunk, handing each
// track event to a sink. ReadFrom, ReadFile and the outline readers differ
// only in their sinks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "midilib/internal/runningstatus/smfreader.h"
#include "midilib/internal/utils/decode.h"
#include "midilib/internal/utils/utils.h"
#include "midilib/meta_type.h"
#include "midilib/smf/chunk.h"
#include "midilib/smf/errors.h"
#include "midilib/smf/event_decoder.h"
#include "midilib/smf/input_cursor.h"
#include "midilib/smf/message.h"
#include "midilib/smf/tempo.h"
#include "platform/byte_source.h"
#include "platform/error.h"

namespace midilib::smf {

// What the header chunk says.
struct FileHeader {
  uint16_t Format = 0;
  uint16_t NumTracks = 0;
  TimeFormat Division;
};

// One read of a file (one call of ReadFrom and its kin). Sink receives what
// the walk finds:
//   header(const FileHeader&)                   the header has been read
//   beginTrack(trackNo, pos, runningStatus)     a track chunk's body begins
//   add(trackNo, delta, event, endPos)          an event for an announced track
//   close(trackNo, delta, endPos)               its End of Track
// endPos is the input position after the event. Trace is NoTrace or a
// callable like it that writes the lines it is given.
template <class Sink, class Trace>
class Walk {
 public:
  Walk(InputCursor& input, Sink& sink, Trace trace) noexcept
      : trace_(trace), input_(input), runningStatus_(runningstatus::MakeSMFReader()), sink_(sink) {}

  // Reads and checks the header chunk (once).
  platform::Error ReadHeader() {
    if (headerRead_) return err_;
    headerRead_ = true;
    err_ = readMThd();
    if (err_) return err_;
    sink_.header(header_);
    return {};
  }

  // Reads every event up to the first error, hands them to the sink and
  // collects the tempo changes (in reading order). Returns that error.
  platform::Error ReadTracks() {
    TickCount absTicks;
    for (;;) {
      if (platform::Error e = Read()) [[unlikely]] {
        return e;
      }
      trace_([&] { return fmt::format("message {}", ToMessage(ev_, scratch_)); });
      if (trackNo_ > static_cast<int64_t>(header_.NumTracks) - 1) [[unlikely]] {
        trace_([&] { return fmt::format("ignoring unexpected track {}", trackNo_); });
        continue;
      }
      if (ev_.isMeta(MetaEndOfTrack)) {
        trace_([] { return std::string("end of track"); });
        sink_.close(trackNo_, delta_, input_.pos());
        absTicks = TickCount();
        continue;
      }
      absTicks += delta_;
      if (ev_.isMeta(MetaTempo)) [[unlikely]] {
        tempoChanges_.Append(TempoChange{absTicks, {}, bpmOf(ev_)});
      }
      trace_([&] {
        return fmt::format("add message {} to track {}", ToMessage(ev_, scratch_), trackNo_);
      });
      sink_.add(trackNo_, delta_, ev_, input_.pos());
    }
  }

  const FileHeader& Header() const noexcept { return header_; }
  // The tempo changes read, unsorted and untimed.
  TempoChanges TakeTempoChanges() noexcept { return std::move(tempoChanges_); }

 private:
  platform::Error readMThd() {
    ChunkHeader c;
    platform::Result<uint32_t> len = c.ReadHeader(input_);
    trace_([&] {
      return fmt::format("reading header of chunk, error: {} [len:{}]", len.error(),
                         len ? *len : 0);
    });
    if (!len) return len.error();
    if (!c.Is("MThd")) {
      trace_([&] { return fmt::format("wrong chunk type: {}", c.Type()); });
      return ErrExpectedMthd();
    }
    if (*len != 6) {
      trace_([&] { return fmt::format("invalid header chunk size: expected {} got {}", 6, *len); });
      return platform::FormatError("{}: invalid header chunk size: expected {} got {}",
                                   ErrExpectedMthd(), 6, *len);
    }
    platform::Error e = parseHeaderData();
    trace_([&] { return fmt::format("reading body of header type: {}", e); });
    return e;
  }

  platform::Error parseHeaderData() {
    uint16_t format, numTracks, division;
    if (!readUint16(format)) return input_.endError();
    if (format > 2)
      return platform::FormatError("{}: format {}", ErrUnsupportedSMFFormat(), format);
    header_.Format = format;
    if (!readUint16(numTracks)) return input_.endError();
    header_.NumTracks = numTracks;
    if (!readUint16(division)) return input_.endError();
    if (division & 0x8000) {
      const TimeCode code{static_cast<uint8_t>(-(division >> 8)),
                          static_cast<uint8_t>(division & 0xFF)};
      if (code.SubFrames == 0) {
        return platform::FormatError("{}: {} frames per second with 0 subframes per frame",
                                     ErrInvalidTimeCode(), code.FramesPerSecond);
      }
      header_.Division = code;
    } else {
      header_.Division = MetricTicks(division);
    }
    return {};
  }

  // Two bytes big-endian; a cut value is completed with zero bytes.
  bool readUint16(uint16_t& v) {
    std::span<const uint8_t> b;
    if (input_.take(2, b) == InputCursor::Taken::None) return false;
    v = static_cast<uint16_t>(utils::BigEndian<2>(b));
    return true;
  }

  // The next event, with the input's end inside a track chunk reported as
  // ErrUnexpectedEOF().
  platform::Error Read() {
    platform::Error e = nextEvent();
    if (e && insideTrack_ && input_.count() < static_cast<int64_t>(chunkLength_) &&
        platform::Is(e, platform::ErrEOF())) {
      return ErrUnexpectedEOF();
    }
    return e;
  }

  // The next event of the current track chunk, after moving on to the next
  // track chunk when this one is used up.
  platform::Error nextEvent() {
    if (!headerRead_) err_ = ReadHeader();
    if (err_) return err_;
    if (chunkLength_ == 0 || input_.count() >= static_cast<int64_t>(chunkLength_)) {
      readChunk();
      if (err_) return err_;
    }
    delta_ = 0;
    switch (readEvent(input_, runningStatus_, delta_, ev_, trace_)) {
      case DecodeStatus::Ok:
        trace_([&] { return fmt::format("returning: {}", ToMessage(ev_, scratch_)); });
        return {};
      case DecodeStatus::Ended:
        err_ = input_.endError();
        break;
      case DecodeStatus::VarLengthEnded:
        err_ = utils::ErrUnexpectedEOF();
        break;
    }
    trace_([&] { return fmt::format("got err: {}", err_); });
    return err_;
  }

  // Moves to the body of the next track chunk, skipping chunks of other types.
  void readChunk() {
    for (;;) {
      if (err_) return;
      insideTrack_ = false;
      input_.resetCount();
      ChunkHeader c;
      platform::Result<uint32_t> len = c.ReadHeader(input_);
      chunkLength_ = len ? *len : 0;
      if (!len) err_ = len.error();
      trace_(
          [&] { return fmt::format("reading header of chunk: {} [len:{}]", err_, chunkLength_); });
      input_.resetCount();
      if (err_) return;  // the end of the input here is the normal end
      trace_([&] { return fmt::format("got chunk type: {}", c.Type()); });
      if (c.Is("MTrk")) {
        trace_([] { return std::string("is track chunk"); });
        insideTrack_ = true;
        ++trackNo_;
        sink_.beginTrack(trackNo_, input_.pos(), runningStatus_.Status());
        if (chunkLength_ > 0) return;
        continue;
      }
      platform::Error skipErr;
      if (chunkLength_ > 0 && !input_.skip(chunkLength_)) skipErr = input_.endError();
      trace_([&] { return fmt::format("skipping chunk: {}", skipErr); });
      if (skipErr) {
        err_ = skipErr;
        return;
      }
    }
  }

  static double bpmOf(const DecodedEvent& ev) {
    double bpm = 0;
    if (!MetaMessage(ev.bytes[0], ev.data).GetMetaTempo(&bpm)) return 0;
    return bpm;
  }

  Trace trace_;
  bool insideTrack_ = false;
  uint32_t chunkLength_ = 0;
  // Counts every track chunk; 64 bits, so no file can make it wrap.
  int64_t trackNo_ = -1;
  uint32_t delta_ = 0;
  bool headerRead_ = false;
  FileHeader header_;
  TempoChanges tempoChanges_;
  InputCursor& input_;
  runningstatus::SMFReader runningStatus_;
  platform::Error err_;
  Sink& sink_;
  DecodedEvent ev_;
  std::vector<uint8_t> scratch_;
};

}  // namespace midilib::smf
