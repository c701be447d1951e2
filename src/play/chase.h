#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "load/event.h"
#include "midilib/message.h"

namespace tembro::play {

// Bit n set: the list holds a channel message on channel n (0 to 15).
using ChannelMask = uint16_t;

// The channels that the channel messages of `events` use.
[[nodiscard]] ChannelMask ChannelsOf(std::span<const load::PlaybackEvent> events);

// The messages that set a synthesizer's channels to what `events[0, place)`
// has set up, to be sent back to back before event `place` plays:
//
// - A channel in `fileChannels` that no event before `place` uses gets only
//   Reset All Controllers (controller 121), so that what a later part of the
//   file set (before a seek back or a loop) does not linger.
// - A channel used before `place` gets Reset All Controllers, then the bank
//   select that was in force at its last program change and that program, the
//   bank select registers where they changed since, the last value of every
//   other controller the file set (in controller order), each registered and
//   non-registered parameter the file set (selection, then data entry MSB and
//   LSB), the parameter selection in force at `place`, channel pressure and
//   pitch bend.
// - Channels outside `fileChannels` get nothing.
//
// Reset All Controllers in the file forgets what it resets (modulation,
// expression, the pedals 64 to 67, the parameter selection, channel pressure
// and pitch bend). Not restored: channel mode messages other than 121, data
// increment and decrement (96, 97), polyphonic key pressure and notes.
// Messages that are not channel messages are ignored. `place` beyond the end
// counts as the end.
[[nodiscard]] std::vector<midilib::Message> Chase(std::span<const load::PlaybackEvent> events,
                                                  std::size_t place, ChannelMask fileChannels);

}  // namespace tembro::play
