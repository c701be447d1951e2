#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deliver/layers/layer.h"
#include "deliver/layers/opened_ports.h"
#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers::jack {

// A JACK server: the one JACK_DEFAULT_SERVER names, or the default one. No
// server is ever started.
class JackLayer final : public Layer {
 public:
  LayerKind Kind() const override { return LayerKind::Jack; }
  // "JACK".
  std::string Name() const override;

  // Opens a JACK client called `name` with one MIDI output port of that name
  // ("name:name"). Errors: "no JACK server is running under the name
  // \"...\"", "can't open JACK client \"...\": ...", "can't register JACK
  // port ...".
  [[nodiscard]] platform::Result<std::shared_ptr<Out>> OpenVirtualOut(
      std::string_view name) override;

  // The server's MIDI inputs, by full name ("client:port", which is also the
  // address), through a client of its own that lives for the listing; the
  // ports of Tembro's own clients are left out. Errors: as OpenVirtualOut's.
  [[nodiscard]] platform::Result<std::vector<Destination>> Destinations() override;

  // A port "Tembro destination:out" connected to the MIDI input `address`
  // (its full name) each time it opens; its sends never wait, as the virtual
  // port's. Open errors: those of OpenVirtualOut, and "can't connect to JACK
  // port \"...\": there is no such port" when the input is not there. Never
  // an error itself: any name may be a JACK port's.
  [[nodiscard]] platform::Result<std::shared_ptr<Out>> DestinationOut(
      std::string_view address) override;

  platform::Error Close() override { return opened_.CloseAll(); }

 private:
  OpenedPorts opened_;
};

std::shared_ptr<JackLayer> MakeLayer();

}  // namespace tembro::layers::jack
