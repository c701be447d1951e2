/*
 * Turns deltas into event times by keeping the running sum at every kStride-th event, so that a
 * lookup by index or by time starts from a mark and adds only the deltas after it.
 */
#include "play/timeline.h"

#include <algorithm>
#include <utility>

namespace tembro::play {

Timeline::Timeline(load::PlaybackList events) : events_(std::move(events)) {
  if (!events_) return;
  const std::vector<load::PlaybackEvent>& list = *events_;
  marks_.reserve(list.size() / kStride + 1);
  Duration t{0};
  for (std::size_t i = 0; i < list.size(); ++i) {
    t = AddSaturated(t, std::max(list[i].Delta, Duration{0}));
    if (i % kStride == 0) marks_.push_back(t);
  }
  total_ = t;
  channels_ = ChannelsOf(list);
}

Timeline::Duration Timeline::TimeOf(std::size_t index) const {
  if (index >= Size()) return total_;
  const std::vector<load::PlaybackEvent>& list = *events_;
  // For index 2500 this starts at event 2048 with marks_[2], which already includes that event's
  // delta, so the loop adds 2049 to 2500.
  std::size_t i = index / kStride * kStride;
  Duration t = marks_[index / kStride];
  while (i < index) t = AddSaturated(t, std::max(list[++i].Delta, Duration{0}));
  return t;
}

std::size_t Timeline::IndexAt(Duration t) const {
  // With t no later than total_, the loop below ends before the list runs out.
  if (Size() == 0 || t > total_) return Size();
  // The last mark before t, then event by event.
  const auto after = std::lower_bound(marks_.begin(), marks_.end(), t);
  if (after == marks_.begin()) return 0;
  // A mark equal to t is passed over, since events before it may share its time.
  const auto k = static_cast<std::size_t>(after - marks_.begin()) - 1;
  const std::vector<load::PlaybackEvent>& list = *events_;
  std::size_t i = k * kStride;
  Duration at = marks_[k];
  while (at < t) at = AddSaturated(at, std::max(list[++i].Delta, Duration{0}));
  return i;
}

}  // namespace tembro::play
