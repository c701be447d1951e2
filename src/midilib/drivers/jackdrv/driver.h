#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "midilib/drivers/driver.h"
#include "midilib/drivers/port.h"
#include "platform/error.h"

namespace midilib::jackdrv {

// The driver over the JACK API. It only makes virtual output ports.
class Driver final : public drivers::Driver {
 public:
  // Closes every port this driver opened; failures come back joined.
  platform::Error Close() override;
  // Not available from this driver: always an error.
  [[nodiscard]] platform::Result<std::vector<std::shared_ptr<drivers::In>>> Ins() override;
  [[nodiscard]] platform::Result<std::vector<std::shared_ptr<drivers::Out>>> Outs() override;
  // Always "jackdrv".
  std::string String() const override;

  // Opens a JACK client called `name` with one MIDI output port of that name
  // ("name:name"), on the server JACK_DEFAULT_SERVER names, without starting
  // a server. Errors: "no JACK server is running under the name \"...\"",
  // "can't open JACK client \"...\": ...", "can't register JACK port ...".
  [[nodiscard]] platform::Result<std::shared_ptr<drivers::Out>> OpenVirtualOut(
      std::string_view name);

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<drivers::Out>> opened_;
};

std::shared_ptr<Driver> New();

}  // namespace midilib::jackdrv
