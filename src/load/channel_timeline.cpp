/*
 * Splits a playback list into program changes and notes per channel, each stamped with its
 * absolute time, and answers queries by binary search. The searches rely on the lists being in
 * time order, which follows from adding up Deltas that are not negative.
 */
#include "load/channel_timeline.h"

#include <algorithm>

namespace tembro::load {

ChannelTimeline::ChannelTimeline(const std::vector<PlaybackEvent>& events) {
  // Counted first, so each list is reserved exactly once.
  std::array<std::size_t, 16> changes{};
  std::array<std::size_t, 16> notes{};
  uint8_t ch = 0;
  for (const PlaybackEvent& e : events) {
    if (e.RawData.GetProgramChange(&ch)) ++changes[ch];
    if (e.RawData.GetNoteStart(&ch)) ++notes[ch];
  }
  for (std::size_t c = 0; c < 16; ++c) {
    channels_[c].Changes.reserve(changes[c]);
    channels_[c].Notes.reserve(notes[c]);
  }

  std::array<uint8_t, 16> msb{};
  std::array<uint8_t, 16> lsb{};
  Time t{0};
  for (const PlaybackEvent& e : events) {
    // Added for every event, also those not kept, since each one moves time on.
    t += e.Delta;
    uint8_t a = 0;
    uint8_t b = 0;
    if (e.RawData.GetNoteStart(&ch, &a, &b)) {
      channels_[ch].Notes.push_back({t, b});
    } else if (e.RawData.GetProgramChange(&ch, &a)) {
      channels_[ch].Changes.push_back({t, Voice{a, msb[ch], lsb[ch]}});
    } else if (e.RawData.GetControlChange(&ch, &a, &b)) {
      // Only remembered here; the next program change on the channel copies both bank halves into
      // its Voice.
      if (a == 0) msb[ch] = b;
      if (a == 32) lsb[ch] = b;
    }
  }
  for (Channel& c : channels_) {
    if (c.Changes.empty()) continue;
    // Strictly earlier: with the first change at 2 s, a note at 1 s keeps the default voice, while
    // a first note at 2 s lets the change's voice show from the start.
    const bool soundedBefore = !c.Notes.empty() && c.Notes.front().At < c.Changes.front().At;
    if (!soundedBefore) c.Initial = c.Changes.front().To;
  }
}

Voice ChannelTimeline::VoiceAt(uint8_t channel, Time t) const {
  const Channel& c = channels_[channel & 0x0F];
  // Finds the first change after `t`, so the one before it is in force. With changes at 1 s and 3
  // s, 3 s gives the second, 2 s the first and 0.5 s `Initial`; of several at one time the last
  // wins.
  const auto after = std::upper_bound(c.Changes.begin(), c.Changes.end(), t,
                                      [](Time v, const Change& x) { return v < x.At; });
  return after == c.Changes.begin() ? c.Initial : std::prev(after)->To;
}

uint8_t ChannelTimeline::LoudestBetween(uint8_t channel, Time after, Time upTo) const {
  const Channel& c = channels_[channel & 0x0F];
  const auto later = [](Time v, const Note& n) { return v < n.At; };
  // Skips notes at `after` itself, so adjoining intervals count each note once; when `upTo` is not
  // later than `after` the result is 0.
  auto it = std::upper_bound(c.Notes.begin(), c.Notes.end(), after, later);
  uint8_t loudest = 0;
  for (; it != c.Notes.end() && it->At <= upTo; ++it) loudest = std::max(loudest, it->Velocity);
  return loudest;
}

std::size_t ChannelTimeline::ChangeCount(uint8_t channel) const {
  return channels_[channel & 0x0F].Changes.size();
}

std::size_t ChannelTimeline::NoteCount(uint8_t channel) const {
  return channels_[channel & 0x0F].Notes.size();
}

}  // namespace tembro::load
