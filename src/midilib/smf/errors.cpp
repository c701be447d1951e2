/*
 * Holds the reader's shared error values, each built on the first call to its function and
 * returned by reference from then on.
 */
#include "midilib/smf/errors.h"

namespace midilib::smf {

const platform::Error& ErrExpectedMthd() {
  // Built on first use, so static initialisers in other source files can call this too.
  static const platform::Error kErr = platform::Error("expected SMF Midi header");
  return kErr;
}

const platform::Error& ErrUnsupportedSMFFormat() {
  static const platform::Error kErr = platform::Error("SMF format not expected");
  return kErr;
}

const platform::Error& ErrUnexpectedEOF() {
  static const platform::Error kErr = platform::Error("Unexpected End of File found.");
  return kErr;
}

const platform::Error& ErrInvalidTimeCode() {
  static const platform::Error kErr = platform::Error("invalid SMF time code division");
  return kErr;
}

}  // namespace midilib::smf
