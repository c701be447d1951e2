#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "deliver/layers/layer.h"
#include "deliver/layers/opened_ports.h"
#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers::rtmidi {

struct ClientMaker;  // client.h

// Which of RtMidi's APIs a layer may use.
enum class Apis {
  All,     // every compiled API, in RtMidi's order
  NoJack,  // every compiled API but JACK (which our own JACK layer serves)
};

// The MIDI layers RtMidi reaches, for systems where we have no layer of our
// own. Its ports serialise their own calls.
class RtMidiLayer final : public Layer {
 public:
  RtMidiLayer(std::shared_ptr<const ClientMaker> maker, Apis apis);

  // The kind of the API Name() names.
  LayerKind Kind() const override;
  // The API the virtual port opened on, before that the first one tried:
  // "ALSA", "JACK" or RtMidi's display name of the API.
  std::string Name() const override;

  // Creates an RtMidi client called `name` and opens a virtual output port of
  // that name on it, on the first API (in RtMidi's order) that can make a
  // client whose port opens. Errors: "can't open default MIDI out: <RtMidi
  // text of the first API>", "can't open virtual out port: <RtMidi text>".
  [[nodiscard]] platform::Result<std::shared_ptr<Out>> OpenVirtualOut(
      std::string_view name) override;

  // The output ports of every API this layer may use, each API through a
  // client that lives for the listing; APIs that are not there are skipped.
  // Each is named and addressed by RtMidi's name of the port. An error
  // ("can't open default MIDI out: ...") only when no API answers.
  [[nodiscard]] platform::Result<std::vector<Destination>> Destinations() override;

  // A port that opens as the first port named `address` on the first API,
  // in order, that lists one; "can't open MIDI out port (name): it is not
  // there" when none does. Never an error itself.
  [[nodiscard]] platform::Result<std::shared_ptr<Out>> DestinationOut(
      std::string_view address) override;

  // Closes the virtual ports this layer opened; the first failure comes back.
  platform::Error Close() override { return opened_.CloseAll(); }

 private:
  const std::shared_ptr<const ClientMaker> maker_;
  const Apis apis_;
  OpenedPorts opened_;
  mutable std::mutex mu_;
  std::string name_;  // see Name()
};

// A layer over RtMidi's own clients.
std::shared_ptr<RtMidiLayer> MakeLayer(Apis apis = Apis::All);
// A layer whose clients, and its ports' clients, come from `maker` instead of
// RtMidi (how a test stands in clients that fail).
std::shared_ptr<RtMidiLayer> MakeLayerWith(std::shared_ptr<const ClientMaker> maker,
                                           Apis apis = Apis::All);

}  // namespace tembro::layers::rtmidi
