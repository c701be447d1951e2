#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "load/event.h"

namespace tembro::load {

// The instrument a channel plays: a General MIDI program (0 to 127) and the
// bank chosen with bank select (controller 0, the MSB, and controller 32,
// the LSB; each 0 to 127).
struct Voice {
  uint8_t Program = 0;
  uint8_t BankMsb = 0;
  uint8_t BankLsb = 0;
  bool operator==(const Voice&) const = default;
};

// What a playback list plays on each channel, by time from its start (the
// sum of the events' Deltas, the same time as the sequencer's place): the
// voice in force and the velocities of the Note Ons. Built once per file,
// read-only afterwards, so any thread may ask it.
//
// A bank select takes effect with the next program change on its channel,
// as on General MIDI synthesizers: a voice's bank is the one selected when
// its program change comes, and a bank select alone changes nothing shown.
class ChannelTimeline {
 public:
  using Time = std::chrono::nanoseconds;

  ChannelTimeline() = default;
  explicit ChannelTimeline(const std::vector<PlaybackEvent>& events);

  // The voice of `channel` (0 to 15) at `t`: that of its last program change
  // at or before `t`. Before its first one, a channel that has not sounded
  // yet shows the voice it will start with (its first program change), and
  // one that sounded before any program change the synthesizer's default
  // (program 0, bank 0).
  [[nodiscard]] Voice VoiceAt(uint8_t channel, Time t) const;

  // The highest velocity (1 to 127) of the Note Ons on `channel` with
  // `after` < time <= `upTo`; 0 when none.
  [[nodiscard]] uint8_t LoudestBetween(uint8_t channel, Time after, Time upTo) const;

  // How many program changes and Note Ons `channel` has.
  [[nodiscard]] std::size_t ChangeCount(uint8_t channel) const;
  [[nodiscard]] std::size_t NoteCount(uint8_t channel) const;

 private:
  struct Change {
    Time At;
    Voice To;
  };
  struct Note {
    Time At;
    uint8_t Velocity;
  };
  struct Channel {
    Voice Initial;
    std::vector<Change> Changes;  // in time order
    std::vector<Note> Notes;      // in time order
  };
  std::array<Channel, 16> channels_;
};

}  // namespace tembro::load
