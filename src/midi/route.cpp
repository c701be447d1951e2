/*
 * Gives the program's messages a second way out, either straight into a synthesizer or through a
 * Sink to another port. Both kinds of route release every key on AllNotesOff, and Leave does the
 * same before the route is given up. Callers see only the Route interface and get an instance from
 * SynthRoute or PortRoute.
 */
#include "midi/route.h"

#include <array>
#include <chrono>
#include <vector>
#include <utility>

#include "midi/sink.h"
#include "midilib/builders.h"
#include "midilib/drivers/port.h"
#include "synth/synth.h"

namespace tembro::midi {
namespace {

std::array<uint8_t, 3> noteOff(uint8_t channel, uint8_t key) {
  return {static_cast<uint8_t>(0x80 | channel), key, 0};
}

// Built on the first call and shared by every port route afterwards: 16 channels times 128 keys,
// 2048 messages.
const std::vector<midilib::Message>& noteOffBurst() {
  static const std::vector<midilib::Message> burst = [] {
    std::vector<midilib::Message> b;
    b.reserve(16 * 128);
    for (uint8_t channel = 0; channel < 16; ++channel) {
      for (uint8_t key = 0; key < 128; ++key) b.push_back(midilib::NoteOff(channel, key));
    }
    return b;
  }();
  return burst;
}

constexpr std::chrono::milliseconds kLeaveLimit{1500};

class SynthRouteImpl final : public Route {
 public:
  explicit SynthRouteImpl(std::shared_ptr<synth::Synth> s) : synth_(std::move(s)) {}
  void Send(const midilib::Message& msg) override { synth_->Send(msg.Bytes()); }
  void AllNotesOff() override {
    synth_->Silence();
    // The keys are released too, as the port's listeners see them released.
    for (uint8_t ch = 0; ch < 16; ++ch) {
      for (uint8_t key = 0; key < 128; ++key) synth_->Send(noteOff(ch, key));
    }
  }
  // The synthesizer is shared, so leaving only quiets it and does not close it.
  void Leave() override { AllNotesOff(); }

 private:
  std::shared_ptr<synth::Synth> synth_;
};

class PortRouteImpl final : public Route {
 public:
  explicit PortRouteImpl(std::shared_ptr<midilib::drivers::Out> port)
      : sink_(std::move(port), SinkOptions{}, nullptr) {}
  void Send(const midilib::Message& msg) override {
    (void)sink_.Push(std::span<const midilib::Message>(&msg, 1));
  }
  void AllNotesOff() override { (void)sink_.Push(noteOffBurst()); }
  // The Note Offs are pushed before the sink is closed, as nothing can follow them afterwards. The
  // deadline is counted from the moment the push has returned.
  void Leave() override {
    AllNotesOff();
    (void)sink_.Close(std::chrono::steady_clock::now() + kLeaveLimit);
  }

 private:
  Sink sink_;
};

}  // namespace

std::shared_ptr<Route> SynthRoute(std::shared_ptr<synth::Synth> synth) {
  return std::make_shared<SynthRouteImpl>(std::move(synth));
}

std::shared_ptr<Route> PortRoute(std::shared_ptr<midilib::drivers::Out> port) {
  return std::make_shared<PortRouteImpl>(std::move(port));
}

}  // namespace tembro::midi
