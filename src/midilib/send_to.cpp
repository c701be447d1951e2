/*
 * Turns an output port into a send callback, reporting a null port or a failed open as an error
 * instead.
 */
#include "midilib/send_to.h"

#include <utility>

namespace midilib {

platform::Result<Sender> SendTo(std::shared_ptr<drivers::Out> port) {
  if (!port) return platform::Error::New("midilib: no port to send to");
  if (!port->IsOpen()) {
    if (platform::Error err = port->Open()) return err;
  }
  return Sender([port = std::move(port)](const Message& msg) { return port->Send(msg.Bytes()); });
}

}  // namespace midilib
