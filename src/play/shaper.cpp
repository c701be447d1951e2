/*
 * Rewrites note messages for muting and transposition, and scales times by a tempo percentage.
 * Shape records, per channel and incoming key, the key a start went out with, and looks it up for
 * later ends and pressure. Set and Forget clear entries in that same table, so a note's end
 * depends on what was called since its start.
 */
#include "play/shaper.h"

#include <algorithm>
#include <limits>

#include "midilib/builders.h"

namespace tembro::play {
namespace {

// With t = 1003, num = 100 and den = 150, q is 6 and r is 103, giving 600 + 68 = 668. On overflow
// the sign of t picks the limit, which holds only while num and den are positive.
std::chrono::nanoseconds scaled(std::chrono::nanoseconds t, int64_t num, int64_t den) {
  // t * num / den without overflow in between: whole multiples of den, then
  // the rest (num and den are small).
  const int64_t q = t.count() / den;
  const int64_t r = t.count() % den;
  int64_t v = 0;
  if (__builtin_mul_overflow(q, num, &v) || __builtin_add_overflow(v, r * num / den, &v)) {
    return t.count() < 0 ? std::chrono::nanoseconds::min() : std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(v);
}

}  // namespace

bool Shaper::Muted(uint8_t channel) const {
  return ((mutedMask_ >> (channel & 0xF)) & 1) != 0;
}

std::vector<midilib::Message> Shaper::Set(Shaping s) {
  s.Transpose = std::clamp(s.Transpose, kMinTranspose, kMaxTranspose);
  // A solo doesn't lift a channel's own mute: Muted = 4 with Solo = 4 gives 0xFFFF.
  const uint16_t muted = s.Muted | (s.Solo != 0 ? static_cast<uint16_t>(~s.Solo) : uint16_t{0});
  const auto newlyMuted = static_cast<uint16_t>(muted & ~mutedMask_);
  shaping_ = s;
  mutedMask_ = muted;
  std::vector<midilib::Message> ends;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    if (((newlyMuted >> ch) & 1) == 0) continue;
    for (uint8_t key = 0; key < 128; ++key) {
      Sounding& n = sounding_[ch][key];
      if (n.count == 0) continue;
      ends.push_back(midilib::NoteOff(ch, n.key));
      // Clearing the entry makes the list's own Note Off, arriving later on the muted channel, get
      // dropped instead of sent twice.
      n = Sounding{};
    }
  }
  return ends;
}

void Shaper::Forget() {
  sounding_ = {};
}

std::span<const midilib::Message> Shaper::Shape(const midilib::Message& m) {
  uint8_t ch = 0;
  uint8_t key = 0;
  uint8_t velocity = 0;
  const bool noteOn = m.GetNoteOn(&ch, &key, &velocity);
  const bool noteOff = !noteOn && m.GetNoteOff(&ch, &key);
  const bool pressure = !noteOn && !noteOff && m.GetPolyAfterTouch(&ch, &key);
  if (!noteOn && !noteOff && !pressure) return {&m, 1};
  Sounding& n = sounding_[ch][key];
  const bool muted = Muted(ch);
  const int shift = ch == kDrumChannel ? 0 : shaping_.Transpose;
  // The message with another key, its status and last byte as they are.
  const auto withKey = [&](uint8_t k) -> std::span<const midilib::Message> {
    if (k == m[1]) return {&m, 1};
    out_[0] = midilib::Message{m[0], k, m[2]};
    return {out_.data(), 1};
  };
  const auto shifted = [&]() -> int { return key + shift; };

  if (noteOn && velocity != 0) {
    if (muted) return {};
    const int k = shifted();
    if (k < 0 || k > 127) return {};
    const auto sent = static_cast<uint8_t>(k);
    if (n.count > 0 && n.key != sent) {
      // The note sounding on this key went out with another key: it ends
      // first, so that it cannot hang.
      out_[0] = midilib::NoteOff(ch, n.key);
      out_[1] = midilib::Message{m[0], sent, m[2]};
      n = Sounding{1, sent};
      return {out_.data(), 2};
    }
    n.key = sent;
    // Stops at 255, since wrapping to 0 would make a sounding note look ended.
    if (n.count < std::numeric_limits<uint8_t>::max()) ++n.count;
    return withKey(sent);
  }
  // Uses the stored key, not the current shift: key 60 started at +2 still ends as 62 after a
  // change to +5.
  if (n.count > 0) {
    if (!pressure) --n.count;
    return withKey(n.key);
  }
  if (muted) return {};
  if (!pressure) return {&m, 1};
  const int k = shifted();
  if (k < 0 || k > 127) return {};
  return withKey(static_cast<uint8_t>(k));
}

std::chrono::nanoseconds WallTime(std::chrono::nanoseconds fileTime, int percent) {
  return scaled(fileTime, 100, percent);
}

std::chrono::nanoseconds FileTime(std::chrono::nanoseconds wallTime, int percent) {
  return scaled(wallTime, percent, 100);
}

}  // namespace tembro::play
