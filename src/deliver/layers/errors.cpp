/*
 * Hands out the shared port errors by reference: each is a function-local static, built once on
 * the first call, even when several threads ask together.
 */
#include "deliver/layers/errors.h"

namespace tembro::layers {

const platform::Error& ErrPortClosed() {
  static const platform::Error kErr = platform::Error("ERROR: port is closed");
  return kErr;
}

const platform::Error& ErrPortBusy() {
  static const platform::Error kErr = platform::Error("ERROR: port is busy");
  return kErr;
}

const platform::Error& ErrPortGone() {
  static const platform::Error kErr = platform::Error("ERROR: MIDI layer is gone");
  return kErr;
}

}  // namespace tembro::layers
