/*
 * Creates the ALSA driver, which turns a port name into a virtual output port.
 */
#include "midilib/drivers/alsadrv/driver.h"

#include <memory>
#include <string>

#include "midilib/drivers/alsadrv/out.h"

namespace midilib::alsadrv {

std::shared_ptr<Driver> New() {
  return std::make_shared<Driver>();
}

std::string Driver::String() const {
  return "alsadrv";
}

platform::Result<std::shared_ptr<drivers::Out>> Driver::OpenVirtualOut(std::string_view name) {
  // The port gets its own string, because a string_view does not keep its characters alive.
  return openAndKeep(std::make_shared<out>(std::string(name)));
}

}  // namespace midilib::alsadrv
