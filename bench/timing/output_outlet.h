#pragma once

#include <cstdint>
#include <span>

#include "deliver/output.h"
#include "midilib/builders.h"
#include "play/outlet.h"

// The sequencer's outlet over an output: blocks go out message by message;
// the silence is the output's note-off burst, then Sustain off (controller
// 64) and All Sound Off (controller 120) on every channel.
class OutputOutlet : public tembro::play::Outlet {
 public:
  explicit OutputOutlet(tembro::deliver::Output& output) : output_(output) {}
  void Send(std::span<const midilib::Message> block) override {
    for (const midilib::Message& m : block) (void)output_.Send(m);
  }
  void Silence() override {
    output_.AllNotesOff();
    for (uint8_t channel = 0; channel < 16; ++channel) {
      (void)output_.Send(midilib::channelMessage2(channel, 0xB, 64, 0));
      (void)output_.Send(midilib::channelMessage2(channel, 0xB, 120, 0));
    }
  }

 private:
  tembro::deliver::Output& output_;
};
