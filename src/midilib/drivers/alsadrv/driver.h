#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "midilib/drivers/port.h"
#include "midilib/drivers/virtual_out_driver.h"
#include "platform/error.h"

namespace midilib::alsadrv {

// The driver over the ALSA sequencer. It only makes virtual output ports.
class Driver final : public drivers::VirtualOutDriver {
 public:
  // Always "alsadrv".
  std::string String() const override;

  // Opens a sequencer client called `name` with one output port of that name,
  // which other clients read from and subscribe to. Errors: "can't open
  // default MIDI out: cannot open the ALSA sequencer: <ALSA's text>",
  // "can't open virtual out port: <ALSA's text>".
  [[nodiscard]] platform::Result<std::shared_ptr<drivers::Out>> OpenVirtualOut(
      std::string_view name);
};

std::shared_ptr<Driver> New();

}  // namespace midilib::alsadrv
