#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "load/song.h"
#include "midilib/constants.h"
#include "midilib/smf/tempo.h"

namespace tembro::load {

// Gathers the channels and the words of a file (see SongInfo) from its events
// as one read over the file hands them over: track by track in file order,
// each event once, with its position in ticks from the start of its track.
class SongReader {
 public:
  // The file's header: its format and the number of tracks it announces.
  void Header(uint16_t format, uint16_t numTracks) noexcept {
    format_ = format;
    numTracks_ = numTracks;
  }

  // A new track begins; the events that follow belong to it.
  void BeginTrack();

  // A channel message: status and one or two data bytes (`size` 2 or 3).
  void Channel(int64_t tick, const uint8_t* bytes, uint8_t size) noexcept {
    // Raw bytes as decoded, not a midilib::Message: a data byte keeps its
    // top bit here, as the file had it.
    const uint8_t ch = bytes[0] & midilib::kChannelMask;
    const uint8_t kind = bytes[0] & midilib::kStatusKindMask;
    trackChannels_.back() |= static_cast<uint16_t>(1u << ch);
    if (tick > lastTick_) lastTick_ = tick;
    if (kind == midilib::kNoteOnStatus && size == 3 && bytes[2] != 0 &&
        tick < firstNote_[ch].tick) {
      firstNote_[ch] = {tick, trackChannels_.size() - 1};
    }
    if (kind == midilib::kProgramChangeStatus && tick < programTick_[ch]) {
      programTick_[ch] = tick;
      programs_[ch] = bytes[1] & midilib::kDataMask;
    }
  }

  // A meta event of the type byte `type`, with its data as read.
  void Meta(int64_t tick, uint8_t type, std::span<const uint8_t> data);

  // The song, its words timed with the finished tempo map of the file.
  [[nodiscard]] SongInfo Finish(const midilib::smf::TempoChanges& tempoMap,
                                const midilib::smf::TimeFormat& timeFormat);

 private:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  struct text {
    int64_t tick = 0;
    std::string bytes;
  };
  struct note {
    int64_t tick = kNever;
    size_t track = 0;
  };

  // Whether texts_ are laid out as sung words (see SongInfo).
  bool textsAreWords() const;

  std::vector<text> lyrics_;  // in reading order
  std::vector<text> texts_;   // Text events not beginning with '@', in reading order
  std::vector<text> header_;  // the first karaoke header lines, without the '@'
  std::string copyright_;     // the first Copyright Notice
  bool hasCopyright_ = false;
  bool karaoke_ = false;                          // a Text event beginning with '@' was seen
  std::vector<Timed<TimeSignature>> meterTicks_;  // Time is in ticks until Finish
  std::vector<Timed<KeySignature>> keyTicks_;     // likewise
  uint16_t format_ = 0;
  uint16_t numTracks_ = 0;
  int64_t lastTick_ = 0;  // the last channel message's position
  std::vector<std::string> trackNames_;
  std::vector<uint8_t> named_;
  std::vector<uint16_t> trackChannels_;  // per track, a bit per channel it plays
  std::array<note, 16> firstNote_{};     // per channel: its first Note On
  std::array<int64_t, 16> programTick_ = filled(kNever);
  std::array<uint8_t, 16> programs_{};

  static constexpr std::array<int64_t, 16> filled(int64_t v) {
    std::array<int64_t, 16> a{};
    a.fill(v);
    return a;
  }
};

}  // namespace tembro::load
