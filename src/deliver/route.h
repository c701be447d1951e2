#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "midilib/message.h"

namespace tembro::layers {
class Out;
}
namespace tembro::synth {
class Synth;
}

namespace tembro::deliver {

// Note Off for every key of every channel, in channel-key order: what Pause
// and Stop send first, to the port and to a MIDI destination.
const std::vector<midilib::Message>& NoteOffBurst();

// A place the program's MIDI stream goes besides the virtual port: the
// built-in synthesizer or a MIDI destination. The Output hands it every
// message right after the port, and tells it when Pause or Stop silence the
// music. Calls come from the playback thread and the thread that pauses or
// stops, never two at once (the Output serialises them).
class Route {
 public:
  virtual ~Route() = default;
  // One complete message, bytes unchanged.
  virtual void Send(const midilib::Message& msg) = 0;
  // Pause and Stop: silences everything this route sounds.
  virtual void AllNotesOff() = 0;
  // The route is left: silences it and lets go of what it holds (a port is
  // closed). Nothing is sent to it afterwards.
  virtual void Leave() = 0;
  // Waits until everything given so far has been handed on, at most until
  // `deadline`; true when it was.
  virtual bool Flush(std::chrono::steady_clock::time_point deadline) = 0;
};

// The built-in synthesizer, fed on a thread of the route's own (in order,
// never waited for). AllNotesOff cuts its sound at once after what came
// before (note-offs alone leave notes held by the sustain pedal and release
// tails sounding). Leave silences it; the synthesizer itself stays, shared.
std::shared_ptr<Route> SynthRoute(std::shared_ptr<synth::Synth> synth);

// A MIDI output port that is open, fed through a Sink of its own (a bounded
// queue, a sender thread and a stall watchdog), as the virtual port is: a
// destination that stops taking messages delays nobody. AllNotesOff queues
// the same 2048 Note Off messages as the virtual port gets (every key,
// channel by channel) as one block; Leave queues them too, then closes the
// sink and the port (waiting at most about a second and a half for them to go
// out). Send failures are ignored, as they are for the virtual port during
// playback.
std::shared_ptr<Route> PortRoute(std::shared_ptr<tembro::layers::Out> port);

}  // namespace tembro::deliver
