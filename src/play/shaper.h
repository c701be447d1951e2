#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "midilib/message.h"

namespace tembro::play {

// What the listener asked for: channels muted or soloed, a transposition.
// The default shapes nothing.
struct Shaping {
  uint16_t Muted = 0;  // bit n: channel n (0 to 15) is muted
  uint16_t Solo = 0;   // bit n: channel n is soloed; any solo mutes every channel without one
  int Transpose = 0;   // semitones, kMinTranspose to kMaxTranspose

  bool operator==(const Shaping&) const = default;
};

inline constexpr int kMinTranspose = -12;
inline constexpr int kMaxTranspose = 12;
// The General MIDI percussion channel (channel 10 to a person), never transposed.
inline constexpr uint8_t kDrumChannel = 9;

// Reshapes a playback list's messages on their way to the port, and keeps
// track of the notes it let through so that each ends with the key it was
// started with:
//
// - A Note On (velocity above 0) of a muted channel is dropped; otherwise its
//   key moves by the transposition (never on the drum channel) and it is
//   dropped when the key leaves 0..127.
// - A note end (Note Off, or Note On with velocity 0) of a sounding note goes
//   out with the key its start went out with. One of no sounding note passes
//   unchanged, unless its channel is muted (then it is dropped).
// - Polyphonic key pressure follows its sounding note's key; with none, it is
//   dropped on a muted channel and shifted like a Note On otherwise.
// - Everything else (controllers, program changes, pitch bend, system
//   messages) passes unchanged.
//
// With the default shaping every message passes unchanged. Not thread-safe:
// the caller serialises Shape, Set and Forget.
class Shaper {
 public:
  // The messages to send for `m`, in order: none, `m` itself, one reshaped
  // message, or (when a note restarts on a key whose sounding note went out
  // with another key) the end of that note and then the new start. Valid
  // until the next call on this Shaper and while `m` lives.
  [[nodiscard]] std::span<const midilib::Message> Shape(const midilib::Message& m);

  // Takes a new shaping (the transposition clamped to its range). Returns the
  // note ends (Note Off, velocity 0) of the notes sounding on channels that
  // it mutes, to be sent at once; the notes of other channels keep sounding
  // and end with their own keys.
  [[nodiscard]] std::vector<midilib::Message> Set(Shaping s);
  const Shaping& Get() const { return shaping_; }
  // Whether channel `channel` (0 to 15) is muted, by itself or by a solo
  // elsewhere.
  [[nodiscard]] bool Muted(uint8_t channel) const;
  // Forgets every sounding note (after something silenced them all).
  void Forget();

 private:
  struct Sounding {
    uint8_t count = 0;  // starts let through and not ended yet
    uint8_t key = 0;    // the key they went out with
  };

  Shaping shaping_;
  uint16_t mutedMask_ = 0;
  std::array<std::array<Sounding, 128>, 16> sounding_{};
  std::array<midilib::Message, 2> out_;
};

// Wall time for `fileTime` of the music played at `percent` % of its speed
// (fileTime * 100 / percent, rounded down, saturating at nanoseconds::max()).
// `percent` must be above 0.
[[nodiscard]] std::chrono::nanoseconds WallTime(std::chrono::nanoseconds fileTime, int percent);
// The music's own time after `wallTime` at `percent` % (wallTime * percent /
// 100, rounded down, saturating).
[[nodiscard]] std::chrono::nanoseconds FileTime(std::chrono::nanoseconds wallTime, int percent);

inline constexpr int kMinTempo = 25;
inline constexpr int kMaxTempo = 200;
inline constexpr int kTempoStep = 5;
inline constexpr int kNormalTempo = 100;

}  // namespace tembro::play
