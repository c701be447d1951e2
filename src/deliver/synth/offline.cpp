/*
 * Alternates between rendering up to an event's frame and sending that event's message, then
 * renders the tail.
 */
#include "deliver/synth/offline.h"

#include <algorithm>
#include <vector>

namespace tembro::synth {

std::size_t RenderOffline(Synth& synth, std::span<const load::PlaybackEvent> events,
                          std::chrono::nanoseconds tail, const SoundSink& sink,
                          std::size_t blockFrames) {
  const double rate = synth.SampleRate();
  const auto frameAt = [rate](std::chrono::nanoseconds t) {
    return static_cast<std::size_t>(std::chrono::duration<double>(t).count() * rate);
  };
  // With a block of 0 frames `done` would never advance and renderTo would loop forever.
  blockFrames = std::max<std::size_t>(blockFrames, 1);
  std::vector<float> left(blockFrames);
  std::vector<float> right(blockFrames);
  std::size_t done = 0;  // frames rendered so far
  // Renders up to frame `to` (exclusive); false once the sink said stop.
  const auto renderTo = [&](std::size_t to) {
    while (done < to) {
      const std::size_t n = std::min(blockFrames, to - done);
      synth.Render(std::span(left).first(n), std::span(right).first(n));
      // Counted before the sink answers, so the block it refuses is still in the returned total.
      done += n;
      if (!sink(std::span<const float>(left).first(n), std::span<const float>(right).first(n))) {
        return false;
      }
    }
    return true;
  };
  std::chrono::nanoseconds at{0};
  for (const load::PlaybackEvent& e : events) {
    // The sum stays in whole nanoseconds and only the total becomes a frame, so rounding does not
    // pile up.
    at += e.Delta;
    // An event on the frame already reached renders nothing and is sent at once.
    if (!renderTo(frameAt(at))) return done;
    synth.Send(e.RawData.Bytes());
  }
  renderTo(frameAt(at + tail));
  return done;
}

}  // namespace tembro::synth
