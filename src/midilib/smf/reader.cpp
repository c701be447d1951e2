#include "midilib/smf/reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "midilib/smf/reader_core.h"

namespace midilib::smf {

const platform::Error& ErrExpectedMthd() {
  static const platform::Error kErr = platform::Error::New("expected SMF Midi header");
  return kErr;
}

const platform::Error& ErrUnsupportedSMFFormat() {
  static const platform::Error kErr = platform::Error::New("SMF format not expected");
  return kErr;
}

const platform::Error& ErrUnexpectedEOF() {
  static const platform::Error kErr = platform::Error::New("Unexpected End of File found.");
  return kErr;
}

const platform::Error& ErrInvalidTimeCode() {
  static const platform::Error kErr = platform::Error::New("invalid SMF time code division");
  return kErr;
}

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

int64_t SMF::TimeAt(int64_t absTicks) {
  finishTempoChanges();
  return timeAt(tempoChanges_, TimeFormat, absTicks);
}

Message toMessage(const decodedEvent& ev, std::vector<uint8_t>& scratch) {
  switch (ev.kind) {
    case decodedEvent::Kind::Empty:
      return Message();
    case decodedEvent::Kind::Channel:
      return Message(std::span<const uint8_t>(ev.bytes, ev.size));
    case decodedEvent::Kind::SysEx:
      scratch.assign(1, ev.bytes[0]);
      scratch.insert(scratch.end(), ev.data.begin(), ev.data.end());
      return Message(std::span<const uint8_t>(scratch));
    case decodedEvent::Kind::MetaEvent:
      return _MetaMessage(ev.bytes[0], ev.data);
  }
  return Message();
}

std::string hexBytes(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += fmt::format("{:02X}", bytes[i]);
  }
  return s;
}

namespace {

// Fills SMF::Tracks.
struct recordSink {
  std::vector<Track>* tracks = nullptr;
  std::vector<uint8_t> scratch;

  void header(SMF& smf) {
    smf.Tracks.resize(smf.NumTracks());
    tracks = &smf.Tracks;
  }
  void beginTrack(int64_t, size_t, uint8_t) {}
  void add(int64_t trackNo, uint32_t delta, const decodedEvent& ev, size_t) {
    (*tracks)[static_cast<size_t>(trackNo)].Add(delta, toMessage(ev, scratch));
  }
  void close(int64_t trackNo, uint32_t delta, size_t) {
    (*tracks)[static_cast<size_t>(trackNo)].Close(delta);
  }
};

// Notes where each announced track's events lie and how many are playable.
// Only track chunks that are present get an entry, so the cost follows the
// file and not the header's announcement.
struct outlineSink {
  uint16_t numTracks = 0;
  std::vector<TrackExtent> tracks;
  std::vector<uint8_t> closed;

  void header(SMF& smf) { numTracks = smf.NumTracks(); }
  void beginTrack(int64_t trackNo, size_t pos, uint8_t runningStatus) {
    if (trackNo >= numTracks) return;
    tracks.push_back(TrackExtent{pos, pos, runningStatus, 0});
    closed.push_back(0);
  }
  void add(int64_t trackNo, uint32_t, const decodedEvent& ev, size_t endPos) {
    const auto t = static_cast<size_t>(trackNo);
    if (closed[t]) return;
    tracks[t].End = endPos;
    // Of the messages the reader makes, exactly the channel messages play.
    if (ev.kind == decodedEvent::Kind::Channel) ++tracks[t].Playable;
  }
  void close(int64_t trackNo, uint32_t, size_t endPos) {
    const auto t = static_cast<size_t>(trackNo);
    if (closed[t]) return;
    closed[t] = 1;
    tracks[t].End = endPos;
  }
};

// Runs one read; on success `done` receives the reader's record.
template <bool kTrace, class Sink, class Done>
platform::Error runWith(readerCounter& in, Sink& sink, Logger* logger, Done&& done) {
  reader<Sink, kTrace> r(in, sink, logger);
  if (platform::Error e = r.ReadHeader()) return e;
  platform::Error e = r.ReadTracks();
  if (!platform::Is(e, platform::ErrEOF())) return e;
  done(r.record());
  return {};
}

template <class Sink, class Done>
platform::Error run(readerCounter& in, Sink& sink, Logger* logger, Done&& done) {
  if (logger != nullptr) return runWith<true>(in, sink, logger, std::forward<Done>(done));
  return runWith<false>(in, sink, nullptr, std::forward<Done>(done));
}

// A file opened for reading, unbuffered; closed on every way out.
class fileSource final : public platform::ByteSource {
 public:
  static platform::Result<std::unique_ptr<fileSource>> Open(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return platform::Errorf("open {}: {}", path, std::strerror(errno));
    std::setvbuf(f, nullptr, _IONBF, 0);
    return std::unique_ptr<fileSource>(new fileSource(f, path));
  }
  ~fileSource() override { std::fclose(f_); }

  platform::ReadResult Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return {};
    const size_t n = std::fread(buf.data(), 1, buf.size(), f_);
    if (n < buf.size()) {
      if (std::ferror(f_)) {
        return {n, platform::Errorf("read {}: {}", path_, std::strerror(errno))};
      }
      if (n == 0) return {0, platform::ErrEOF()};
    }
    return {n, platform::Error()};
  }

  // The size of a regular file, 0 when unknown; sizes the first read only.
  size_t SizeHint() const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path_, ec)) return 0;
    const auto size = std::filesystem::file_size(path_, ec);
    return ec ? 0 : static_cast<size_t>(size);
  }

 private:
  fileSource(std::FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
  std::FILE* f_;
  std::string path_;
};

readConfig configure(const std::vector<Option>& options) {
  readConfig cfg;
  for (const Option& o : options) {
    if (o) o(cfg);
  }
  return cfg;
}

platform::Result<SMF> readRecord(readerCounter& in, const readConfig& cfg) {
  recordSink sink;
  SMF out;
  platform::Error e = run(in, sink, cfg.Logger, [&](SMF& smf) { out = std::move(smf); });
  if (e) return e;
  return out;
}

}  // namespace

// Fills an Outline's fields.
struct outlineAccess {
  static platform::Result<Outline> read(readerCounter& in, std::span<const uint8_t> bytes) {
    outlineSink sink;
    Outline out;
    platform::Error e = run(in, sink, nullptr, [&](SMF& smf) {
      out.format_ = smf.Format();
      out.numTracks_ = smf.NumTracks();
      out.timeFormat_ = smf.TimeFormat;
      out.tempoChanges_ = std::move(smf.tempoChanges_);
    });
    if (e) return e;
    out.tracks_ = std::move(sink.tracks);
    if (bytes.data() != nullptr) {
      out.bytes_ = bytes;
    } else {
      out.bytes_ = in.bytes();
      out.store_ = in.takeStore();
    }
    return out;
  }
};

platform::Result<SMF> ReadFrom(platform::ByteSource& src, const std::vector<Option>& options) {
  const readConfig cfg = configure(options);
  readerCounter in(src, 0);
  return readRecord(in, cfg);
}

platform::Result<SMF> ReadFile(const std::string& path, const std::vector<Option>& options) {
  const readConfig cfg = configure(options);
  auto file = fileSource::Open(path);
  if (!file) return file.error();
  readerCounter in(**file, (*file)->SizeHint());
  return readRecord(in, cfg);
}

platform::Result<Outline> ReadOutline(const std::string& path) {
  auto file = fileSource::Open(path);
  if (!file) return file.error();
  readerCounter in(**file, (*file)->SizeHint());
  return outlineAccess::read(in, {});
}

platform::Result<Outline> ReadOutlineFrom(std::span<const uint8_t> file) {
  readerCounter in(file);
  // An empty input fails at its header, so the bytes are never null here.
  return outlineAccess::read(in, file);
}

PlayableEvents::PlayableEvents(std::span<const uint8_t> file, const TrackExtent& track) noexcept
    : in_(file), end_(track.End), status_(runningstatus::NewSMFReader(track.RunningStatus)) {
  in_.skip(track.Begin);
}

bool PlayableEvents::Next() {
  // The same decoding as the first read, from the same place with the same
  // running status, so the events are the same.
  noTrace trace;
  decodedEvent ev;
  while (in_.pos() < end_) {
    uint32_t delta = 0;
    if (readEventInto(in_, status_, delta, ev, trace) != decodeStatus::Ok) break;
    if (__builtin_add_overflow(absTicks_, static_cast<int64_t>(delta), &absTicks_)) {
      absTicks_ = INT64_MAX;
    }
    if (ev.kind == decodedEvent::Kind::Channel) {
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
  noTrace trace;
  decodedEvent ev;
  while (in_.pos() < end_) {
    uint32_t delta = 0;
    if (readEventInto(in_, status_, delta, ev, trace) != decodeStatus::Ok) break;
    if (__builtin_add_overflow(absTicks_, static_cast<int64_t>(delta), &absTicks_)) {
      absTicks_ = INT64_MAX;
    }
    if (ev.kind == decodedEvent::Kind::Empty) continue;
    meta_ = ev.kind == decodedEvent::Kind::MetaEvent;
    size_ = ev.kind == decodedEvent::Kind::Channel ? ev.size : 0;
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
