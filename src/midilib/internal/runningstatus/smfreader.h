#pragma once

#include <cstdint>

#include "midilib/constants.h"

namespace midilib::runningstatus {

// The running status of a Standard MIDI File track: the last channel status
// byte, which stays in force for data bytes that follow without one. One
// tracker serves a whole read of a file; it is not reset between track chunks.
class SMFReader {
 public:
  struct Result {
    uint8_t status;  // the status in force after the byte, 0 for none
    bool changed;    // the byte itself set or cleared the status
  };

  // Feeds the first byte of an event:
  //   0xF0, 0xF7, 0xFF  clear the status: {0, true};
  //   0x80..0xEF        become the status: {b, true};
  //   any other byte    leaves it: {status, false}.
  Result Read(uint8_t b) noexcept {
    if (b == kSysExStart || b == kSysExEnd || b == kMetaEventStatus) {
      status_ = 0;
      return {0, true};
    }
    if (b >= kNoteOffStatus && b < kSysExStart) {
      status_ = b;
      return {b, true};
    }
    return {status_, false};
  }

  // The status in force, 0 for none.
  uint8_t Status() const noexcept { return status_; }

 private:
  friend SMFReader MakeSMFReader(uint8_t status) noexcept;
  uint8_t status_ = 0;
};

// A tracker with no status in force, or with `status` (a channel status byte,
// 0x80..0xEF; anything else means none), as when a decoder resumes a track.
SMFReader MakeSMFReader(uint8_t status = 0) noexcept;

}  // namespace midilib::runningstatus
