/*
 * Builds a track's event list by appending, and each appending method asks IsClosed first, so
 * calls after the End of Track are silently dropped.
 */
#include "midilib/smf/track.h"

#include <utility>

namespace midilib::smf {

bool Track::IsClosed() const noexcept {
  return !events_.empty() && events_.back().Message == EndOfTrack();
}

void Track::Add(uint32_t delta, std::initializer_list<Message> messages) {
  if (IsClosed()) return;
  for (const Message& m : messages) {
    events_.push_back(Event{delta, m});
    // The rest share the first one's tick: delta 96 with three messages stores 96, 0, 0.
    delta = 0;
  }
}

void Track::Add(uint32_t delta, const Message& message) {
  if (IsClosed()) return;
  events_.push_back(Event{delta, message});
}

void Track::Add(uint32_t delta, Message&& message) {
  if (IsClosed()) return;
  events_.push_back(Event{delta, std::move(message)});
}

void Track::Close(uint32_t delta) {
  if (IsClosed()) return;
  events_.push_back(Event{delta, EndOfTrack()});
}

}  // namespace midilib::smf
