#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "deliver/layers/port.h"
#include "deliver/layers/virtual_out_driver.h"
#include "platform/error.h"

namespace tembro::layers::alsa {

// The driver over the ALSA sequencer. It only makes virtual output ports.
class Driver final : public layers::VirtualOutDriver {
 public:
  // Always "alsadrv".
  std::string String() const override;

  // Opens a sequencer client called `name` with one output port of that name,
  // which other clients read from and subscribe to. Errors: "can't open
  // default MIDI out: cannot open the ALSA sequencer: <ALSA's text>",
  // "can't open virtual out port: <ALSA's text>".
  [[nodiscard]] platform::Result<std::shared_ptr<layers::Out>> OpenVirtualOut(
      std::string_view name);
};

std::shared_ptr<Driver> New();

// An output port, not opened yet, that opens as the sequencer client `client`
// with the port `port` and connects it to the port `destClient`:`destPort`
// each time it opens. Its sends go straight to the destination, as the
// virtual port's do. Open errors: those of OpenVirtualOut, and "can't connect
// to ALSA port C:P: <ALSA's text>".
std::shared_ptr<layers::Out> ConnectedOut(std::string client, std::string port, int destClient,
                                          int destPort);

// The sequencer address at the end of a port's listed name ("FLUID Synth
// (1234):Synth input port (1234:0) 129:0" ends with 129:0); false when the
// name does not end with one.
bool AddressOf(std::string_view listedName, int* client, int* port);

}  // namespace tembro::layers::alsa
