#pragma once

#include <chrono>
#include <memory>
#include <span>

#include "deliver/fan_out.h"
#include "deliver/layers/port.h"
#include "deliver/port_target.h"
#include "play/outlet.h"

// The sequencer's outlet over one MIDI port, as the player has it: the port
// behind its target and the fan-out.
class PortOutlet : public tembro::play::Outlet {
 public:
  explicit PortOutlet(std::shared_ptr<tembro::layers::Out> port)
      : fanOut_(std::make_shared<tembro::deliver::PortTarget>(
            "port", "tembro-port", std::move(port), tembro::deliver::PortTargetOptions{},
            nullptr)) {}
  void Send(std::span<const midilib::Message> block) override { fanOut_.Send(block); }
  void Silence() override { fanOut_.Silence(); }
  // Waits until the port has been handed everything; true when it has.
  bool Flush(std::chrono::milliseconds limit) {
    return fanOut_.Flush(std::chrono::steady_clock::now() + limit);
  }

 private:
  tembro::deliver::FanOut fanOut_;
};
