#pragma once

#include <functional>
#include <memory>

#include "midilib/drivers/port.h"
#include "midilib/message.h"
#include "platform/error.h"

namespace midilib {

// Sends one complete message and returns the port's result.
using Sender = std::function<platform::Error(const Message&)>;

// A sender for `port`: opens the port first if it is not open (returning that
// failure unchanged), then returns a callback that passes each message's bytes
// unchanged to the port's Send. The callback keeps the port alive.
[[nodiscard]] platform::Result<Sender> SendTo(std::shared_ptr<drivers::Out> port);

}  // namespace midilib
