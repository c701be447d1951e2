#pragma once

#include "platform/error.h"

namespace midilib::drivers {

// A port operation was attempted on a port that is not open:
// "ERROR: port is closed".
const platform::Error& ErrPortClosed();

// A listener was stopped: "ERROR: stopped listening".
const platform::Error& ErrListenerStopped();

}  // namespace midilib::drivers
