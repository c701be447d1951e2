#pragma once

#include <string>

#include "midi/event.h"
#include "platform/error.h"

namespace tembro::midi {

// Loads the Standard MIDI File at `path` into a playback list: every track's
// events merged by tick (equal ticks keep track order, then file order), each
// with the time to wait after the previous one. On failure the error tells
// what went wrong; nothing is returned.
[[nodiscard]] platform::Result<FileInfo> ReadFile(const std::string& path);

}  // namespace tembro::midi
