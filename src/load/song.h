#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// What the window shows of a file beside its playback list (SongReader
// gathers it):
//
// - The words are its Lyric events, or, when it has none, its Text events
//   other than those beginning with '@' (the information fields of karaoke
//   files). A text beginning with '/' or '\\' starts a new line, and so does
//   a carriage return or line feed within it. All texts are decoded as UTF-8
//   when together they are valid UTF-8, otherwise as Latin-1.
// - A channel is used when the file holds a channel message on it; its
//   program is its first program change by time. Its track name is the name
//   (decoded the same way) of the track that holds its first Note On, when
//   that track plays no other channel.
struct SongInfo {
  std::array<ChannelInfo, 16> Channels;
  Lyrics Words;
};

// The General MIDI name of `program` (0 to 127), in English.
[[nodiscard]] std::string_view GMProgramName(uint8_t program);

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
[[nodiscard]] bool IsUtf8(std::string_view bytes);
// Latin-1 `bytes` as UTF-8 text.
[[nodiscard]] std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace tembro::load
