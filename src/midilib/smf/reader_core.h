#pragma once

// The reader's machinery, shared by the readers of reader.cpp: the decoding of
// one track event and the walk over header, chunks and events. Only
// reader.cpp and tests include it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "midilib/internal/runningstatus/smfreader.h"
#include "midilib/internal/utils/utils.h"
#include "midilib/smf/chunk.h"
#include "midilib/smf/message.h"
#include "midilib/smf/meta_type.h"
#include "midilib/smf/reader.h"
#include "midilib/smf/reader_counter.h"
#include "platform/byte_source.h"
#include "platform/error.h"

namespace midilib::smf {

// One decoded track event whose data still lies in the input (valid until the
// next read).
struct decodedEvent {
  enum class Kind : uint8_t {
    Empty,      // not decodable, or a channel message cut short by the end
    Channel,    // bytes[0..size): status and one or two data bytes
    SysEx,      // bytes[0] is 0xF0 or 0xF7; data as stored (only what the input had)
    MetaEvent,  // bytes[0] is the meta type byte; data (only what the input had)
  };
  Kind kind = Kind::Empty;
  uint8_t size = 0;
  uint8_t bytes[3] = {};
  std::span<const uint8_t> data;

  bool isMeta(Type t) const noexcept {
    return kind == Kind::MetaEvent && getMetaType(bytes[0]) == t;
  }
};

// Why decoding an event stopped.
enum class decodeStatus : uint8_t {
  Ok,
  Ended,           // a byte or a run of data could not be read: the input's end error
  VarLengthEnded,  // the input ended inside a variable-length quantity
};

// The message of a decoded event, as the track keeps it. `scratch` is reused
// for system-exclusive bytes.
Message toMessage(const decodedEvent& ev, std::vector<uint8_t>& scratch);

// Bytes as upper-case hexadecimal pairs separated by blanks.
std::string hexBytes(std::span<const uint8_t> bytes);

// A trace that is never written; decoding with it compiles to no tracing.
struct noTrace {
  static constexpr bool kEnabled = false;
  bool on() const noexcept { return false; }
  template <class... A>
  void operator()(fmt::format_string<A...>, A&&...) {}
};

// Reads one track event: its delta time, its first byte (a status byte or,
// under running status, a data byte) and the rest. See the table of
// decodeStatus for the ends of the input.
template <class Trace>
inline decodeStatus readEventInto(readerCounter& in, runningstatus::smfreader& rs, uint32_t& delta,
                                  decodedEvent& ev, Trace& trace) {
  using Kind = decodedEvent::Kind;
  if (!in.readVarLength(delta)) [[unlikely]] {
    if constexpr (Trace::kEnabled) {
      if (trace.on()) trace("read delta: {}, err: {}", 0, utils::ErrUnexpectedEOF());
    }
    return decodeStatus::VarLengthEnded;
  }
  uint8_t first = 0;
  const bool gotFirst = in.readByte(first);
  if constexpr (Trace::kEnabled) {
    if (trace.on()) {
      trace("read delta: {}, err: {}", delta, platform::Error());
      trace("read canary: {}, err: {}", gotFirst ? first : 0,
            gotFirst ? platform::Error() : in.endError());
    }
  }
  if (!gotFirst) [[unlikely]]
    return decodeStatus::Ended;

  if constexpr (Trace::kEnabled) {
    if (trace.on()) trace("_readEvent, canary: {:02X}", first);
  }
  const auto [status, changed] = rs.Read(first);
  if constexpr (Trace::kEnabled) {
    if (trace.on()) trace("got status: {:02X}, changed: {}", status, changed);
  }
  if (status != 0) [[likely]] {
    uint8_t data1 = first;
    if (changed && !in.readByte(data1)) [[unlikely]] {
      if constexpr (Trace::kEnabled) {
        if (trace.on()) trace("got err: {}", in.endError());
      }
      return decodeStatus::Ended;
    }
    ev.kind = Kind::Channel;
    ev.bytes[0] = status;
    ev.bytes[1] = data1;
    const uint8_t nibble = status >> 4;
    if (nibble == 0xC || nibble == 0xD) {
      ev.size = 2;
    } else if (in.readByte(ev.bytes[2])) [[likely]] {
      ev.size = 3;
    } else {
      // A channel message cut by the end of the input is kept as an empty
      // event; the end shows at the next read.
      ev.kind = Kind::Empty;
      ev.size = 0;
    }
    if constexpr (Trace::kEnabled) {
      if (trace.on()) {
        std::string shown = "Message{";
        for (uint8_t i = 0; i < ev.size; ++i)
          shown += fmt::format("{}0x{:02X}", i ? ", " : "", ev.bytes[i]);
        trace("got channel message: {}}}, err: {}", shown,
              ev.kind == Kind::Empty ? in.endError() : platform::Error());
      }
    }
    return decodeStatus::Ok;
  }

  if (first == 0xF0 || first == 0xF7) {
    if constexpr (Trace::kEnabled) {
      if (trace.on()) trace("found sysex");
    }
    uint32_t n;
    if (!in.readVarLength(n)) return decodeStatus::VarLengthEnded;
    // Never more than the input holds: a length past the end keeps what is there.
    if (in.take(n, ev.data) == readerCounter::Taken::None) return decodeStatus::Ended;
    ev.kind = Kind::SysEx;
    ev.bytes[0] = first;
    ev.size = 0;
    return decodeStatus::Ok;
  }

  if (first == 0xFF) {
    uint8_t type = 0;
    const bool gotType = in.readByte(type);
    if constexpr (Trace::kEnabled) {
      if (trace.on()) {
        trace("read meta message type: {:02X}, err: {}", gotType ? type : 0,
              gotType ? platform::Error() : in.endError());
      }
    }
    if (!gotType) return decodeStatus::Ended;
    uint32_t n;
    if (!in.readVarLength(n)) return decodeStatus::VarLengthEnded;
    if (in.take(n, ev.data) == readerCounter::Taken::None) return decodeStatus::Ended;
    ev.kind = Kind::MetaEvent;
    ev.bytes[0] = type;
    ev.size = 0;
    if constexpr (Trace::kEnabled) {
      if (trace.on()) {
        trace("got meta: {} data: {}\n", String(getMetaType(type)), hexBytes(ev.data));
        if (getMetaType(type) == MetaEndOfTrack) trace("got end of track");
      }
    }
    return decodeStatus::Ok;
  }

  // A data byte or a system-common or real-time byte with no running status:
  // one more byte is consumed and the event is empty.
  if constexpr (Trace::kEnabled) {
    if (trace.on()) trace("unknown canary {:02X}", first);
  }
  uint8_t dropped = 0;
  const bool gotDropped = in.readByte(dropped);
  if constexpr (Trace::kEnabled) {
    if (trace.on()) {
      trace("read unknown message type: {:02X}, err: {}", dropped,
            gotDropped ? platform::Error() : in.endError());
    }
  }
  (void)gotDropped;
  ev.kind = Kind::Empty;
  ev.size = 0;
  return decodeStatus::Ok;
}

// One read of a file (one call of ReadFrom and its kin). Sink receives what
// the walk finds:
//   header(SMF&)                                the header has been read
//   beginTrack(trackNo, pos, runningStatus)     a track chunk's body begins
//   add(trackNo, delta, event, endPos)          an event for an announced track
//   close(trackNo, delta, endPos)               its End of Track
// endPos is the input position after the event. kTrace compiles the debug
// trace in; without it the logger is never looked at.
template <class Sink, bool kTrace = true>
class reader {
 public:
  reader(readerCounter& input, Sink& sink, Logger* logger) noexcept
      : logger_(logger),
        input_(input),
        runningStatus_(runningstatus::NewSMFReader()),
        sink_(sink) {}

  // Reads and checks the header chunk (once).
  platform::Error ReadHeader() {
    if (headerRead_) return err_;
    headerRead_ = true;
    err_ = readMThd();
    if (err_) return err_;
    sink_.header(smf_);
    return {};
  }

  // Reads every event up to the first error, hands them to the sink, collects
  // the tempo changes and finishes the tempo map. Returns that error.
  platform::Error ReadTracks() {
    int64_t absTicks = 0;
    for (;;) {
      platform::Error e = Read();
      if (e) [[unlikely]] {
        smf_.finishTempoChanges();
        return e;
      }
      if (tracing()) log("message {}", toMessage(ev_, scratch_));
      if (trackNo_ > static_cast<int64_t>(smf_.numTracks_) - 1) [[unlikely]] {
        if (tracing()) log("ignoring unexpected track {}", trackNo_);
        continue;
      }
      if (ev_.isMeta(MetaEndOfTrack)) {
        if (tracing()) log("end of track");
        sink_.close(trackNo_, delta_, input_.pos());
        absTicks = 0;
        continue;
      }
      if (__builtin_add_overflow(absTicks, static_cast<int64_t>(delta_), &absTicks)) [[unlikely]] {
        absTicks = INT64_MAX;
      }
      if (ev_.isMeta(MetaTempo)) [[unlikely]] {
        smf_.tempoChanges_.Append(TempoChange{absTicks, 0, bpmOf(ev_)});
      }
      if (tracing()) log("add message {} to track {}", toMessage(ev_, scratch_), trackNo_);
      sink_.add(trackNo_, delta_, ev_, input_.pos());
    }
  }

  SMF& record() noexcept { return smf_; }

 private:
  struct tracer {
    static constexpr bool kEnabled = kTrace;
    reader* r;
    bool on() const noexcept { return r->tracing(); }
    template <class... A>
    void operator()(fmt::format_string<A...> f, A&&... a) {
      r->log(f, std::forward<A>(a)...);
    }
  };

  platform::Error readMThd() {
    chunk c;
    platform::Result<uint32_t> len = c.ReadHeader(input_);
    log("reading header of chunk, error: {} [len:{}]", len.error(), len ? *len : 0);
    if (!len) return len.error();
    if (!c.Is("MThd")) {
      log("wrong chunk type: {}", c.Type());
      return ErrExpectedMthd();
    }
    if (*len != 6) {
      log("invalid header chunk size: expected {} got {}", 6, *len);
      return platform::Errorf("{}: invalid header chunk size: expected {} got {}",
                              ErrExpectedMthd(), 6, *len);
    }
    platform::Error e = parseHeaderData();
    log("reading body of header type: {}", e);
    return e;
  }

  platform::Error parseHeaderData() {
    uint16_t format, numTracks, division;
    if (!readUint16(format)) return input_.endError();
    if (format > 2) return platform::Errorf("{}: format {}", ErrUnsupportedSMFFormat(), format);
    smf_.format_ = format;
    if (!readUint16(numTracks)) return input_.endError();
    smf_.numTracks_ = numTracks;
    if (!readUint16(division)) return input_.endError();
    if (division & 0x8000) {
      const TimeCode code{static_cast<uint8_t>(-(division >> 8)),
                          static_cast<uint8_t>(division & 0xFF)};
      if (code.SubFrames == 0) {
        return platform::Errorf("{}: {} frames per second with 0 subframes per frame",
                                ErrInvalidTimeCode(), code.FramesPerSecond);
      }
      smf_.TimeFormat = code;
    } else {
      smf_.TimeFormat = MetricTicks(division);
    }
    return {};
  }

  // Two bytes big-endian; a cut value is completed with zero bytes.
  bool readUint16(uint16_t& v) {
    std::span<const uint8_t> b;
    if (input_.take(2, b) == readerCounter::Taken::None) return false;
    v = static_cast<uint16_t>((b.size() > 0 ? b[0] << 8 : 0) | (b.size() > 1 ? b[1] : 0));
    return true;
  }

  // The next event, with the input's end inside a track chunk reported as
  // ErrUnexpectedEOF().
  platform::Error Read() {
    platform::Error e = read();
    if (e && insideTrack_ && input_.count() < static_cast<int64_t>(chunkLength_) &&
        platform::Is(e, platform::ErrEOF())) {
      return ErrUnexpectedEOF();
    }
    return e;
  }

  platform::Error read() {
    if (!headerRead_) err_ = ReadHeader();
    if (err_) return err_;
    if (chunkLength_ == 0 || input_.count() >= static_cast<int64_t>(chunkLength_)) {
      readChunk();
      if (err_) return err_;
    }
    delta_ = 0;
    tracer t{this};
    switch (readEventInto(input_, runningStatus_, delta_, ev_, t)) {
      case decodeStatus::Ok:
        if (tracing()) log("returning: {}", toMessage(ev_, scratch_));
        return {};
      case decodeStatus::Ended:
        err_ = input_.endError();
        break;
      case decodeStatus::VarLengthEnded:
        err_ = utils::ErrUnexpectedEOF();
        break;
    }
    log("got err: {}", err_);
    return err_;
  }

  void readChunk() {
    for (;;) {
      if (err_) return;
      insideTrack_ = false;
      input_.resetCount();
      chunk c;
      platform::Result<uint32_t> len = c.ReadHeader(input_);
      chunkLength_ = len ? *len : 0;
      if (!len) err_ = len.error();
      log("reading header of chunk: {} [len:{}]", err_, chunkLength_);
      input_.resetCount();
      if (err_) return;  // the end of the input here is the normal end
      if (tracing()) log("got chunk type: {}", c.Type());
      if (c.Is("MTrk")) {
        log("is track chunk");
        insideTrack_ = true;
        ++trackNo_;
        sink_.beginTrack(trackNo_, input_.pos(), runningStatus_.Status());
        if (chunkLength_ > 0) return;
        continue;
      }
      platform::Error skipErr;
      if (chunkLength_ > 0 && !input_.skip(chunkLength_)) skipErr = input_.endError();
      log("skipping chunk: {}", skipErr);
      if (skipErr) {
        err_ = skipErr;
        return;
      }
    }
  }

  static double bpmOf(const decodedEvent& ev) {
    double bpm = 0;
    if (!_MetaMessage(ev.bytes[0], ev.data).GetMetaTempo(&bpm)) return 0;
    return bpm;
  }

  bool tracing() const noexcept {
    if constexpr (kTrace) {
      return logger_ != nullptr;
    } else {
      return false;
    }
  }

  template <class... A>
  void log(fmt::format_string<A...> f, A&&... a) {
    if (!tracing()) return;
    std::string line = fmt::format(f, std::forward<A>(a)...);
    line += '\n';
    logger_->Printf(line);
  }

  bool insideTrack_ = false;
  uint32_t chunkLength_ = 0;
  // Counts every track chunk; 64 bits, so no file can make it wrap.
  int64_t trackNo_ = -1;
  uint32_t delta_ = 0;
  bool headerRead_ = false;
  SMF smf_;
  Logger* logger_;
  readerCounter& input_;
  runningstatus::smfreader runningStatus_;
  platform::Error err_;
  Sink& sink_;
  decodedEvent ev_;
  std::vector<uint8_t> scratch_;
};

}  // namespace midilib::smf
