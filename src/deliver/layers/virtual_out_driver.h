#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "deliver/layers/driver.h"
#include "deliver/layers/port.h"
#include "platform/error.h"

namespace tembro::layers {

// The common part of a driver that only makes virtual output ports: it keeps
// every port it opened and closes them all.
class VirtualOutDriver : public Driver {
 public:
  // Closes every port this driver opened; the first failure comes back.
  platform::Error Close() override;
  // Not available: always an error naming the driver.
  [[nodiscard]] platform::Result<std::vector<std::shared_ptr<In>>> Ins() override;
  [[nodiscard]] platform::Result<std::vector<std::shared_ptr<Out>>> Outs() override;

 protected:
  // Opens `port` and keeps it: the port, or the error of its Open.
  [[nodiscard]] platform::Result<std::shared_ptr<Out>> openAndKeep(std::shared_ptr<Out> port);

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Out>> opened_;
};

}  // namespace tembro::layers
