/*
 * Names keys and General MIDI programs for display, checks and converts text encodings, and finds
 * the place in the lyrics for a moment of the song. The naming functions read fixed tables and
 * bring an out-of-range input into range instead of failing. IsUtf8 and Latin1ToUtf8 work as a
 * pair: a caller tests the bytes with the first and converts them with the second only when the
 * test fails.
 */
#include "load/song.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tembro::load {
namespace {

// Indexed by the program number counted from 0, so the order of the entries is what gives them
// their meaning.
constexpr std::array<std::string_view, 128> kPrograms = {
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavi",
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar Harmonics",
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    "String Ensemble 1",
    "String Ensemble 2",
    "Synth Strings 1",
    "Synth Strings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bagpipe",
    "Fiddle",
    "Shanai",
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

}  // namespace

std::string_view KeyTonic(KeySignature key) {
  // By sharps, from seven flats to seven sharps.
  static constexpr std::array<std::string_view, 15> kMajor = {
      "C\u266D", "G\u266D", "D\u266D", "A\u266D", "E\u266D", "B\u266D", "F",      "C",
      "G",       "D",       "A",       "E",       "B",       "F\u266F", "C\u266F"};
  // Entry i has the same signature as entry i of kMajor: at index 7, without sharps or flats,
  // stand C major and A minor.
  static constexpr std::array<std::string_view, 15> kMinor = {
      "A\u266D", "E\u266D", "B\u266D", "F",       "C",       "G",       "D",      "A",
      "E",       "B",       "F\u266F", "C\u266F", "G\u266F", "D\u266F", "A\u266F"};
  // The clamp keeps the index within 0 to 14 for any Sharps value. One flat, -1, becomes index 6:
  // F major or D minor.
  const int i = std::clamp<int>(key.Sharps, -7, 7) + 7;
  return (key.Minor ? kMinor : kMajor)[static_cast<size_t>(i)];
}

std::string KeyName(KeySignature key) {
  return std::string(KeyTonic(key)) + (key.Minor ? " minor" : " major");
}

std::string_view GMProgramName(uint8_t program) {
  // The mask keeps the index inside the 128 entries, so 128 gives the same name as 0.
  return kPrograms[program & 0x7F];
}

bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    // 0xC0 and 0xC1 are refused as lead bytes because they could only begin overlong forms of
    // ASCII. That is why the range test after the loop has no case for two bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is refused before its missing bytes would be
    // read.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<uint8_t>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 99 AD goes from 0x2 to 0x99 to 0x266D, the flat
      // sign.
      cp = cp << 6 | (c & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, an overlong form, and F4
    // 90 80 80 to 0x110000, past the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // A Latin-1 byte is its own code point, so two UTF-8 bytes always hold it: E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

Lyrics::Place Lyrics::At(std::chrono::nanoseconds t) const {
  if (lines_.empty()) return {};
  // The first line whose show time is after t, minus one: line k shows from
  // halfway between the end of line k-1 and its own first syllable.
  size_t line = 0;
  for (size_t k = 1; k < lines_.size(); ++k) {
    const auto before = lines_[k - 1].Syllables.back().Time;
    const auto first = lines_[k].Syllables.front().Time;
    // If a line's last syllable is at 4 s and the next line's first at 6 s, the next line shows
    // from 5 s. Halving the difference avoids adding two large times. Both lookups need lines with
    // at least one syllable.
    const auto from = before + (first - before) / 2;
    if (t < from) break;
    line = k;
  }
  const auto& syllables = lines_[line].Syllables;
  // The search stops at the first syllable later than t, so its index is the number already
  // reached. It is 0 while a line is shown ahead of its first syllable.
  const auto sung =
      std::upper_bound(syllables.begin(), syllables.end(), t,
                       [](std::chrono::nanoseconds v, const Syllable& s) { return v < s.Time; });
  return {line, static_cast<size_t>(sung - syllables.begin())};
}

}  // namespace tembro::load
