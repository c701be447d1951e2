// Feeds arbitrary bytes to the SMF reader three ways and checks that they
// agree: the player's one-pass load (load::DecodeBytes: merged playback list,
// tempo map, header, song), the full record over a memory source with the
// list built the plain way, and the full record over a source that hands out
// at most 7 bytes per read. The record reads Standard MIDI Files only: for a
// RIFF MIDI file it reads the file that load::UnwrapRiffMidi finds inside,
// and a file the unwrapping refuses must be refused by the load with the same
// error. Any
// difference, crash or sanitizer report is a finding. Work per input stays in
// proportion to its size.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "load/reader.h"
#include "load/reference_list.h"
#include "load/riff.h"
#include "midilib/smf/reader.h"
#include "platform/byte_source.h"

namespace {

// Delivers at most 7 bytes per read.
class dripSource final : public platform::ByteSource {
 public:
  explicit dripSource(std::span<const uint8_t> data) : data_(data) {}
  platform::ReadResult Read(std::span<uint8_t> buf) override {
    if (pos_ >= data_.size()) return {0, platform::ErrEOF()};
    const size_t n = std::min({buf.size(), data_.size() - pos_, size_t{7}});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, platform::Error()};
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

// Entry by entry; tempos compare by their bits, so an infinite or undefined
// tempo must be the same one on both sides.
bool sameTempoMaps(const midilib::smf::TempoChanges& a, const midilib::smf::TempoChanges& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].AbsTicks != b[i].AbsTicks || a[i].AbsTimeMicroSec != b[i].AbsTimeMicroSec ||
        std::bit_cast<uint64_t>(a[i].BPM) != std::bit_cast<uint64_t>(b[i].BPM)) {
      return false;
    }
  }
  return true;
}

bool sameTracks(const midilib::smf::SMF& a, const midilib::smf::SMF& b) {
  if (a.Tracks.size() != b.Tracks.size()) return false;
  for (size_t i = 0; i < a.Tracks.size(); ++i) {
    if (a.Tracks[i].Events() != b.Tracks[i].Events()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> whole(data, size);

  auto decoded = tembro::load::DecodeBytes(whole);
  std::span<const uint8_t> file = whole;
  if (tembro::load::IsRiffMidi(whole)) {
    auto inner = tembro::load::UnwrapRiffMidi(whole);
    if (!inner) {
      if (decoded.has_value()) fail("a RIFF file the unwrapping refuses loads");
      if (decoded.error().Text() != inner.error().Text()) fail("RIFF errors");
      return 0;
    }
    file = *inner;
  }
  platform::MemorySource memory(file);
  auto record = midilib::smf::ReadFrom(memory);
  dripSource drip(file);
  auto dripped = midilib::smf::ReadFrom(drip);

  if (decoded.has_value() != record.has_value()) fail("load and record disagree on success");
  if (record.has_value() != dripped.has_value()) fail("short reads change the verdict");
  if (!record) {
    if (decoded.error().Text() != record.error().Text()) fail("load and record errors");
    if (dripped.error().Text() != record.error().Text()) fail("short-read errors");
    return 0;
  }
  if (!sameTracks(*record, *dripped)) fail("short reads change the tracks");
  if (!sameTempoMaps(record->TempoMap(), dripped->TempoMap())) {
    fail("short reads change the tempo map");
  }
  if (!sameTempoMaps(decoded->TempoMap, record->TempoMap())) fail("tempo maps");
  if (decoded->Format != record->Format() || decoded->NumTracks != record->NumTracks() ||
      !(decoded->TimeFormat == record->TimeFormat)) {
    fail("headers");
  }

  const tembro::load::PlaybackList& list = decoded->Events;
  const std::vector<tembro::load::PlaybackEvent> expected =
      tembro::load::testing::ReferenceList(*record);
  if (list->size() != expected.size()) fail("list sizes");
  for (size_t i = 0; i < expected.size(); ++i) {
    if ((*list)[i].Delta != expected[i].Delta) fail("deltas");
    if (!((*list)[i].RawData == expected[i].RawData)) fail("messages");
  }
  return 0;
}
