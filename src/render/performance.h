#pragma once

#include <span>
#include <vector>

#include "load/event.h"
#include "play/chase.h"
#include "play/shaper.h"

namespace tembro::render {

// What the sequencer sends for one run of `events` from the start, as a list
// whose deltas are wall time: first the chase for the start (play::Chase for
// `fileChannels`), then every event's messages reshaped by a play::Shaper set
// to `shaping`, each due at its time from the start played at `percent` %
// (play::WallTime of the summed deltas, negative deltas counting as 0, so
// rounding does not add up). Events without data and messages the shaping
// drops are left out. `percent` must be above 0.
[[nodiscard]] std::vector<load::PlaybackEvent> Perform(std::span<const load::PlaybackEvent> events,
                                                       play::ChannelMask fileChannels,
                                                       play::Shaping shaping, int percent);

}  // namespace tembro::render
