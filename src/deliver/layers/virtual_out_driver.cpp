/*
 * Opens ports for a driver, remembers those that opened so they can be closed together, and
 * refuses listings with an error that names the driver.
 */
#include "deliver/layers/virtual_out_driver.h"

#include <utility>

namespace tembro::layers {

platform::Result<std::shared_ptr<Out>> VirtualOutDriver::openAndKeep(std::shared_ptr<Out> port) {
  if (platform::Error err = port->Open()) return err;
  std::lock_guard lock(mu_);
  opened_.push_back(port);
  return port;
}

platform::Result<std::vector<std::shared_ptr<In>>> VirtualOutDriver::Ins() {
  return platform::Error::New(String() + ": input ports are not supported");
}

platform::Result<std::vector<std::shared_ptr<Out>>> VirtualOutDriver::Outs() {
  return platform::Error::New(String() + ": listing ports is not supported");
}

platform::Error VirtualOutDriver::Close() {
  std::vector<std::shared_ptr<Out>> ports;
  {
    std::lock_guard lock(mu_);
    // Copied so that the ports are closed without the lock; opened_ keeps its entries, so a later
    // Close goes over them again.
    ports = opened_;
  }
  platform::Error first;
  for (const auto& p : ports) {
    if (platform::Error err = p->Close(); err && !first) first = err;
  }
  return first;
}

}  // namespace tembro::layers
