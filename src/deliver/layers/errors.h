#pragma once

#include "platform/error.h"

namespace tembro::layers {

// A port operation was attempted on a port that is not open:
// "ERROR: port is closed".
const platform::Error& ErrPortClosed();

// The port cannot take the message now without waiting (its buffer is
// full); the same message may be sent again later: "ERROR: port is busy".
const platform::Error& ErrPortBusy();

// The MIDI layer behind an open port went away (its server shut down); the
// port sends nothing until it is closed and opened again:
// "ERROR: MIDI layer is gone".
const platform::Error& ErrPortGone();

}  // namespace tembro::layers
