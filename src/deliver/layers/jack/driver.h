#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "deliver/layers/port.h"
#include "deliver/layers/virtual_out_driver.h"
#include "platform/error.h"

namespace tembro::layers::jack {

// The driver over the JACK API. It only makes virtual output ports.
class Driver final : public layers::VirtualOutDriver {
 public:
  // Always "jackdrv".
  std::string String() const override;

  // Opens a JACK client called `name` with one MIDI output port of that name
  // ("name:name"), on the server JACK_DEFAULT_SERVER names, without starting
  // a server. Errors: "no JACK server is running under the name \"...\"",
  // "can't open JACK client \"...\": ...", "can't register JACK port ...".
  [[nodiscard]] platform::Result<std::shared_ptr<layers::Out>> OpenVirtualOut(
      std::string_view name);
};

std::shared_ptr<Driver> New();

// An output port, not opened yet, that opens as the client `client` with the
// port `port` and connects itself to the JACK MIDI input `destination` (its
// full name, "client:port") each time it opens, on the server that
// JACK_DEFAULT_SERVER names. Its sends never wait, as the virtual port's.
// Open errors: those of OpenVirtualOut, and "can't connect to JACK port
// \"...\"" when the destination is not there.
std::shared_ptr<layers::Out> ConnectedOut(std::string client, std::string port,
                                          std::string destination);

}  // namespace tembro::layers::jack
