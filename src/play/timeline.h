#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "load/event.h"
#include "play/chase.h"

namespace tembro::play {

// The times of a playback list's events from its start, for seeking and for
// the elapsed and total time. Each event's time is the sum of the deltas up
// to it, negative deltas counting as 0, saturating at nanoseconds::max().
// Built once per list in one pass; keeps one time per kStride events, so it
// costs little memory and answers in at most kStride steps.
class Timeline {
 public:
  using Duration = std::chrono::nanoseconds;

  explicit Timeline(load::PlaybackList events);

  const load::PlaybackList& Events() const { return events_; }
  std::size_t Size() const { return events_ ? events_->size() : 0; }
  // The time of the last event; 0 for an empty list.
  Duration Total() const { return total_; }
  // The time of event `index`; Total() for an index at or past the end.
  Duration TimeOf(std::size_t index) const;
  // The first event whose time is at or after `t`; Size() when none is.
  std::size_t IndexAt(Duration t) const;
  // The channels the list uses.
  ChannelMask Channels() const { return channels_; }

  static constexpr std::size_t kStride = 1024;

 private:
  load::PlaybackList events_;
  // marks_[k]: the time of event k * kStride.
  std::vector<Duration> marks_;
  Duration total_{0};
  ChannelMask channels_ = 0;
};

// a + b for b >= 0, nanoseconds::max() where the sum would overflow.
[[nodiscard]] inline std::chrono::nanoseconds AddSaturated(std::chrono::nanoseconds a,
                                                           std::chrono::nanoseconds b) {
  const auto max = std::chrono::nanoseconds::max();
  return a.count() > 0 && b > max - a ? max : a + b;
}

}  // namespace tembro::play
