#include "midilib/smf/reader.h"

#include <memory>
#include <utility>

#include "midilib/internal/utils/decode.h"
#include "midilib/smf/event_decoder.h"
#include "midilib/smf/walk.h"
#include "platform/file_source.h"

namespace midilib::smf {

Option Log(Logger& logger) {
  return [&logger](readConfig& c) { c.Logger = &logger; };
}

void SMF::finishTempoChanges() {
  if (tempoChangesFinished_) return;
  sortTempoChanges(tempoChanges_);
  calculateAbsTimes();
  tempoChangesFinished_ = true;
}

void SMF::calculateAbsTimes() {
  smf::calculateAbsTimes(tempoChanges_, TimeFormat);
}

std::chrono::microseconds SMF::TimeAt(TickCount absTicks) {
  finishTempoChanges();
  return timeAt(tempoChanges_, TimeFormat, absTicks);
}

namespace {

// Writes the trace to a logger, one line per call.
struct LogTrace {
  Logger* logger;
  template <class Line>
  void operator()(const Line& line) const {
    std::string text = line();
    text += '\n';
    logger->Printf(text);
  }
};

// Fills the tracks of a record.
struct RecordSink {
  std::vector<Track> tracks;
  std::vector<uint8_t> scratch;

  void header(const FileHeader& h) { tracks.resize(h.NumTracks); }
  void beginTrack(int64_t, size_t, uint8_t) {}
  void add(int64_t trackNo, uint32_t delta, const DecodedEvent& ev, size_t) {
    tracks[static_cast<size_t>(trackNo)].Add(delta, ToMessage(ev, scratch));
  }
  void close(int64_t trackNo, uint32_t delta, size_t) {
    tracks[static_cast<size_t>(trackNo)].Close(delta);
  }
};

// Notes where each announced track's events lie and how many are playable.
// Only track chunks that are present get an entry, so the cost follows the
// file and not the header's announcement.
struct OutlineSink {
  uint16_t numTracks = 0;
  std::vector<TrackExtent> tracks;
  std::vector<uint8_t> closed;

  void header(const FileHeader& h) { numTracks = h.NumTracks; }
  void beginTrack(int64_t trackNo, size_t pos, uint8_t runningStatus) {
    if (trackNo >= numTracks) return;
    tracks.push_back(TrackExtent{pos, pos, runningStatus, 0});
    closed.push_back(0);
  }
  void add(int64_t trackNo, uint32_t, const DecodedEvent& ev, size_t endPos) {
    const auto t = static_cast<size_t>(trackNo);
    if (closed[t]) return;
    tracks[t].End = endPos;
    // Of the messages the reader makes, exactly the channel messages play.
    if (ev.kind == DecodedEvent::Kind::Channel) ++tracks[t].Playable;
  }
  void close(int64_t trackNo, uint32_t, size_t endPos) {
    const auto t = static_cast<size_t>(trackNo);
    if (closed[t]) return;
    closed[t] = 1;
    tracks[t].End = endPos;
  }
};

// Runs one walk over the input; on success `done` receives the header and the
// tempo changes as read.
template <class Trace, class Sink, class Done>
platform::Error walkWith(InputCursor& in, Sink& sink, Trace trace, Done&& done) {
  Walk<Sink, Trace> w(in, sink, trace);
  if (platform::Error e = w.ReadHeader()) return e;
  platform::Error e = w.ReadTracks();
  if (!platform::Is(e, platform::ErrEOF())) return e;
  done(w.Header(), w.TakeTempoChanges());
  return {};
}

template <class Sink, class Done>
platform::Error walk(InputCursor& in, Sink& sink, Logger* logger, Done&& done) {
  if (logger != nullptr) return walkWith(in, sink, LogTrace{logger}, std::forward<Done>(done));
  return walkWith(in, sink, NoTrace(), std::forward<Done>(done));
}

readConfig configure(const std::vector<Option>& options) {
  readConfig cfg;
  for (const Option& o : options) {
    if (o) o(cfg);
  }
  return cfg;
}

platform::Result<SMF> readRecord(InputCursor& in, const readConfig& cfg) {
  RecordSink sink;
  SMF record;
  platform::Error e = walk(in, sink, cfg.Logger, [&](const FileHeader& h, TempoChanges tempo) {
    record = SMF(h.Format, h.NumTracks, h.Division, std::move(tempo));
  });
  if (e) return e;
  record.Tracks = std::move(sink.tracks);
  record.finishTempoChanges();
  return record;
}

// The outline of the input; `bytes` are the caller's, or empty when the input
// keeps what it read from a source.
platform::Result<Outline> readOutline(InputCursor& in, std::span<const uint8_t> bytes) {
  OutlineSink sink;
  FileHeader header;
  TempoChanges tempo;
  platform::Error e = walk(in, sink, nullptr, [&](const FileHeader& h, TempoChanges read) {
    header = h;
    tempo = std::move(read);
  });
  if (e) return e;
  sortTempoChanges(tempo);
  calculateAbsTimes(tempo, header.Division);
  platform::ByteStore store;
  if (bytes.data() == nullptr) {
    bytes = in.bytes();
    store = in.takeStore();
  }
  return Outline(header.Format, header.NumTracks, header.Division, std::move(tempo),
                 std::move(sink.tracks), bytes, std::move(store));
}

}  // namespace

platform::Result<SMF> ReadFrom(platform::ByteSource& src, const std::vector<Option>& options) {
  const readConfig cfg = configure(options);
  InputCursor in(src, 0);
  return readRecord(in, cfg);
}

platform::Result<SMF> ReadFile(const std::string& path, const std::vector<Option>& options) {
  const readConfig cfg = configure(options);
  auto file = platform::FileSource::Open(path);
  if (!file) return file.error();
  InputCursor in(**file, (*file)->SizeHint());
  return readRecord(in, cfg);
}

platform::Result<Outline> ReadOutline(const std::string& path) {
  auto file = platform::FileSource::Open(path);
  if (!file) return file.error();
  InputCursor in(**file, (*file)->SizeHint());
  return readOutline(in, {});
}

platform::Result<Outline> ReadOutlineFrom(std::span<const uint8_t> file) {
  InputCursor in(file);
  // An empty input fails at its header, so the bytes are never null here.
  return readOutline(in, file);
}

PlayableEvents::PlayableEvents(std::span<const uint8_t> file, const TrackExtent& track) noexcept
    : in_(file), end_(track.End), status_(runningstatus::NewSMFReader(track.RunningStatus)) {
  in_.skip(track.Begin);
}

bool PlayableEvents::Next() {
  // The same decoding as the first read, from the same place with the same
  // running status, so the events are the same.
  NoTrace trace;
  DecodedEvent ev;
  while (in_.pos() < end_) {
    uint32_t delta = 0;
    if (readEvent(in_, status_, delta, ev, trace) != DecodeStatus::Ok) break;
    absTicks_ += delta;
    if (ev.kind == DecodedEvent::Kind::Channel) {
      size_ = ev.size;
      bytes_[0] = ev.bytes[0];
      bytes_[1] = ev.bytes[1];
      bytes_[2] = ev.bytes[2];
      return true;
    }
  }
  in_.skip(end_ > in_.pos() ? end_ - in_.pos() : 0);
  return false;
}

TrackEvents::TrackEvents(std::span<const uint8_t> file, const TrackExtent& track) noexcept
    : in_(file), end_(track.End), status_(runningstatus::NewSMFReader(track.RunningStatus)) {
  in_.skip(track.Begin);
}

bool TrackEvents::Next() {
  NoTrace trace;
  DecodedEvent ev;
  while (in_.pos() < end_) {
    uint32_t delta = 0;
    if (readEvent(in_, status_, delta, ev, trace) != DecodeStatus::Ok) break;
    absTicks_ = utils::AddSaturated(absTicks_, delta);
    if (ev.kind == DecodedEvent::Kind::Empty) continue;
    meta_ = ev.kind == DecodedEvent::Kind::MetaEvent;
    size_ = ev.kind == DecodedEvent::Kind::Channel ? ev.size : 0;
    bytes_[0] = ev.bytes[0];
    bytes_[1] = ev.bytes[1];
    bytes_[2] = ev.bytes[2];
    data_ = ev.data;
    return true;
  }
  in_.skip(end_ > in_.pos() ? end_ - in_.pos() : 0);
  return false;
}

bool TrackEvents::Meta(uint8_t* type, std::span<const uint8_t>* data) const noexcept {
  if (!meta_) return false;
  if (type != nullptr) *type = bytes_[0];
  if (data != nullptr) *data = data_;
  return true;
}

}  // namespace midilib::smf
