#pragma once

// The playback list built the plain way, step by step as the loader is meant
// to behave: every playable event of every track with its position, one stable
// sort by position, each position timed with SMF::TimeAt. Tests and the fuzz
// target compare tembro::midi's merged list against it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "load/event.h"
#include "midilib/smf/reader.h"

namespace tembro::load::testing {

inline std::vector<PlaybackEvent> ReferenceList(midilib::smf::SMF& smf) {
  struct tickEvent {
    int64_t absTicks;
    midilib::Message data;
  };
  std::vector<tickEvent> all;
  for (const midilib::smf::Track& track : smf.Tracks) {
    int64_t sum = 0;
    for (const midilib::smf::Event& e : track) {
      sum += e.Delta;
      if (!e.Message.IsMeta() && e.Message.IsPlayable()) {
        all.push_back({sum, midilib::Message(e.Message.Bytes())});
      }
    }
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const tickEvent& a, const tickEvent& b) { return a.absTicks < b.absTicks; });
  std::vector<PlaybackEvent> out;
  int64_t previous = 0;
  for (const tickEvent& te : all) {
    const int64_t t = smf.TimeAt(midilib::smf::TickCount(te.absTicks)).count();
    const int64_t d = t - previous;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t ns = d < 0 ? 0 : (d > kMax / 1000 ? kMax : d * 1000);
    out.push_back(PlaybackEvent{std::chrono::nanoseconds(ns), te.data});
    previous = t;
  }
  return out;
}

}  // namespace tembro::load::testing
