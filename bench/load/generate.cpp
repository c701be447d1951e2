// Realistic, deterministic Standard MIDI File of about EVENTS track
// events for load benchmarks: format 1, 480 ticks per quarter note, a tempo
// track (track name, time signature, TEMPO_CHANGES Set Tempo events spread
// over the piece, default 40) and 15 instrument tracks on their own channels
// with running status, chords, note-offs as velocity-0 note-ons, controllers,
// pitch-bend sweeps, program changes, and now and then a system-exclusive or
// lyric event (which end running status, as they do in real files).

#include "generate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kInstrumentTracks = 15;
constexpr uint16_t kTicksPerQuarter = 480;

// A small deterministic generator (xorshift64*), the same on every machine.
class rng {
 public:
  explicit rng(uint64_t seed) : s_(seed ? seed : 1) {}
  uint32_t next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return static_cast<uint32_t>((s_ * 2685821657736338717ull) >> 32);
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint64_t s_;
};

class trackWriter {
 public:
  void delta(uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n-- > 0) bytes_.push_back(static_cast<uint8_t>(tmp[n] | (n ? 0x80 : 0)));
  }
  // A channel message, omitting the status byte under running status.
  void channel(uint32_t d, uint8_t status, uint8_t a, int b = -1) {
    delta(d);
    if (status != running_) bytes_.push_back(status);
    running_ = status;
    bytes_.push_back(a);
    if (b >= 0) bytes_.push_back(static_cast<uint8_t>(b));
    ++events_;
  }
  void meta(uint32_t d, uint8_t type, const std::vector<uint8_t>& data) {
    delta(d);
    bytes_.push_back(0xFF);
    bytes_.push_back(type);
    delta(static_cast<uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    running_ = 0;
    ++events_;
  }
  void text(uint32_t d, uint8_t type, const std::string& s) {
    meta(d, type, std::vector<uint8_t>(s.begin(), s.end()));
  }
  void sysex(uint32_t d, const std::vector<uint8_t>& body) {
    delta(d);
    bytes_.push_back(0xF0);
    delta(static_cast<uint32_t>(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    running_ = 0;
    ++events_;
  }
  void end(uint32_t d) { meta(d, 0x2F, {}); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t events() const { return events_; }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t running_ = 0;
  uint64_t events_ = 0;
};

// One instrument track of about `target` events over `lengthTicks` ticks.
trackWriter instrument(int channel, uint64_t target, uint64_t lengthTicks, rng& r) {
  trackWriter w;
  const auto ch = static_cast<uint8_t>(channel);
  w.text(0, 0x03, "Instrument " + std::to_string(channel + 1));
  w.channel(0, static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(r.below(128)));
  w.channel(0, static_cast<uint8_t>(0xB0 | ch), 7, 100);
  w.channel(0, static_cast<uint8_t>(0xB0 | ch), 10, static_cast<int>(r.below(128)));
  // The mean gap between events makes the track last about lengthTicks.
  const uint32_t meanGap = static_cast<uint32_t>(std::max<uint64_t>(1, 2 * lengthTicks / target));
  uint8_t held[4] = {};
  int heldCount = 0;
  uint32_t pending = 0;  // ticks since the last event written
  int bend = 8192;
  while (w.events() + 4 < target) {
    const uint32_t gap = r.below(meanGap + 1);
    pending += gap;
    const uint32_t pick = r.below(1000);
    if (pick < 700) {  // notes: release what is held, then a chord or a single note
      for (int i = 0; i < heldCount; ++i) {
        w.channel(pending, static_cast<uint8_t>(0x90 | ch), held[i], 0);
        pending = 0;
      }
      heldCount = 1 + (r.below(4) == 0 ? static_cast<int>(r.below(3)) : 0);
      const auto root = static_cast<uint8_t>(36 + r.below(48));
      for (int i = 0; i < heldCount; ++i) {
        held[i] = static_cast<uint8_t>(root + 4 * i);
        w.channel(pending, static_cast<uint8_t>(0x90 | ch), held[i],
                  static_cast<int>(40 + r.below(80)));
        pending = 0;
      }
    } else if (pick < 850) {  // controllers: modulation, expression, sustain
      static const uint8_t kControllers[] = {1, 11, 64, 74};
      w.channel(pending, static_cast<uint8_t>(0xB0 | ch), kControllers[r.below(4)],
                static_cast<int>(r.below(128)));
      pending = 0;
    } else if (pick < 995) {  // a short pitch-bend sweep
      for (int i = 0; i < 3; ++i) {
        bend = std::clamp(bend + static_cast<int>(r.below(1025)) - 512, 0, 16383);
        w.channel(pending, static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(bend & 0x7F),
                  bend >> 7);
        pending = r.below(4);
      }
    } else if (pick < 997) {
      w.channel(pending, static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(r.below(128)));
      pending = 0;
    } else if (pick < 998) {  // GS-style part setting
      w.sysex(pending, {0x41, 0x10, 0x42, 0x12, 0x40, static_cast<uint8_t>(0x10 | ch), 0x15,
                        static_cast<uint8_t>(r.below(3)), 0x00, 0xF7});
      pending = 0;
    } else {
      w.text(pending, 0x05, "la");
      pending = 0;
    }
  }
  for (int i = 0; i < heldCount; ++i) {
    w.channel(pending, static_cast<uint8_t>(0x90 | ch), held[i], 0);
    pending = 0;
  }
  w.end(pending);
  return w;
}

trackWriter tempoTrack(uint64_t tempoChanges, uint64_t lengthTicks, rng& r) {
  trackWriter w;
  w.text(0, 0x03, "Tempo");
  w.meta(0, 0x58, {4, 2, 24, 8});
  uint64_t at = 0;
  for (uint64_t i = 0; i < tempoChanges; ++i) {
    const uint64_t next = lengthTicks * i / tempoChanges;
    const uint32_t bpm = 60 + r.below(120);
    const uint32_t us = 60000000u / bpm;
    w.meta(
        static_cast<uint32_t>(next - at), 0x51,
        {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
    at = next;
  }
  w.end(static_cast<uint32_t>(lengthTicks - at));
  return w;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

GeneratedFile GenerateSmf(uint64_t events, uint64_t tempoChanges) {
  rng r(0x7E3B40ull + events);
  // The tempo changes count among the events. About two events per eighth
  // note per track: a dense but plausible piece.
  const uint64_t perTrack =
      (events > tempoChanges + 1000 ? events - tempoChanges : 1000) / kInstrumentTracks;
  const uint64_t lengthTicks = std::max<uint64_t>(perTrack * kTicksPerQuarter / 4, 1);

  std::vector<trackWriter> tracks;
  tracks.push_back(tempoTrack(tempoChanges, lengthTicks, r));
  for (int c = 0; c < kInstrumentTracks; ++c) {
    tracks.push_back(instrument(c == 9 ? 15 : c, perTrack, lengthTicks, r));
  }

  GeneratedFile file;
  std::vector<uint8_t>& out = file.bytes;
  out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(tracks.size()));
  out.push_back(kTicksPerQuarter >> 8);
  out.push_back(kTicksPerQuarter & 0xFF);
  for (const trackWriter& t : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put32(out, static_cast<uint32_t>(t.bytes().size()));
    out.insert(out.end(), t.bytes().begin(), t.bytes().end());
    file.events += t.events();
  }
  return file;
}
