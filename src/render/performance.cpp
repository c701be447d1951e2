/*
 * Flattens a run from the start into one list: the chase messages at time zero, then the reshaped
 * messages of each event, with deltas in wall time. One shaper serves the whole run, so events
 * must pass through it in list order.
 */
#include "render/performance.h"

#include <algorithm>
#include <chrono>

#include "play/timeline.h"

namespace tembro::render {

std::vector<load::PlaybackEvent> Perform(std::span<const load::PlaybackEvent> events,
                                         play::ChannelMask fileChannels, play::Shaping shaping,
                                         int percent) {
  using std::chrono::nanoseconds;
  std::vector<load::PlaybackEvent> out;
  const std::vector<midilib::Message> chase = play::Chase(events, 0, fileChannels);
  out.reserve(chase.size() + events.size());
  for (const midilib::Message& m : chase) out.push_back({nanoseconds{0}, m});

  play::Shaper shaper;
  (void)shaper.Set(shaping);  // nothing sounds yet: there are no note ends to send
  nanoseconds fileTime{0};
  nanoseconds sent{0};  // the wall time of the last message kept
  for (const load::PlaybackEvent& e : events) {
    // Summed before the skips below, so an event that sends nothing still delays the later ones.
    fileTime = play::AddSaturated(fileTime, std::max(e.Delta, nanoseconds{0}));
    if (e.RawData.empty()) continue;
    const std::span<const midilib::Message> block = shaper.Shape(e.RawData);
    if (block.empty()) continue;
    const nanoseconds wall = play::WallTime(fileTime, percent);
    // Blocks due at 10 ms and 25 ms get deltas 10 and 15.
    out.push_back({wall - sent, block[0]});
    for (const midilib::Message& m : block.subspan(1)) out.push_back({nanoseconds{0}, m});
    sent = wall;
  }
  return out;
}

}  // namespace tembro::render
