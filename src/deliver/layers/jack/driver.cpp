/*
 * Makes JACK output ports in two ways. OpenVirtualOut passes a new port to openAndKeep and returns
 * its port or error; ConnectedOut returns one unopened and tied to no driver, so its caller must
 * open it.
 */
#include "deliver/layers/jack/driver.h"

#include <memory>
#include <string>
#include <utility>

#include "deliver/layers/jack/out.h"

namespace tembro::layers::jack {

std::shared_ptr<Driver> New() {
  return std::make_shared<Driver>();
}

std::shared_ptr<layers::Out> ConnectedOut(std::string client, std::string port,
                                          std::string destination) {
  return std::make_shared<out>(std::move(client), std::move(port), std::move(destination));
}

std::string Driver::String() const {
  return "jackdrv";
}

platform::Result<std::shared_ptr<layers::Out>> Driver::OpenVirtualOut(std::string_view name) {
  return openAndKeep(std::make_shared<out>(std::string(name)));
}

}  // namespace tembro::layers::jack
