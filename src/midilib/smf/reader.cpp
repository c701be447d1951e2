/*
 * Runs one walk over an input and assembles the finished record. Both entry points wrap their
 * source in an InputCursor and meet in readRecord. There a sink collects the tracks, while the
 * header fields and tempo changes arrive through a callback once the walk has succeeded.
 */
#include "midilib/smf/reader.h"

#include <memory>
#include <utility>

#include "midilib/internal/utils/decode.h"
#include "midilib/smf/event_decoder.h"
#include "midilib/smf/walk.h"
#include "platform/file_source.h"

namespace midilib::smf {

void SMF::FinishTempoChanges() {
  // Once the flag is set the times stay as computed, so TimeFormat has to be final before the
  // first call.
  if (tempoChangesFinished_) return;
  SortTempoChanges(tempoChanges_);
  CalculateAbsTimes(tempoChanges_, TimeFormat);
  tempoChangesFinished_ = true;
}

std::chrono::microseconds SMF::TimeAt(TickCount absTicks) {
  FinishTempoChanges();
  // The qualifier is needed because the member of the same name hides the free function.
  return smf::TimeAt(tempoChanges_, TimeFormat, absTicks);
}

namespace {

// Writes the trace to a logger, one line per call.
struct LogTrace {
  Logger* logger;
  template <class Line>
  void operator()(const Line& line) const {
    std::string text = line();
    text += '\n';
    logger->Log(text);
  }
};

// Fills the tracks of a record.
struct RecordSink {
  std::vector<Track> tracks;
  std::vector<uint8_t> scratch;

  // Sized before events are added, since add and close index without a check and rely on trackNo
  // being below NumTracks.
  void header(const FileHeader& h) { tracks.resize(h.NumTracks); }
  void beginTrack(int64_t, size_t, uint8_t) {}
  void add(int64_t trackNo, uint32_t delta, const DecodedEvent& ev, size_t) {
    tracks[static_cast<size_t>(trackNo)].Add(delta, ToMessage(ev, scratch));
  }
  void close(int64_t trackNo, uint32_t delta, size_t) {
    tracks[static_cast<size_t>(trackNo)].Close(delta);
  }
};

// Runs one walk over the input; on success `done` receives the header and the
// tempo changes as read.
template <class Trace, class Sink, class Done>
platform::Error walkWith(InputCursor& in, Sink& sink, Trace trace, Done&& done) {
  Walk<Sink, Trace> w(in, sink, trace);
  if (platform::Error e = w.ReadHeader()) return e;
  platform::Error e = w.ReadTracks();
  // The end of the input is success here but a failure while the header is read. On other errors
  // done is not called.
  if (!platform::Is(e, platform::ErrEOF())) return e;
  done(w.Header(), w.TakeTempoChanges());
  return {};
}

template <class Sink, class Done>
platform::Error walk(InputCursor& in, Sink& sink, Logger* logger, Done&& done) {
  if (logger != nullptr) return walkWith(in, sink, LogTrace{logger}, std::forward<Done>(done));
  return walkWith(in, sink, NoTrace(), std::forward<Done>(done));
}

platform::Result<SMF> readRecord(InputCursor& in, const ReadOptions& options) {
  RecordSink sink;
  SMF record;
  platform::Error e = walk(in, sink, options.Logger, [&](const FileHeader& h, TempoChanges tempo) {
    record = SMF(h.Format, h.NumTracks, h.Division, std::move(tempo));
  });
  if (e) return e;
  // Comes after the walk, because the callback replaces the whole record and would drop tracks set
  // earlier.
  record.Tracks = std::move(sink.tracks);
  record.FinishTempoChanges();
  return record;
}

}  // namespace

platform::Result<SMF> ReadFrom(platform::ByteSource& src, const ReadOptions& options) {
  InputCursor in(src, 0);
  return readRecord(in, options);
}

platform::Result<SMF> ReadFile(const std::string& path, const ReadOptions& options) {
  auto file = platform::FileSource::Open(path);
  if (!file) return file.error();
  InputCursor in(**file, (*file)->SizeHint());
  return readRecord(in, options);
}

}  // namespace midilib::smf
