#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "midilib/drivers/driver.h"
#include "midilib/drivers/port.h"
#include "platform/error.h"

namespace midilib::alsadrv {

// The driver over the ALSA sequencer. It only makes virtual output ports.
class Driver final : public drivers::Driver {
 public:
  // Closes every port this driver opened; the first failure comes back.
  platform::Error Close() override;
  // Not available from this driver: always an error.
  [[nodiscard]] platform::Result<std::vector<std::shared_ptr<drivers::In>>> Ins() override;
  [[nodiscard]] platform::Result<std::vector<std::shared_ptr<drivers::Out>>> Outs() override;
  // Always "alsadrv".
  std::string String() const override;

  // Opens a sequencer client called `name` with one output port of that name,
  // which other clients read from and subscribe to. Errors: "can't open
  // default MIDI out: cannot open the ALSA sequencer: <ALSA's text>",
  // "can't open virtual out port: <ALSA's text>".
  [[nodiscard]] platform::Result<std::shared_ptr<drivers::Out>> OpenVirtualOut(
      std::string_view name);

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<drivers::Out>> opened_;
};

std::shared_ptr<Driver> New();

}  // namespace midilib::alsadrv
