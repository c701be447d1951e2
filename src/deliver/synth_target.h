#pragma once

#include <memory>

#include "deliver/target.h"

namespace tembro::synth {
class Synth;
}

namespace tembro::deliver {

// The built-in synthesizer as a target, fed on a thread of its own,
// "tembro-to-synth", in order (applying a message costs the synthesizer a few
// microseconds: a note starts its voices, too much for the playback thread's
// timing). Its Silence cuts the sound at once (note-offs alone would leave
// notes held by the sustain pedal and release tails sounding), then resets the
// pedal and the sound on every channel as a MIDI target's silence does. The
// synthesizer itself is shared, not owned: Close leaves it as it is.
class SynthTarget final : public Target {
 public:
  explicit SynthTarget(std::shared_ptr<synth::Synth> synth);
  SynthTarget(const SynthTarget&) = delete;
  SynthTarget& operator=(const SynthTarget&) = delete;
  ~SynthTarget() override;

  std::string Role() const override { return "synthesizer"; }
  void Send(std::span<const midilib::Message> block) override;
  void SendAt(std::span<const midilib::Message> block, Clock::time_point due) override;
  // With an audio driver the synthesizer plays each message from the block of
  // its time; offline nothing waits for the clock.
  bool KeepsTime() const override { return true; }
  void Silence() override;
  void Release() override { Silence(); }
  bool Flush(Clock::time_point deadline) override;
  // The synthesizer watches its own audio device.
  void Check(Clock::time_point) override {}
  bool Close(Clock::time_point deadline) override;

 private:
  struct Item;
  class Queue;
  std::unique_ptr<Queue> queue_;
  bool closed_ = false;
  bool closedCleanly_ = true;
};

}  // namespace tembro::deliver
