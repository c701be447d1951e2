#pragma once

#include <chrono>
#include <span>
#include <string>

#include "midilib/message.h"

namespace tembro::deliver {

// One place the music goes (the port "Tembro", the built-in synthesizer, a
// chosen MIDI destination), behind a queue and a thread of its own, so that
// nothing it does delays the player or the other targets. Send and Silence
// never wait; they may be called from any thread, one at a time (the fan-out
// serialises them).
class Target {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Target() = default;

  // "port", "synthesizer" or "destination" (for diagnostics).
  virtual std::string Role() const = 0;
  // Queues `block` in order, back to back. A target whose queue is full (one
  // that stalled or cannot keep up) drops the block.
  virtual void Send(std::span<const midilib::Message> block) = 0;
  // As Send, for messages whose time is `due`: a target that places messages
  // in time keeps it; the others send them as Send does.
  virtual void SendAt(std::span<const midilib::Message> block, Clock::time_point due) {
    (void)due;
    Send(block);
  }
  // Whether SendAt keeps the due time of what it is given (Out::KeepsTime),
  // so that it need not come at the exact moment.
  virtual bool KeepsTime() const { return false; }
  // Queues the silence behind what waits (a full queue is dropped to make
  // room): everything this target sounds ends.
  virtual void Silence() = 0;
  // What a target gets when it is left (a switch of output, closing): the
  // notes it sounds end. A MIDI port gets a Note Off for every key of every
  // channel; the synthesizer cuts its sound as Silence does.
  virtual void Release() = 0;
  // Waits until everything queued so far has been handed on, at most until
  // `deadline`; true when it was.
  virtual bool Flush(Clock::time_point deadline) = 0;
  // Called now and then by the fan-out's watchdog: a target that has taken
  // nothing for too long while messages waited declares itself stalled.
  virtual void Check(Clock::time_point now) = 0;
  // Hands on what waits until `deadline`, then lets go of what it holds (a
  // port is closed, on the target's own thread). A thread still inside a MIDI
  // or audio layer at the deadline is left behind on purpose, with everything
  // it uses, and false comes back. Nothing is sent afterwards; a second call
  // returns the first one's result.
  virtual bool Close(Clock::time_point deadline) = 0;
};

}  // namespace tembro::deliver
