#pragma once

#include <chrono>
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
  // As Send, for the messages of an event whose time is `due` (now, or just
  // past when the playback thread woke late): an output that places messages
  // in time (a JACK port, the built-in synthesizer) keeps that time instead
  // of the moment they came.
  virtual void SendAt(std::span<const midilib::Message> block,
                      std::chrono::steady_clock::time_point due) {
    (void)due;
    Send(block);
  }
  // Whether every place behind the outlet keeps the due time SendAt gives
  // (the same latency after it, however late within that latency the call
  // comes): then the playback thread need not wake at the exact moment.
  virtual bool KeepsTime() const { return false; }
  // Everything sounding ends: after what was sent before, every place gets a
  // Note Off for every key of every channel,
  // Sustain off and All Sound Off on every channel (the built-in synthesizer
  // also cuts its release and reverb tails).
  virtual void Silence() = 0;
};

}  // namespace tembro::play
