/*
 * Makes output ports, either virtual or connected to a given destination, and reads a
 * destination's two numbers back out of its listed name. A virtual port goes through openAndKeep,
 * while a connected one is handed straight to the caller.
 */
#include "deliver/layers/alsa/driver.h"

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "deliver/layers/alsa/out.h"

namespace tembro::layers::alsa {

std::shared_ptr<Driver> New() {
  return std::make_shared<Driver>();
}

std::shared_ptr<layers::Out> ConnectedOut(std::string client, std::string port, int destClient,
                                          int destPort) {
  return std::make_shared<out>(std::move(client), std::move(port), destClient, destPort);
}

bool AddressOf(std::string_view listedName, int* client, int* port) {
  // Names may contain spaces, so the address is what follows the last one: "My Synth:In 128:0"
  // gives 128 and 0.
  const size_t space = listedName.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view address = listedName.substr(space + 1);
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  auto number = [](std::string_view digits, int* out) {
    const auto* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, *out);
    return ec == std::errc() && ptr == end && !digits.empty() && *out >= 0;
  };
  // The client number is stored before the port is parsed, so on false it may already have
  // changed.
  return number(address.substr(0, colon), client) && number(address.substr(colon + 1), port);
}

std::string Driver::String() const {
  return "alsadrv";
}

platform::Result<std::shared_ptr<layers::Out>> Driver::OpenVirtualOut(std::string_view name) {
  return openAndKeep(std::make_shared<out>(std::string(name)));
}

}  // namespace tembro::layers::alsa
