#pragma once

#include <vector>

#include "midilib/message.h"

namespace tembro::deliver {

// Note Off for every key of every channel, in channel-key order.
const std::vector<midilib::Message>& NoteOffBurst();

// What a MIDI target gets when the music stops (Pause, Stop, a seek, a switch
// of output, closing): NoteOffBurst, then Sustain off (controller 64, 0) and
// All Sound Off (controller 120, 0) on every channel, channel by channel.
const std::vector<midilib::Message>& SilenceBlock();

}  // namespace tembro::deliver
