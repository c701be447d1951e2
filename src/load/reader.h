#pragma once

#include <string>

#include "load/event.h"
#include "midilib/smf/reader.h"
#include "platform/error.h"

namespace tembro::load {

// Loads the Standard MIDI File at `path` into a playback list: the playable
// events of every track merged by tick (equal ticks keep track order, then file
// order), each with the time to wait after the previous one. Tempo changes
// anywhere in the file apply to all tracks. Fails with "cannot read MIDI file
// PATH: REASON" (PATH quoted, the reader's error as cause); nothing is
// returned then.
[[nodiscard]] platform::Result<FileInfo> LoadFile(const std::string& path);

// The playback list of a file read by smf::ReadOutline or ReadOutlineFrom:
// every Delta a whole number of microseconds, never negative; the first one
// the time from the start of the file. Costs one PlaybackEvent per playable event and
// no allocation per event. Throws std::bad_alloc when memory runs out.
[[nodiscard]] PlaybackList BuildEventList(const midilib::smf::Outline& outline);

}  // namespace tembro::load
