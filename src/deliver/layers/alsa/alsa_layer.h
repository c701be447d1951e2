#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deliver/layers/layer.h"
#include "deliver/layers/opened_ports.h"
#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers::alsa {

// The ALSA sequencer, through alsa-lib.
class AlsaLayer final : public Layer {
 public:
  LayerKind Kind() const override { return LayerKind::Alsa; }
  // "ALSA".
  std::string Name() const override;

  // Opens a sequencer client called `name` with one output port of that
  // name, which other clients read from and subscribe to. Errors: "can't
  // open default MIDI out: cannot open the ALSA sequencer: <ALSA's text>",
  // "can't open virtual out port: <ALSA's text>".
  [[nodiscard]] platform::Result<std::shared_ptr<Out>> OpenVirtualOut(
      std::string_view name) override;

  // The ports other clients can be written to and subscribed for writing (the
  // MIDI, synthesizer and application ports), client by client; the system
  // client's and Tembro's own are left out. Address "<client>:<port>". The
  // same error as OpenVirtualOut's when there is no sequencer.
  [[nodiscard]] platform::Result<std::vector<Destination>> Destinations() override;

  // A port of the client "Tembro destination" connected to the sequencer port
  // `address` ("<client>:<port>") each time it opens; its sends go straight
  // to the destination, as the virtual port's do. Open errors: those of
  // OpenVirtualOut, and "can't connect to ALSA port C:P: <ALSA's text>".
  // Error: "not an ALSA port address: \"...\"".
  [[nodiscard]] platform::Result<std::shared_ptr<Out>> DestinationOut(
      std::string_view address) override;

  platform::Error Close() override { return opened_.CloseAll(); }

 private:
  OpenedPorts opened_;
};

std::shared_ptr<AlsaLayer> MakeLayer();

}  // namespace tembro::layers::alsa
