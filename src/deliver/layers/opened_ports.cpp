/*
 * Keeps opened ports in a list whose mutex is held only to add to it or copy it, so a slow Open or
 * Close does not block other callers.
 */
#include "deliver/layers/opened_ports.h"

#include <utility>

namespace tembro::layers {

platform::Result<std::shared_ptr<Out>> OpenedPorts::OpenAndKeep(std::shared_ptr<Out> port) {
  if (platform::Error err = port->Open()) return err;
  Keep(port);
  return port;
}

void OpenedPorts::Keep(std::shared_ptr<Out> port) {
  std::lock_guard lock(mu_);
  ports_.push_back(std::move(port));
}

platform::Error OpenedPorts::CloseAll() {
  std::vector<std::shared_ptr<Out>> ports;
  {
    std::lock_guard lock(mu_);
    // The copied pointers keep the ports alive while they close unlocked.
    ports = ports_;
  }
  platform::Error first;
  for (const auto& p : ports) {
    if (platform::Error err = p->Close(); err && !first) first = std::move(err);
  }
  return first;
}

}  // namespace tembro::layers
