/*
 * Forwards to the driver layer's functions, so both names yield the same error object.
 */
#include "midilib/errors.h"

#include "midilib/drivers/errors.h"

namespace midilib {

const platform::Error& ErrPortClosed() {
  return drivers::ErrPortClosed();
}

const platform::Error& ErrListenerStopped() {
  return drivers::ErrListenerStopped();
}

}  // namespace midilib
