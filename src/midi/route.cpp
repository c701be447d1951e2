#include "midi/route.h"

#include <array>
#include <utility>

#include "midilib/drivers/port.h"
#include "synth/synth.h"

namespace tembro::midi {
namespace {

std::array<uint8_t, 3> noteOff(uint8_t channel, uint8_t key) {
  return {static_cast<uint8_t>(0x80 | channel), key, 0};
}

class SynthRouteImpl final : public Route {
 public:
  explicit SynthRouteImpl(std::shared_ptr<synth::Synth> s) : synth_(std::move(s)) {}
  void Send(std::span<const uint8_t> msg) override { synth_->Send(msg); }
  void AllNotesOff() override {
    synth_->Silence();
    // The keys are released too, as the port's listeners see them released.
    for (uint8_t ch = 0; ch < 16; ++ch) {
      for (uint8_t key = 0; key < 128; ++key) synth_->Send(noteOff(ch, key));
    }
  }
  void Leave() override { AllNotesOff(); }

 private:
  std::shared_ptr<synth::Synth> synth_;
};

class PortRouteImpl final : public Route {
 public:
  explicit PortRouteImpl(std::shared_ptr<midilib::drivers::Out> port) : port_(std::move(port)) {}
  void Send(std::span<const uint8_t> msg) override { (void)port_->Send(msg); }
  void AllNotesOff() override {
    for (uint8_t ch = 0; ch < 16; ++ch) {
      for (uint8_t key = 0; key < 128; ++key) (void)port_->Send(noteOff(ch, key));
    }
  }
  void Leave() override {
    AllNotesOff();
    (void)port_->Close();
  }

 private:
  std::shared_ptr<midilib::drivers::Out> port_;
};

}  // namespace

std::shared_ptr<Route> SynthRoute(std::shared_ptr<synth::Synth> synth) {
  return std::make_shared<SynthRouteImpl>(std::move(synth));
}

std::shared_ptr<Route> PortRoute(std::shared_ptr<midilib::drivers::Out> port) {
  return std::make_shared<PortRouteImpl>(std::move(port));
}

}  // namespace tembro::midi
