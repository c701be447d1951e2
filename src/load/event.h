#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "midilib/message.h"

namespace tembro::load {

// One event of a playback list.
struct PlaybackEvent {
  // Time to wait after the previous event (for the first, after the start).
  std::chrono::nanoseconds Delta{0};
  // One complete MIDI message.
  midilib::Message RawData;
};

static_assert(sizeof(PlaybackEvent) == 24);

// A playback list: shared between the open-file flow and the sequencer without
// copying, never changed once handed over.
using PlaybackList = std::shared_ptr<const std::vector<PlaybackEvent>>;

struct SongInfo;

// The result of loading a file.
struct FileInfo {
  std::string Path;
  PlaybackList Events;
  // Its channels and words (load/song.h); may be null.
  std::shared_ptr<const SongInfo> Song;
};

}  // namespace tembro::load
