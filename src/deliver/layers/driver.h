#pragma once

#include <memory>
#include <string>
#include <vector>

#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers {

// A source of MIDI ports.
class Driver {
 public:
  virtual ~Driver() = default;

  // Closes every port this driver opened.
  virtual platform::Error Close() = 0;
  // The system's input ports, not opened.
  [[nodiscard]] virtual platform::Result<std::vector<std::shared_ptr<In>>> Ins() = 0;
  // The system's output ports, not opened.
  [[nodiscard]] virtual platform::Result<std::vector<std::shared_ptr<Out>>> Outs() = 0;
  // The driver's name.
  virtual std::string String() const = 0;
};

}  // namespace tembro::layers
