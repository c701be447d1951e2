#pragma once

#include <span>

#include "midilib/message.h"

namespace tembro::play {

// Where the Sequencer's messages go. Both calls return at once, whatever the
// places behind the outlet do (they queue); they come from the playback
// thread and from the thread that pauses, stops or seeks, never two at once
// from one Sequencer.
class Outlet {
 public:
  virtual ~Outlet() = default;
  // Messages to play now, in order, back to back.
  virtual void Send(std::span<const midilib::Message> block) = 0;
  // Everything sounding ends: after what was sent before, every place gets a
  // Note Off for every key of every channel,
  // Sustain off and All Sound Off on every channel (the built-in synthesizer
  // also cuts its release and reverb tails).
  virtual void Silence() = 0;
};

}  // namespace tembro::play
