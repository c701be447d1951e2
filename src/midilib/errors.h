#pragma once

#include "platform/error.h"

namespace midilib {

// The port driver layer's sentinels, re-exposed here; the same values (Is()
// matches either name): "ERROR: port is closed" and "ERROR: stopped listening".
const platform::Error& ErrPortClosed();
const platform::Error& ErrListenerStopped();

}  // namespace midilib
