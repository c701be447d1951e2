#include "midilib/drivers/alsadrv/driver.h"

#include <utility>

#include "midilib/drivers/alsadrv/out.h"

namespace midilib::alsadrv {

std::shared_ptr<Driver> New() {
  return std::make_shared<Driver>();
}

std::string Driver::String() const {
  return "alsadrv";
}

platform::Result<std::shared_ptr<drivers::Out>> Driver::OpenVirtualOut(std::string_view name) {
  auto port = std::make_shared<out>(std::string(name));
  if (platform::Error err = port->Open()) return err;
  std::lock_guard lock(mu_);
  opened_.push_back(port);
  return std::shared_ptr<drivers::Out>(std::move(port));
}

platform::Result<std::vector<std::shared_ptr<drivers::In>>> Driver::Ins() {
  return platform::Error::New("alsadrv: input ports are not supported");
}

platform::Result<std::vector<std::shared_ptr<drivers::Out>>> Driver::Outs() {
  return platform::Error::New("alsadrv: listing ports is not supported");
}

platform::Error Driver::Close() {
  std::vector<std::shared_ptr<drivers::Out>> ports;
  {
    std::lock_guard lock(mu_);
    ports = opened_;
  }
  platform::Error first;
  for (const auto& p : ports) {
    if (platform::Error err = p->Close(); err && !first) first = err;
  }
  return first;
}

}  // namespace midilib::alsadrv
