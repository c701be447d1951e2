#pragma once

#include <cstdint>

#include "midilib/smf/message.h"

namespace midilib::smf {

// One event of a track: the ticks since the previous event of the same track
// and the event's message.
struct Event {
  uint32_t Delta = 0;
  smf::Message Message;

  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace midilib::smf
