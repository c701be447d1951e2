#pragma once

#include "platform/error.h"

// The SMF reader's own failures: single shared values, matched by identity
// with platform::Is.
namespace midilib::smf {

// "expected SMF Midi header": the input does not begin with a header chunk of
// type "MThd" and length 6 (a wrong length wraps it with the sizes).
const platform::Error& ErrExpectedMthd();
// "SMF format not expected": wrapped with the format when it is above 2.
const platform::Error& ErrUnsupportedSMFFormat();
// "Unexpected End of File found.": the input ended inside a track chunk before
// its declared length was used up. Not the byte helpers' error of that text.
const platform::Error& ErrUnexpectedEOF();
// "invalid SMF time code division": wrapped when a time-code division has no
// subframes, so that no time can be given to a tick.
const platform::Error& ErrInvalidTimeCode();

}  // namespace midilib::smf
