#pragma once

#include <chrono>
#include <memory>
#include <span>

#include "deliver/target.h"
#include "midilib/message.h"

namespace tembro::deliver {

// The player's one way out: every message and every silence goes to the port
// "Tembro" and to the second target (the built-in synthesizer, a chosen MIDI
// destination, or none), each behind its own queue. Nothing here waits on a
// target: a target that stalls affects only itself. One watchdog thread,
// "tembro-watch", checks the targets for stalls. Safe from any thread.
class FanOut {
 public:
  using Clock = std::chrono::steady_clock;

  // `port` (not null) is the virtual port's target. `checkEvery`: how often
  // the watchdog looks at the targets.
  explicit FanOut(std::shared_ptr<Target> port,
                  std::chrono::milliseconds checkEvery = std::chrono::milliseconds(250));
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;
  // Close with a deadline of two seconds from now.
  ~FanOut();

  // `block` to every target, in order, back to back.
  void Send(std::span<const midilib::Message> block);
  // As Send, for messages whose time is `due` (Target::SendAt).
  void SendAt(std::span<const midilib::Message> block, Clock::time_point due);
  // Whether every target keeps the due time of what SendAt gives it
  // (Target::KeepsTime): then nothing needs it at the exact moment.
  bool KeepsTime() const;
  // Every target silences what it sounds, after what it was given before.
  void Silence();
  // From the moment this returns, `next` (may be null) gets everything and
  // the second target it replaces nothing more but its Release, queued here.
  // Returns the replaced target; the caller closes it.
  std::shared_ptr<Target> Switch(std::shared_ptr<Target> next);
  std::shared_ptr<Target> Second() const;
  std::shared_ptr<Target> Port() const;
  // Waits until every target has handed on what it was given, at most until
  // `deadline`; true when all have.
  bool Flush(Clock::time_point deadline);
  // Releases the second target (the port's music was silenced by whoever
  // stopped it), then closes the second and the port, each with what is left
  // until `deadline`, and stops the watchdog. False when a target had to be
  // left behind. A second call returns true and does nothing.
  bool Close(Clock::time_point deadline);

 private:
  struct Targets;
  class Watchdog;
  std::shared_ptr<Targets> targets_;
  std::unique_ptr<Watchdog> watchdog_;
  bool closed_ = false;
};

}  // namespace tembro::deliver
