#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "midilib/smf/event.h"
#include "midilib/smf/message.h"

namespace midilib::smf {

// The events of one track chunk, in file order. Once closed (its last message
// is the canonical End of Track) it takes no more events.
class Track {
 public:
  // True when the track is not empty and its last message has exactly the
  // bytes of the canonical End of Track (FF 2F 00).
  bool IsClosed() const noexcept;
  // Unless closed: appends one event per message, the first with `delta`, the
  // others with 0.
  void Add(uint32_t delta, std::initializer_list<Message> messages);
  void Add(uint32_t delta, const Message& message);
  void Add(uint32_t delta, Message&& message);
  // Unless closed: appends the canonical End of Track with `delta`.
  void Close(uint32_t delta);

  const std::vector<Event>& Events() const noexcept { return events_; }
  size_t size() const noexcept { return events_.size(); }
  bool empty() const noexcept { return events_.empty(); }
  const Event& operator[](size_t i) const noexcept { return events_[i]; }
  auto begin() const noexcept { return events_.begin(); }
  auto end() const noexcept { return events_.end(); }

 private:
  std::vector<Event> events_;
};

}  // namespace midilib::smf
