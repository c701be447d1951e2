#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tembro::load {

// What a person sees of one channel of a file.
struct ChannelInfo {
  bool Used = false;      // the file holds a channel message on it
  uint8_t Program = 0;    // its first program change (by time), 0 without one
  std::string TrackName;  // UTF-8; the name of the one track that plays it, when it has one
};

// One piece of a lyrics line, sung from Time on.
struct Syllable {
  std::chrono::nanoseconds Time{0};  // from the start of the file
  std::string Text;                  // UTF-8, without the line marks
};

struct LyricLine {
  std::vector<Syllable> Syllables;  // in time order; never empty
};

// The words of a file, as lines of syllables.
class Lyrics {
 public:
  Lyrics() = default;
  explicit Lyrics(std::vector<LyricLine> lines) : lines_(std::move(lines)) {}

  bool empty() const noexcept { return lines_.empty(); }
  const std::vector<LyricLine>& Lines() const noexcept { return lines_; }

  struct Place {
    std::size_t Line = 0;  // the line to show
    std::size_t Sung = 0;  // how many of its syllables have been reached (Time <= t)
    bool operator==(const Place&) const = default;
  };
  // What to show at `t`: the first line up to halfway between the last
  // syllable of a line and the first of the next, then that next line. Empty
  // lyrics give {0, 0}.
  [[nodiscard]] Place At(std::chrono::nanoseconds t) const;

 private:
  std::vector<LyricLine> lines_;
};

// A value that holds from Time (from the start of the file) until the next
// entry of its timeline.
template <class T>
struct Timed {
  std::chrono::nanoseconds Time{0};
  T Value{};
};

// The entry of `timeline` (in time order) in force at `t`, or nullptr before
// the first.
template <class T>
[[nodiscard]] const T* InForceAt(const std::vector<Timed<T>>& timeline,
                                 std::chrono::nanoseconds t) {
  const auto after =
      std::upper_bound(timeline.begin(), timeline.end(), t,
                       [](std::chrono::nanoseconds v, const Timed<T>& e) { return v < e.Time; });
  return after == timeline.begin() ? nullptr : &std::prev(after)->Value;
}

// A time signature: Numerator beats of the note value Denominator (a power of
// two, 1 to 64): 3/4, 6/8.
struct TimeSignature {
  uint8_t Numerator = 4;
  uint8_t Denominator = 4;
  bool operator==(const TimeSignature&) const = default;
};

// A key signature: Sharps from -7 (seven flats) to 7 (seven sharps), and the
// mode.
struct KeySignature {
  int8_t Sharps = 0;
  bool Minor = false;
  bool operator==(const KeySignature&) const = default;
};

// What the window shows of a file beside its playback list (SongReader
// gathers it):
//
// - The words are its Lyric events when it has any. Otherwise they are its
//   Text events other than the karaoke header lines (those beginning with
//   '@'), when those texts are laid out as sung words, which is when there
//   are at least kMinWordTexts of them and either
//     - the file is marked as karaoke: it has a header line, or at least two
//       of its texts begin with a line mark ('/' or '\\'); or
//     - they are spread through the piece as syllables: at least
//       kMinSpreadTexts of them, at least three quarters no longer than
//       kShortTextBytes bytes, and the first and the last lie apart by at
//       least half of the piece (in ticks, up to its last channel message).
//   A lone identifier, a few remarks or a block of texts at the start are
//   thus not words. A text beginning with '/' or '\\' starts a new line, and
//   so does a carriage return or line feed within it. The words are decoded
//   as UTF-8 when together they are valid UTF-8, otherwise as Latin-1.
// - A channel is used when the file holds a channel message on it; its
//   program is its first program change by time. Its track name is the name
//   (decoded like the words, together with them) of the track that holds its
//   first Note On, when that track plays no other channel.
// - What the file says about itself: the first track's first Track Name as
//   the title, the first Copyright Notice, the first kMaxTexts Text events
//   that are not laid out as words (by time; even when Lyric events are the
//   words, texts laid out as words repeat them and stay out), and the first
//   kMaxHeaderLines karaoke header lines. Each of these is decoded on its own
//   (UTF-8 when valid, else Latin-1), its line breaks made spaces, trimmed,
//   and cut to kMaxInfoChars characters with an ellipsis; empty ones are left
//   out. A short or malformed Time Signature or Key Signature is ignored.
struct SongInfo {
  static constexpr std::size_t kMinWordTexts = 4;
  static constexpr std::size_t kMinSpreadTexts = 16;
  static constexpr std::size_t kShortTextBytes = 24;
  static constexpr std::size_t kMaxTexts = 4;
  static constexpr std::size_t kMaxHeaderLines = 8;
  static constexpr std::size_t kMaxInfoChars = 120;

  std::array<ChannelInfo, 16> Channels;
  Lyrics Words;

  std::string Title;                       // UTF-8, "" when none
  std::string Copyright;                   // UTF-8, "" when none
  std::vector<std::string> Texts;          // UTF-8
  std::vector<std::string> KaraokeHeader;  // UTF-8, without the '@' ("TTitle")
  uint16_t Format = 0;                     // as the header says
  uint16_t NumTracks = 0;                  // as the header says
  // In time order. Tempo in quarter notes per minute, empty for a file without
  // Set Tempo events or with a time-code division (where tempo does not time
  // the music); from the first change on, the default 120 before it.
  std::vector<Timed<double>> Tempo;
  std::vector<Timed<TimeSignature>> Meter;
  std::vector<Timed<KeySignature>> Keys;
};

// The tonic of `key` in English letters with ♯ or ♭ ("B♭", "F♯", "C"), for
// Sharps in -7..7.
[[nodiscard]] std::string_view KeyTonic(KeySignature key);
// "G major", "E minor", "B♭ major".
[[nodiscard]] std::string KeyName(KeySignature key);

// The General MIDI name of `program` (0 to 127), in English.
[[nodiscard]] std::string_view GMProgramName(uint8_t program);

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
[[nodiscard]] bool IsUtf8(std::string_view bytes);
// Latin-1 `bytes` as UTF-8 text.
[[nodiscard]] std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace tembro::load
